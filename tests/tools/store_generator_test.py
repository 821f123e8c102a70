"""The image and font store generator: the committed display/imgs_arr.cpp is
what the generator makes, and every record in it decodes back to the
palettes, pictures and glyphs the generator drew."""

import struct
import unittest
from pathlib import Path

import numpy as np

from tools import gen_store

ROOT = Path(__file__).resolve().parents[2]


def u32(b, at):
    return struct.unpack_from("<I", b, at)[0]


def decode_rle8(data, w, h):
    """BMP RLE8, rows bottom-up; returns rows top-down."""
    rows, row, i = [], [], 0
    while i + 1 < len(data):
        n, c = data[i], data[i + 1]
        if n:
            row += [c] * n
            i += 2
        elif c == 0:
            rows.append(row + [0] * (w - len(row)))
            row = []
            i += 2
        elif c == 1:
            if row:
                rows.append(row + [0] * (w - len(row)))
            break
        elif c == 2:
            raise AssertionError("the generator writes no deltas")
        else:
            row += list(data[i + 2:i + 2 + c])
            i += 2 + c + (c & 1)
    assert len(rows) == h, (len(rows), h)
    return np.array(rows[::-1], dtype=np.uint8)


class StoreTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.store, cls.desc = gen_store.build()
        cls.committed = gen_store.read_cpp(ROOT / "display" / "imgs_arr.cpp")

    def test_committed_store_is_current(self):
        self.assertEqual(len(self.committed), len(self.store))
        self.assertTrue(self.committed == self.store, "display/imgs_arr.cpp is stale: rerun tools/gen_store.py")

    def test_header_and_tables(self):
        b = self.committed
        self.assertEqual(struct.unpack_from("<6I", b, 0), (24, 2081, 3610, 2, 4, 7))
        for table, count in ((24, 2), (2081, 4), (3610, 7)):
            self.assertEqual(b[table], count)

    def test_palettes(self):
        b = self.committed
        for pid, pal in enumerate(self.desc["palettes"]):
            at = u32(b, 24 + 1 + 4 * pid)
            for i, (r, g, bl) in enumerate(pal):
                self.assertEqual(tuple(b[at + 4 * i:at + 4 * i + 4]), (bl, g, r, 0))
        p1 = u32(b, 25 + 4)
        self.assertEqual(tuple(b[p1:p1 + 3]), (255, 255, 255))       # 0 white
        self.assertEqual(tuple(b[p1 + 4:p1 + 7]), (0, 0, 0))         # 1 black
        self.assertEqual(tuple(b[p1 + 16:p1 + 19]), (51, 53, 59))    # 4 dark grey (B, G, R)

    def test_bitmaps_decode_to_the_drawn_pictures(self):
        b = self.committed
        expect = [(85, 24, 0, 0, 2112), (85, 24, 1, 1, None), (324, 246, 0, 0, 79704),
                  (1035, 26, 1, 0, 26938), (1035, 26, 1, 0, 26938), (1097, 27, 1, 0, 29702), (1097, 27, 1, 0, 29702)]
        for bid, (name, idx, pal, rle) in enumerate(self.desc["bitmaps"]):
            with self.subTest(bitmap=bid, name=name):
                at = u32(b, 3610 + 1 + 4 * bid)
                w, h, p, r, size = struct.unpack_from("<IIBBI", b, at)
                self.assertEqual((w, h, p, r), expect[bid][:4])
                if expect[bid][4] is not None:
                    self.assertEqual(size, expect[bid][4])
                data = b[at + 14:at + 14 + size]
                if r == 1:
                    got = decode_rle8(data, w, h)
                else:
                    stride = (w * 8 + 31) // 32 * 4
                    got = np.array([list(data[(h - 1 - y) * stride:(h - 1 - y) * stride + w]) for y in range(h)],
                                   dtype=np.uint8)
                np.testing.assert_array_equal(got, idx)

    def test_fonts(self):
        b = self.committed
        for fid in range(4):
            with self.subTest(font=fid):
                at = u32(b, 2081 + 1 + 4 * fid)
                nb, bitmap = b[at], b[at + 1]
                self.assertEqual((nb, bitmap), (94, 3 + fid))
                glyphs = [struct.unpack_from("<HBB", b, at + 2 + 4 * g) for g in range(nb)]
                self.assertEqual([c for _, _, c in glyphs], list(range(33, 127)))
                strip = self.desc["bitmaps"][bitmap][1]
                bg = 0 if fid == 2 else 4
                self.assertTrue((strip[:, -1] == bg).all())
                for x, w, code in glyphs:
                    self.assertGreaterEqual(w, 1)
                    self.assertLessEqual(x + w, strip.shape[1])
                    # Every glyph has ink, and its cut columns start and end inked.
                    cols = strip[:, x:x + w]
                    self.assertTrue((cols != bg).any(), chr(code))
                    self.assertTrue((cols[:, 0] != bg).any() and (cols[:, -1] != bg).any(), chr(code))

    def test_rle8_encoder_round_trip(self):
        rng = np.random.default_rng(7)
        for trial in range(20):
            w, h = int(rng.integers(1, 321)), int(rng.integers(1, 8))
            idx = rng.integers(0, 4, size=(h, w)).astype(np.uint8)
            idx[:, : w // 2] = rng.integers(0, 256)  # long runs too
            np.testing.assert_array_equal(decode_rle8(gen_store.rle8_pixels(idx), w, h), idx)


if __name__ == "__main__":
    unittest.main()
