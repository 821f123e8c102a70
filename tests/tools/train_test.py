"""The training script on a tiny folder of made-up photos: a run goes through
the float and QAT phases and leaves its checkpoints, a stopped run resumes
where it stopped, a folder without cat/ and dog/ photos is named before
anything runs, two runs alike give the same weights, --from-float starts at the QAT phase, and a distilled run
learns the teacher's outputs; training crops fit the photo and keep the
animal's true aspect; the ReLUs' leak gives a dead channel a
gradient and the channel count finds it; a mirror-tied network gives a photo
and its mirror image the same outputs, and a mirror-tied run stays tied; the overlap check finds a squashed
copy of a photo; evaluate.py's parts are the run's training and validation photos. (The accuracy figures are not checked: a dozen
photos teach nothing.)"""

import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import numpy as np
import torch
from PIL import Image

from tools.cnn_net import LAYERS
from tools.train import channels, data, evaluate, overlap, qnet
from tools.train import train as train_script
from tools.train.qnet import QNet

ROOT = Path(__file__).resolve().parents[2]
TRAIN = [sys.executable, "-m", "tools.train.train"]  # run from ROOT


def make_photos(folder):
    """Twelve photos a class, of two sizes (one portrait), in cat/ and dog/."""
    for label, colour in (("cat", (200, 120, 60)), ("dog", (60, 90, 200))):
        (folder / label).mkdir(parents=True)
        for i in range(12):
            size = (64, 48) if i % 3 else (40, 56)
            Image.new("RGB", size, tuple(min(255, c + 6 * i) for c in colour)).save(folder / label / f"{i:02}.png")


def train(*args):
    """Runs train.py; returns its standard output (the per-epoch lines)."""
    r = subprocess.run([*TRAIN, "--batch", "4", "--extra", "none", *map(str, args)], cwd=ROOT,
                       capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        raise AssertionError(f"train.py {' '.join(map(str, args))} exited {r.returncode}:\n{r.stdout}\n{r.stderr}")
    return r.stdout


def losses(log):
    """The per-epoch training losses."""
    return [float(v) for v in re.findall(r"^epoch \d+/\d+ \w+: loss ([0-9.]+),", log, re.M)]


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

    def test_distillation_pulls_towards_the_teacher(self):
        # A float model to start from and to learn from.
        first = Path(self.tmp.name) / "first"
        train("--data", self.data, "--out", first, "--float-epochs", "1", "--qat-epochs", "1")
        start = ["--data", self.data, "--init", first / "float.pt", "--float-epochs", "1", "--qat-epochs", "0",
                 "--lr", "1e-7", "--smoothing", "0"]
        # Learning only from a teacher that is the starting model itself: the
        # student already gives the teacher's outputs, so the loss is nil.
        log = train(*start, "--out", Path(self.tmp.name) / "kd", "--teacher", first / "float.pt",
                    "--kd-weight", "1")
        self.assertIn("float phase from the weights of", log)
        self.assertIn("distillation from 1 teachers, weight 1.0", log)
        self.assertEqual(losses(log), [0.0], log)
        # Two teachers' outputs are averaged: the first model and a fresh
        # one give a target the student does not match.
        other = Path(self.tmp.name) / "other"
        train("--data", self.data, "--out", other, "--float-epochs", "1", "--qat-epochs", "1", "--seed", "2",
              "--lr", "1e-7")
        log = train(*start, "--out", Path(self.tmp.name) / "kd2", "--teacher", first / "float.pt",
                    other / "float.pt", "--kd-weight", "1")
        self.assertGreater(losses(log)[0], 0.0005, log)
        # Without a teacher, the labels' loss of the same start.
        log = train(*start, "--out", Path(self.tmp.name) / "plain")
        self.assertGreater(losses(log)[0], 0.0005, log)

    def test_a_run_is_reproducible(self):
        runs = [Path(self.tmp.name) / f"again{i}" for i in range(2)]
        for out in runs:
            train("--data", self.data, "--out", out, "--float-epochs", "1", "--qat-epochs", "0")
        a, b = (torch.load(out / "last.pt")["model"] for out in runs)
        for name in a:
            self.assertTrue(torch.equal(a[name], b[name]), name)

    def test_a_mirror_tied_run_ends_mirror_invariant(self):
        # Started from an untied network (--init), so the first step has to tie it.
        first = Path(self.tmp.name) / "untied"
        train("--data", self.data, "--out", first, "--float-epochs", "1", "--qat-epochs", "1")
        out = Path(self.tmp.name) / "mirror"
        train("--data", self.data, "--out", out, "--init", first / "float.pt", "--float-epochs", "1",
              "--qat-epochs", "1", "--mirror")
        x = torch.from_numpy(np.random.default_rng(6).integers(-128, 128, (3, 3, 128, 128)))
        for path, tied in ((first / "float.pt", False), (out / "best.pt", True)):
            model = QNet()
            model.load_state_dict(torch.load(path))
            self.assertEqual(torch.equal(model.forward_int(x), model.forward_int(x.flip(3))), tied, path)

    def test_cutmix_mixes_the_float_batches(self):
        plain, mixed = (losses(train("--data", self.data, "--out", Path(self.tmp.name) / f"cutmix{share}",
                                     "--float-epochs", "1", "--qat-epochs", "0", "--cutmix", share))
                        for share in (0, 1))
        self.assertNotEqual(plain, mixed)


class Layout(unittest.TestCase):
    def test_a_folder_without_cat_and_dog_photos_is_named_before_any_training(self):
        with tempfile.TemporaryDirectory() as tmp:
            top = Path(tmp)
            make_photos(top / "photos")
            (top / "photos" / "dog").rename(top / "photos" / "dogs")
            for folder, missing in ((top, ["cat", "dog"]), (top / "photos", ["dog"])):
                r = subprocess.run([*TRAIN, "--data", str(folder), "--out", str(top / "out")], cwd=ROOT,
                                   capture_output=True, text=True, timeout=120)
                self.assertNotEqual(r.returncode, 0)
                self.assertEqual(r.stdout, "")
                wanted = " and ".join(f"{folder / cls}/" for cls in missing)
                self.assertRegex(r.stderr, f"^train.py: no photos in {re.escape(wanted)}: --data takes a folder holding "
                                           "cat/ and dog/")
                self.assertNotIn("Traceback", r.stderr)


class Crops(unittest.TestCase):
    def test_crops_fit_and_keep_the_true_aspect_even_when_no_crop_of_the_drawn_area_fits(self):
        rng = np.random.default_rng(3)
        # (height, width, squash, crop_min): kept photos, and squashed extra
        # photos (stored square) where large crops of the right aspect do not fit.
        for h, w, squash, crop_min in ((146, 195, 1.0, 0.45), (195, 146, 1.0, 0.8),
                                       (146, 146, 1.5, 0.45), (146, 146, 1.5, 1.0), (146, 146, 0.7, 0.9)):
            for _ in range(200):
                x0, y0, cw, ch = train_script.crop_box(h, w, rng, squash, crop_min)
                case = (h, w, squash, crop_min, x0, y0, cw, ch)
                self.assertTrue(0 <= x0 and x0 + cw <= w and 0 <= y0 and y0 + ch <= h, case)
                # The aspect once the squash is divided out, within rounding.
                aspect = cw / ch * squash
                self.assertTrue(0.75 * (1 - 2 / ch) <= aspect <= 4 / 3 * (1 + 2 / ch), case)


class CutMix(unittest.TestCase):
    def test_a_box_of_another_photo_takes_the_share_of_the_label_it_covers(self):
        # Six photos, each one value everywhere, in a batch.
        x = torch.arange(6, dtype=torch.float32).view(6, 1, 1, 1).expand(6, 3, 16, 20).clone()
        before = x.clone()
        rng = np.random.default_rng(3)
        boxes = 0
        for _ in range(20):
            mixed, perm, keep = train_script.cutmix(x, rng)
            self.assertTrue(torch.equal(x, before), "the batch given is left as it was")
            for i in range(6):
                if int(perm[i]) == i:
                    continue
                own = float((mixed[i] == i).float().mean())
                pasted = float((mixed[i] == int(perm[i])).float().mean())
                self.assertAlmostEqual(own, keep, places=6)
                self.assertAlmostEqual(own + pasted, 1.0, places=6)
                boxes += pasted > 0
        self.assertGreater(boxes, 0)


class Leak(unittest.TestCase):
    def test_a_channel_negative_everywhere_learns_only_with_the_leak(self):
        torch.manual_seed(4)
        model = QNet()
        with torch.no_grad():
            # Layer 1 sees layer 0's outputs, never negative: a channel of
            # negative weights is below zero at every pixel of every photo.
            model.weights[1][0] = -model.weights[1][0].abs() - 0.01
        x = torch.rand(2, 3, 128, 128) * 2 - 1
        grads, outputs = [], []
        for leak in (0.0, 0.1):
            model.zero_grad()
            model.leak = leak
            z = model(x)
            (z[:, 0] - z[:, 1]).sum().backward()
            grads.append(model.weights[1].grad[0].abs().sum().item())
            outputs.append(z.detach())
        self.assertEqual(grads[0], 0.0)
        self.assertGreater(grads[1], 0.0)
        self.assertFalse(torch.equal(outputs[0], outputs[1]))

    def test_a_channel_negative_everywhere_is_counted_dead(self):
        torch.manual_seed(4)
        model = QNet()
        x = torch.rand(2, 3, 128, 128) * 2 - 1
        before = channels.dead_channels(model, x)
        with torch.no_grad():
            model.weights[1][0] = -model.weights[1][0].abs() - 0.01
        after = channels.dead_channels(model, x)
        self.assertEqual(before[1][1] + 1, after[1][1], (before, after))
        self.assertEqual([c for c, _, _ in after], [layer.weight_shape()[0] for layer in LAYERS[:-1]])

    def test_the_leak_is_gone_by_the_middle_of_the_float_phase(self):
        self.assertEqual([train_script.leak_at(0.1, p) for p in (0.0, 0.25, 0.5, 0.9)], [0.1, 0.05, 0.0, 0.0])


class Mirror(unittest.TestCase):
    def test_a_tied_network_sees_a_photo_and_its_mirror_image_alike(self):
        x = torch.rand(2, 3, 128, 128) * 2 - 1
        x_int = torch.from_numpy(np.random.default_rng(7).integers(-128, 128, (2, 3, 128, 128)))
        for mirror in (False, True):
            torch.manual_seed(8)
            model = QNet(mirror=mirror)
            for qat in (False, True):
                model.qat = qat
                gap = (model(x) - model(x.flip(3))).abs().max().item()
                # Tied, only the order of the float sums differs (and a rare
                # rounding step in QAT that it moves).
                self.assertEqual(gap < 1e-2, mirror, (mirror, qat, gap))
            same = torch.equal(model.forward_int(x_int), model.forward_int(x_int.flip(3)))
            self.assertEqual(same, mirror)

    def test_tied_gradients_keep_the_weights_tied(self):
        torch.manual_seed(9)
        model = QNet(mirror=True)
        opt = torch.optim.AdamW(model.parameters(), lr=1e-2)
        x = torch.rand(2, 3, 128, 128) * 2 - 1  # no mirror pairs in the batch: the raw gradient is untied
        for _ in range(3):
            opt.zero_grad()
            z = model(x)
            (z[:, 0] - z[:, 1]).sum().backward()
            model.tie_mirror_grads()
            opt.step()
        for i, w in enumerate(model.weights):
            self.assertTrue(torch.equal(w, qnet.mirrored(w, i)), i)


class Parts(unittest.TestCase):
    def test_the_parts_are_the_photos_train_py_trains_and_validates_on(self):
        with tempfile.TemporaryDirectory() as tmp:
            folder = Path(tmp) / "photos"
            make_photos(folder)
            items = data.list_folder(folder)
            training, validation = (evaluate.part_of(items, p) for p in ("training", "validation"))
            self.assertEqual(sorted(training + validation), sorted(items))
            self.assertTrue(validation and not set(training) & set(validation))
            # The same photos, in the same order, as the validation set of a run.
            _, run_validation = data.split_train_val(data.load(folder, Path(tmp) / "cache"))
            kept = [data._keep(Image.open(p)) for p, _ in validation]
            self.assertEqual(len(kept), len(run_validation))
            for k, (img, label), (_, lab) in zip(kept, run_validation, validation):
                self.assertTrue(np.array_equal(k, img))
                self.assertEqual(label, lab)
            self.assertEqual(evaluate.part_of(items, "all"), items)


class Overlap(unittest.TestCase):
    def test_a_squashed_copy_is_near_and_another_photo_is_not(self):
        rng = np.random.default_rng(5)
        # Smooth made-up photos of 146 x 195 (portrait), like the kept ones.
        photos = [np.asarray(Image.fromarray(rng.integers(0, 256, (6, 5, 3), dtype=np.uint8)).resize((146, 195)))
                  for _ in range(4)]
        squashed = np.asarray(Image.fromarray(photos[0]).resize((146, 146), Image.LANCZOS))
        # The first three against an unrelated photo and the squashed copy of the first.
        d = overlap.nearest(overlap.thumbnails([(p, 0) for p in photos[:3]]),
                            overlap.thumbnails([(photos[3], 0), (squashed, 0)]))
        self.assertLess(d[0], 2.0)
        self.assertGreater(min(d[1:]), 10.0)


if __name__ == "__main__":
    unittest.main()
