"""Writes the display's image and font store, display/imgs_arr.cpp.

The store is one byte array in the .bin_storage section:

    header        six little-endian uint32: palette table, font table and
                  bitmap table offsets, then the palette, font and bitmap counts
    tables        a count byte, then one uint32 record offset per entry
    palette       256 x (blue, green, red, 0)
    font          nb_char, bitmap_id, then nb_char x (x uint16, w, code)
    bitmap        w, h (uint32), palette id, rle flag, data_size (uint32), pixels

Pixels are palette indices, rows bottom-up, raw rows padded to 4 bytes; an
rle flag of 1 means the 8-bit run-length encoding of BMP files (RLE8).

Everything in it is drawn here: the two palettes, the logo (raw and RLE8),
the start-up picture, and four fonts rendered from URW Gothic (Debian's
fonts-urw-base35) as glyph strips. Needs python3-pil and python3-numpy.

    /usr/bin/python3 -m tools.gen_store [--out display/imgs_arr.cpp]
"""

import argparse
import struct
import sys
from pathlib import Path
from typing import Any

import numpy as np
from PIL import Image, ImageDraw, ImageFont

ROOT = Path(__file__).resolve().parents[1]
FONT_DIR = Path("/usr/share/fonts/opentype/urw-base35")
GOTHIC_BOOK = FONT_DIR / "URWGothic-Book.otf"
GOTHIC_DEMI = FONT_DIR / "URWGothic-Demi.otf"

Colour = tuple[int, int, int]  # red, green, blue
Entry = tuple[int, int, int]  # a glyph in its strip: x, width, character code

FIRST_CODE, LAST_CODE = 33, 126  # glyphs for these codes, ascending; a space has none

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
DARK_GREY = (59, 53, 51)  # the application's screen background (palette 1, index 4)

# ---- palettes -------------------------------------------------------------------

RAMP_FIRST = 16  # palette 1: 16 steps from the dark grey (16) to white (31)
RAMP_STEPS = 16


def palette0() -> list[Colour]:
    """The pictures' palette: black first (the screen after start-up), the
    artwork's own colours, a 6 x 6 x 6 colour cube and a grey ramp."""
    pal = [BLACK, WHITE, DARK_GREY,
           (20, 70, 140), (40, 110, 190), (120, 180, 230), (190, 225, 250),  # blues of the sky
           (245, 160, 40), (250, 210, 90),                                    # sun
           (60, 140, 70), (100, 180, 90),                                     # hills
           (230, 120, 50), (150, 90, 50), (235, 220, 200),                    # fur
           (200, 40, 40), (128, 128, 128)]
    levels = [0, 51, 102, 153, 204, 255]
    pal += [(r, g, b) for r in levels for g in levels for b in levels]
    pal += [(8 + 10 * i, 8 + 10 * i, 8 + 10 * i) for i in range(24)]
    assert len(pal) == 256
    return pal


def palette1() -> list[Colour]:
    """Text and the light logo: white, black, the background dark grey at 4,
    a few signal colours, and the ramp anti-aliased glyphs are drawn with."""
    pal = [WHITE, BLACK, (200, 200, 200), (128, 128, 128), DARK_GREY,
           (40, 170, 70), (210, 50, 40), (240, 200, 40), (40, 110, 190),
           (90, 84, 82), (150, 146, 144), (230, 230, 230), (0, 0, 0), (0, 0, 0), (0, 0, 0), (0, 0, 0)]
    for i in range(RAMP_STEPS):
        t = i / (RAMP_STEPS - 1)
        pal.append(tuple(round(d + (w - d) * t) for d, w in zip(DARK_GREY, WHITE)))
    pal += [(0, 0, 0)] * (256 - len(pal))
    return pal


def nearest(rgb: np.ndarray, pal: list[Colour], candidates: list[int] | None = None) -> np.ndarray:
    """Palette index of the nearest colour for every pixel (H x W x 3 uint8)."""
    idx = np.arange(len(pal)) if candidates is None else np.array(candidates)
    p = np.array([pal[i] for i in idx], dtype=np.int32)
    px = rgb.reshape(-1, 1, 3).astype(np.int32)
    d = ((px - p[None, :, :]) ** 2).sum(axis=2)
    return idx[d.argmin(axis=1)].reshape(rgb.shape[:2]).astype(np.uint8)


# ---- artwork ----------------------------------------------------------------------

def logo_rgb(bg: Colour, fg: Colour, accent: Colour) -> np.ndarray:
    """85 x 24: the name in a rounded frame, a small eye mark on the left."""
    img = Image.new("RGB", (85, 24), bg)
    d = ImageDraw.Draw(img)
    d.rounded_rectangle((0, 0, 84, 23), radius=6, outline=fg, width=2)
    d.ellipse((5, 6, 19, 17), outline=accent, width=2)
    d.ellipse((10, 9, 14, 14), fill=accent)
    font = ImageFont.truetype(str(GOTHIC_DEMI), 13)
    d.text((23, 4), "ZANTRO", font=font, fill=fg)
    return np.array(img)


def startup_rgb() -> np.ndarray:
    """324 x 246: a cat and a dog on a hill under a sky, and the title.
    The screen shows its left 320 columns and bottom 240 rows."""
    w, h = 324, 246
    img = Image.new("RGB", (w, h))
    d = ImageDraw.Draw(img)
    for y in range(h):  # sky from deep to pale blue
        t = y / (h - 1)
        d.line((0, y, w, y), fill=(int(20 + 170 * t), int(70 + 155 * t), int(140 + 110 * t)))
    d.ellipse((250, 20, 300, 70), fill=(250, 210, 90))
    d.ellipse((-80, 170, 200, 330), fill=(60, 140, 70))
    d.ellipse((120, 180, 420, 340), fill=(100, 180, 90))
    # The cat: round head, pointed ears, green eyes.
    d.polygon([(60, 120), (70, 85), (88, 112)], fill=(230, 120, 50))
    d.polygon([(112, 112), (130, 85), (140, 120)], fill=(230, 120, 50))
    d.ellipse((55, 100, 145, 185), fill=(230, 120, 50))
    for ex in (78, 110):
        d.ellipse((ex, 128, ex + 14, 142), fill=(250, 210, 90))
        d.ellipse((ex + 5, 129, ex + 9, 141), fill=BLACK)
    d.polygon([(96, 150), (104, 150), (100, 156)], fill=(200, 40, 40))
    for k in (-1, 1):
        for dy in (0, 6):
            d.line((100 + 12 * k, 158 + dy, 100 + 40 * k, 152 + 2 * dy), fill=(235, 220, 200), width=1)
    # The dog: longer face, floppy ears, dark nose.
    d.ellipse((180, 95, 270, 185), fill=(150, 90, 50))
    d.ellipse((168, 100, 195, 160), fill=(90, 50, 30))
    d.ellipse((255, 100, 282, 160), fill=(90, 50, 30))
    d.ellipse((205, 140, 245, 190), fill=(235, 220, 200))
    for ex in (200, 236):
        d.ellipse((ex, 125, ex + 14, 139), fill=WHITE)
        d.ellipse((ex + 4, 128, ex + 10, 136), fill=BLACK)
    d.ellipse((216, 148, 234, 162), fill=BLACK)
    d.arc((212, 160, 238, 178), 20, 160, fill=BLACK, width=2)
    title = ImageFont.truetype(str(GOTHIC_DEMI), 30)
    sub = ImageFont.truetype(str(GOTHIC_BOOK), 16)
    d.text((14, 14), "ZANTRO", font=title, fill=WHITE)
    d.text((16, 52), "Pisica sau caine?", font=sub, fill=WHITE)
    d.text((14, 218), "CNN on the edge", font=sub, fill=WHITE)
    return np.array(img)


# ---- fonts ----------------------------------------------------------------------------

# id, name, face, strip width, strip height, light text on the dark grey?
FONTS = [
    (0, "urw_gothic_12_grey_bg_white", GOTHIC_BOOK, 1035, 26, True),
    (1, "urw_gothic_12_white_bg_grey", GOTHIC_DEMI, 1035, 26, True),
    (2, "urw_gothic_13_grey_bg_white", GOTHIC_BOOK, 1097, 27, False),
    (3, "urw_gothic_13_white_bg_grey", GOTHIC_DEMI, 1097, 27, True),
]


def render_glyphs(face: Path, size: int, height: int) -> list[tuple[int, np.ndarray]] | None:
    """Coverage (height x w, 0..255) of each glyph, cut to its inked columns,
    all on one baseline; None when the size does not fit the height."""
    font = ImageFont.truetype(str(face), size)
    ascent, descent = font.getmetrics()
    top = (height - (ascent + descent)) // 2
    glyphs = []
    for code in range(FIRST_CODE, LAST_CODE + 1):
        ch = chr(code)
        x0, y0, x1, y1 = font.getbbox(ch)
        if y0 + top < 0 or y1 + top > height:
            return None
        canvas = Image.new("L", (x1 + 8, height), 0)
        ImageDraw.Draw(canvas).text((4, top), ch, font=font, fill=255)
        cov = np.array(canvas)
        # Columns that keep some ink once quantised to the ramp's 16 steps.
        cols = np.nonzero(cov.max(axis=0) * (RAMP_STEPS - 1) > 255 // 2)[0]
        cov = cov[:, cols[0]:cols[-1] + 1] if len(cols) else cov[:, :1]
        glyphs.append((code, cov))
    return glyphs


def font_strip(face: Path, width: int, height: int, light: bool) -> tuple[np.ndarray, list[Entry]]:
    """The largest size whose glyphs fit the strip; returns (indices, entries)."""
    for size in range(40, 6, -1):
        glyphs = render_glyphs(face, size, height)
        if glyphs and sum(c.shape[1] for _, c in glyphs) <= width:
            break
    else:
        raise SystemExit(f"no size of {face.name} fits {width} x {height}")
    strip = np.zeros((height, width), dtype=np.uint8)
    entries = []
    x = 0
    for code, cov in glyphs:
        level = np.rint(cov.astype(np.float64) * (RAMP_STEPS - 1) / 255).astype(np.int32)
        if light:  # light on the dark grey: background index 4, ink along the ramp
            idx = np.where(level == 0, 4, RAMP_FIRST + level)
        else:  # dark on white: background index 0, ink along the ramp reversed
            idx = np.where(level == 0, 0, RAMP_FIRST + RAMP_STEPS - 1 - level)
        strip[:, x:x + cov.shape[1]] = idx
        entries.append((x, cov.shape[1], code))
        x += cov.shape[1]
    strip[:, x:] = 4 if light else 0
    return strip, entries


# ---- encodings -------------------------------------------------------------------------

def stride(w: int) -> int:
    return ((w * 8 + 31) // 32) * 4


def raw_pixels(idx: np.ndarray, extra: int = 0) -> bytes:
    """Rows bottom-up, each padded to a multiple of 4 bytes; `extra` zero bytes after."""
    h, w = idx.shape
    out = bytearray()
    for r in range(h - 1, -1, -1):
        out += bytes(idx[r]) + bytes(stride(w) - w)
    return bytes(out) + bytes(extra)


def rle8_row(row: list[int]) -> bytes:
    out = bytearray()
    i, n = 0, len(row)
    while i < n:
        run = 1
        while i + run < n and run < 255 and row[i + run] == row[i]:
            run += 1
        if run >= 2:
            out += bytes((run, row[i]))
            i += run
            continue
        # A literal stretch: up to the next run of 2 or more, at most 255.
        j = i
        while j < n and j - i < 255 and not (j + 1 < n and row[j + 1] == row[j]):
            j += 1
        lit = row[i:j] if j > i else row[i:i + 1]
        if len(lit) >= 3:
            out += bytes((0, len(lit))) + bytes(lit) + (b"\0" if len(lit) % 2 else b"")
        else:
            for v in lit:
                out += bytes((1, v))
        i += len(lit)
    return bytes(out)


def rle8_pixels(idx: np.ndarray) -> bytes:
    """BMP RLE8: rows bottom-up, an end of row after each, end of bitmap last."""
    out = bytearray()
    for r in range(idx.shape[0] - 1, -1, -1):
        out += rle8_row(list(idx[r])) + b"\0\0"
    return bytes(out) + b"\0\1"


# ---- the store --------------------------------------------------------------------------

def build() -> tuple[bytes, dict[str, Any]]:
    """The store's content: (bytes, description for the tests)."""
    pal0, pal1 = palette0(), palette1()
    logo0 = nearest(logo_rgb(WHITE, (20, 70, 140), (245, 160, 40)), pal0)
    logo1 = nearest(logo_rgb(WHITE, DARK_GREY, DARK_GREY), pal1, candidates=list(range(16)))
    startup = nearest(startup_rgb(), pal0)

    strips, fonts = [], []
    for fid, name, face, width, height, light in FONTS:
        strip, entries = font_strip(face, width, height, light)
        strips.append(strip)
        fonts.append((name, 3 + fid, entries))

    # id, name, pixels, palette, rle, extra bytes after raw rows
    bitmaps = [
        ("CVN_Logo_RGB_Solid_small_256_bmp", logo0, 0, False, 0),
        ("logo_white_bg_darkgrey_bmp", logo1, 1, True, 0),
        ("CVN_256_bmp", startup, 0, False, 0),
    ] + [(f"glyph strip of font {i}", s, 1, False, 2) for i, s in enumerate(strips)]

    def table(offsets: list[int]) -> bytes:
        return bytes((len(offsets),)) + b"".join(struct.pack("<I", o) for o in offsets)

    def palette_record(pal: list[Colour]) -> bytes:
        return b"".join(bytes((b, g, r, 0)) for r, g, b in pal)

    def font_record(bitmap_id: int, entries: list[Entry]) -> bytes:
        return bytes((len(entries), bitmap_id)) + b"".join(struct.pack("<HBB", x, w, c) for x, w, c in entries)

    def bitmap_record(idx: np.ndarray, pal_id: int, rle: bool, extra: int) -> bytes:
        data = rle8_pixels(idx) if rle else raw_pixels(idx, extra)
        h, w = idx.shape
        return struct.pack("<IIBBI", w, h, pal_id, 1 if rle else 0, len(data)) + data

    palettes = [palette_record(pal0), palette_record(pal1)]
    font_recs = [font_record(bid, entries) for _, bid, entries in fonts]
    bitmap_recs = [bitmap_record(idx, p, rle, extra) for _, idx, p, rle, extra in bitmaps]

    def section(at: int, records: list[bytes]) -> tuple[bytes, int]:
        """A table at `at` followed by its records; returns (bytes, end)."""
        pos = at + 1 + 4 * len(records)
        offsets = []
        for r in records:
            offsets.append(pos)
            pos += len(r)
        return table(offsets) + b"".join(records), pos

    pal_at = 24
    pal_bytes, font_at = section(pal_at, palettes)
    font_bytes, bmp_at = section(font_at, font_recs)
    bmp_bytes, end = section(bmp_at, bitmap_recs)
    header = struct.pack("<6I", pal_at, font_at, bmp_at, len(palettes), len(font_recs), len(bitmap_recs))
    store = header + pal_bytes + font_bytes + bmp_bytes
    assert len(store) == end

    desc = {
        "palettes": [pal0, pal1],
        "bitmaps": [(name, idx, p, rle) for name, idx, p, rle, _ in bitmaps],
        "fonts": fonts,
    }
    return store, desc


def write_cpp(store: bytes, path: Path) -> None:
    lines = [
        "// Generated by tools/gen_store.py; do not edit. Rerun: /usr/bin/python3 -m tools.gen_store",
        "// The image and font store: palettes, pictures and glyph strips the display draws.",
        "// It goes first in the storage section, where the display finds it through _bin_start_.",
        f"// {len(store)} bytes.",
        "",
        'extern "C" const unsigned char imgs_arr[%d] __attribute__((section(".bin_storage_img"), used, aligned(4))) = {'
        % len(store),
    ]
    for i in range(0, len(store), 24):
        lines.append("    " + ",".join(f"0x{b:02X}" for b in store[i:i + 24]) + ",")
    lines.append("};")
    path.write_text("\n".join(lines) + "\n")


def read_cpp(path: str | Path) -> bytes:
    """The bytes of a store written by write_cpp."""
    text = Path(path).read_text()
    body = text[text.index("= {") + 3:text.rindex("};")]
    return bytes(int(t, 16) for t in body.replace("\n", "").split(",") if t.strip())


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", type=Path, default=ROOT / "display" / "imgs_arr.cpp")
    args = ap.parse_args()
    store, _ = build()
    write_cpp(store, args.out)
    print(f"{args.out}: {len(store)} bytes")


if __name__ == "__main__":
    sys.exit(main())
