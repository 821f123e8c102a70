#!/usr/bin/python3
"""The training script on a tiny folder of made-up photos: a run goes through
the float and QAT phases and leaves its checkpoints, a stopped run resumes
where it stopped, and --from-float starts at the QAT phase. (The figures are
not checked: a dozen photos teach nothing.)"""

import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from PIL import Image

ROOT = Path(__file__).resolve().parents[2]
TRAIN = ROOT / "tools" / "train" / "train.py"


def make_photos(folder):
    """Twelve photos a class, of two sizes (one portrait), in cat/ and dog/."""
    for label, colour in (("cat", (200, 120, 60)), ("dog", (60, 90, 200))):
        (folder / label).mkdir(parents=True)
        for i in range(12):
            size = (64, 48) if i % 3 else (40, 56)
            Image.new("RGB", size, tuple(min(255, c + 6 * i) for c in colour)).save(folder / label / f"{i:02}.png")


def train(*args):
    """Runs train.py; returns its standard output (the per-epoch lines)."""
    r = subprocess.run([sys.executable, str(TRAIN), "--batch", "4", "--extra", "none", *map(str, args)],
                       capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        raise AssertionError(f"train.py {' '.join(map(str, args))} exited {r.returncode}:\n{r.stdout}\n{r.stderr}")
    return r.stdout


def epochs(log):
    """[(epoch, total, phase)] of the per-epoch lines."""
    return [(int(a), int(b), p) for a, b, p in re.findall(r"^epoch (\d+)/(\d+) (float|qat): ", log, re.M)]


class Train(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.data = Path(cls.tmp.name) / "photos"
        make_photos(cls.data)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_a_run_goes_through_both_phases_resumes_and_feeds_a_qat_run(self):
        out = Path(self.tmp.name) / "run"
        log = train("--data", self.data, "--out", out, "--float-epochs", "1", "--qat-epochs", "1")
        self.assertEqual(epochs(log), [(1, 2, "float"), (2, 2, "qat")], log)
        self.assertRegex(log, r"epoch 1/2 float: loss [0-9.]+, validation accuracy [0-9.]+ %, decided [0-9.]+ %, "
                              r"right when decided [0-9.]+ %; lr [0-9.e-]+; epoch \d+ s, elapsed [0-9.]+ min, "
                              r"left about \d+ min")
        for name in ("float.pt", "best.pt", "last.pt"):
            self.assertTrue((out / name).is_file(), name)

        # The same run, asked for one QAT epoch more, goes on after epoch 2.
        log = train("--data", self.data, "--out", out, "--float-epochs", "1", "--qat-epochs", "2", "--resume")
        self.assertIn("resumed after epoch 2", log)
        self.assertEqual(epochs(log), [(3, 3, "qat")], log)

        # A QAT run of its own from that run's float model: no float epoch.
        log = train("--data", self.data, "--out", Path(self.tmp.name) / "qat", "--from-float", out / "float.pt",
                    "--float-epochs", "1", "--qat-epochs", "1")
        self.assertIn("QAT from the float model", log)
        self.assertEqual(epochs(log), [(2, 2, "qat")], log)


if __name__ == "__main__":
    unittest.main()
