"""The training tools' camera twin (tools/train/camera.py) gives the frames of
the virtual board's camera model bit for bit, on photos of every shape the
model treats apart: landscape, portrait and square, smaller than the window,
a JPEG large enough to be decoded at a reduction, an EXIF-turned photo, a
PNG, and, where the photo collection lies beside the clone, 24 of its
training photos. Then the whole camera path: `vboard classify` gives the
probabilities that the twin's frames give through the firmware's driver and
the accelerator model (cnn_run), so the twin's window, mirror and flip are
the firmware's own; and `evaluate.py --path camera` gives vboard's figures.

    /usr/bin/python3 -m tests.tools.camera_test --scene-frame SCENE_FRAME --runner CNN_RUN --vboard VBOARD
"""

import argparse
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import numpy as np
from PIL import Image

from tools.cnn_net import input_words
from tools.train import camera

ROOT = Path(__file__).resolve().parents[2]

ARGS = argparse.Namespace()
COLLECTION = ROOT.parent / "shared" / "data" / "catsdogs" / "train"


def made_photos(folder: Path) -> list:
    """Photos of the shapes the sensor model treats apart, with detail at every scale."""
    rng = np.random.default_rng(7)
    out = []

    def noise(w: int, h: int) -> Image.Image:
        coarse = rng.integers(0, 256, (max(1, h // 8), max(1, w // 8), 3), dtype=np.uint8)
        img = np.asarray(Image.fromarray(coarse).resize((w, h), Image.BILINEAR), dtype=np.int16)
        img = img + rng.integers(-40, 41, (h, w, 3))
        return Image.fromarray(np.clip(img, 0, 255).astype(np.uint8))

    for name, (w, h) in {"landscape": (213, 160), "portrait": (160, 240), "square": (160, 160),
                         "tiny": (50, 37), "large": (2600, 1900), "huge": (2600, 1920)}.items():
        p = folder / f"{name}.jpg"
        noise(w, h).save(p, quality=90)
        out.append(p)
    p = folder / "flat.png"
    noise(300, 200).save(p)
    out.append(p)
    p = folder / "turned.jpg"
    exif = Image.Exif()
    exif[0x0112] = 6
    noise(240, 160).save(p, quality=90, exif=exif)
    out.append(p)
    return out


class CameraTwin(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.folder = Path(cls.tmp.name)
        cls.photos = made_photos(cls.folder)
        if COLLECTION.is_dir():
            for cls_name in ("cat", "dog"):
                cls.photos += sorted((COLLECTION / cls_name).glob("*.jpg"))[:12]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_frames_are_the_camera_models(self):
        for p in self.photos:
            with self.subTest(photo=p.name):
                view = [camera.OUT, camera.OUT, camera.WINDOW, camera.WINDOW, 1, 1]
                model = subprocess.run([ARGS.scene_frame, str(p)] + [str(v) for v in view],
                                       capture_output=True, check=True).stdout
                twin = camera.camera_frame(Image.open(p))
                self.assertEqual(twin.shape, (camera.OUT, camera.OUT, 3))
                want = np.frombuffer(model, dtype=np.uint8).reshape(twin.shape)
                diff = np.argwhere(twin != want)
                self.assertEqual(len(diff), 0, f"{len(diff)} values differ, the first at {diff[:1].tolist()}")

    def test_reduction_is_the_decoders(self):
        # The decoder's output at 1/d is the size divided by d, rounded up.
        for (w, h), d in {(1278, 958): 1, (1279, 959): 2, (2600, 1900): 2, (2600, 1920): 4, (9000, 9000): 8}.items():
            with self.subTest(size=(w, h)):
                self.assertEqual(camera.reduction(w, h), d)

    def test_vboard_classifies_the_twins_frames(self):
        photos = self.photos[:6] + self.photos[7:11]
        folder = self.folder / "classify"
        folder.mkdir()
        for i, p in enumerate(photos):
            (folder / f"{i:02}{p.suffix}").symlink_to(p)
        listed = sorted(folder.iterdir())
        words = self.folder / "words"
        words.mkdir()
        files = []
        for p in listed:
            q = words / f"{p.stem}.txt"
            q.write_text("".join(f"{int(w):08x}\n" for w in input_words(camera.camera_frame(Image.open(p)))))
            files.append(str(q))
        run = subprocess.run([ARGS.runner, "-"] + files, capture_output=True, text=True, check=True)
        want = []
        for line in run.stdout.split("\n")[:len(files)]:
            p0, p1 = (int(v) for v in line.split()[3:5])
            want.append([((1000 * p + 0x4000) >> 15) / 10 for p in (p0, p1)])
        out = subprocess.run([ARGS.vboard, "--quiet", "classify", "--workers", "2", str(folder)],
                             capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        got = []
        for line in out.stdout.split("\n")[:len(files)]:
            f = line.split()
            got.append([float(f[3].rstrip("%")), float(f[5].rstrip("%"))])
        self.assertEqual(got, want)

    def test_evaluate_gives_vboards_figures(self):
        # The made photos as cats, the collection's (or the made ones again) as dogs.
        folder = self.folder / "labelled"
        made = [p for p in self.photos if p.parent == self.folder]
        others = [p for p in self.photos if p.parent != self.folder] or made
        for cls_name, photos in (("cat", made), ("dog", others)):
            (folder / cls_name).mkdir(parents=True)
            for i, p in enumerate(photos):
                (folder / cls_name / f"{i:02}.jpg").symlink_to(p)
        ev = subprocess.run([sys.executable, "-m", "tools.train.evaluate", "--data", str(folder),
                             "--path", "camera", "cnn/weights.cpp"], cwd=ROOT, capture_output=True, text=True,
                            check=True).stdout
        figures = re.search(r"integer accuracy ([0-9.]+) %  decided ([0-9.]+) %  right when decided ([0-9.]+) %", ev)
        cats = re.search(r"integer.*\n    cat: .*decisions Cat (\d+), Dog (\d+), Unknown (\d+)", ev)
        vb = subprocess.run([ARGS.vboard, "--quiet", "classify", "--workers", "2", str(folder)],
                            capture_output=True, text=True, check=True).stdout
        want = re.search(r"accuracy ([0-9.]+) %.*\ndecided ([0-9.]+) % \(\d+; .*\), of which ([0-9.]+) % right", vb)
        want_cats = re.search(r"\n +cat +(\d+) +(\d+) +(\d+)\n", vb)
        self.assertIsNotNone(figures, ev)
        self.assertIsNotNone(want, vb)
        self.assertEqual(figures.groups(), want.groups())
        self.assertEqual(cats.groups(), want_cats.groups())


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--scene-frame", required=True)
    ap.add_argument("--runner", required=True)
    ap.add_argument("--vboard", required=True)
    ARGS, rest = ap.parse_known_args(namespace=ARGS)
    unittest.main(argv=[sys.argv[0]] + rest)
