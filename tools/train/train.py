"""Trains the classifier: a float warm-up, then quantization-aware training whose
evaluation is the accelerator's integer arithmetic. Resumable.

    /usr/bin/python3 -m tools.train.train                # the shipped network's recipe
    /usr/bin/python3 -m tools.train.train --resume       # go on after an interruption
    /usr/bin/python3 -m tools.train.train --limit 256 --float-epochs 1 --qat-epochs 1   # a smoke run
    /usr/bin/python3 -m tools.train.train --extra-share 1 --float-epochs 28 --qat-epochs 3   # with extra photos
    /usr/bin/python3 -m tools.train.train --data DIR     # your photos: DIR/cat, DIR/dog (and DIR/extra/...)
    /usr/bin/python3 -m tools.train.train --out build/train-qat --from-float build/train/float.pt \
        --float-epochs 28 --qat-epochs 8 --qat-lr 2e-4 --extra-share 1   # a longer QAT of a float model
    /usr/bin/python3 -m tools.train.train --out build/train-kd --init build/train/float.pt \
        --teacher build/train/float.pt build/train-all/float.pt ... --float-epochs 8 --lr 5e-4
                                            # distillation from the averaged outputs of earlier networks

Data-parallel on several processes (gloo on CPUs, NCCL on GPUs); Debian's
launcher needs --redirects and --tee set (its default, 0, trips on Python 3.11):

    /usr/bin/python3 -m torch.distributed.run --nproc_per_node 2 --master_addr 127.0.0.1 \
        --redirects 1 --tee 1 -m tools.train.train ...

Checkpoints and the decoded-photo cache go to --out (default build/train).
"""

import argparse
import math
import os
import random
import sys
import time
from pathlib import Path

import numpy as np
import torch
import torch.nn.functional as F

from tools.train import data
from tools.train.hugepages import use_huge_pages
from tools.train.qnet import QNet

LN2 = math.log(2.0)
# The firmware decides a class when the outputs lie more than this many units
# apart (its 90 % threshold on base-2 probabilities of whole-unit distances).
DECIDE_UNITS = 3.5

# A run's photos: training, validation and extra ones, and the training photos' aspect ratios.
Photos = tuple[list[data.Photo], list[data.Photo], list[data.Photo], np.ndarray]


def to_units(batch_uint8: np.ndarray) -> torch.Tensor:
    """(N, 128, 128, 3) uint8 -> (N, 3, 128, 128) float units: (pixel - 128) / 128."""
    return (torch.from_numpy(batch_uint8).permute(0, 3, 1, 2).float() - 128.0) / 128.0


def crop_box(h: int, w: int, rng: np.random.Generator, squash: float = 1.0,
             crop_min: float = 0.45) -> tuple[int, int, int, int]:
    """A random crop (x0, y0, width, height) of an h x w photo: crop_min to all
    of its area, of an aspect between 3/4 and 4/3 once the squash is divided
    out. When ten draws find no crop of the drawn area that fits, the largest
    crop of the last drawn aspect is taken, so the squash stays divided out."""
    area = h * w
    for _ in range(10):
        target = area * rng.uniform(crop_min, 1.0)
        ratio = math.exp(rng.uniform(math.log(3 / 4), math.log(4 / 3))) / squash
        cw, ch = int(round(math.sqrt(target * ratio))), int(round(math.sqrt(target / ratio)))
        if cw <= w and ch <= h:
            break
    else:
        if w / h >= ratio:
            cw, ch = max(1, int(round(h * ratio))), h
        else:
            cw, ch = w, max(1, int(round(w / ratio)))
    return rng.integers(0, w - cw + 1), rng.integers(0, h - ch + 1), cw, ch


def augment(img: np.ndarray, rng: np.random.Generator, squash: float = 1.0, crop_min: float = 0.45) -> np.ndarray:
    """Random resized crop (crop_min to all of the photo's area), flip and
    colour jitter of one kept photo -> (128, 128, 3) uint8.

    squash is the photo's width-to-height ratio before it was stored square
    (1 for photos that keep their aspect): crops are taken so that, after the
    resize, the animal has its true proportions again.
    """
    x0, y0, cw, ch = crop_box(*img.shape[:2], rng, squash, crop_min)
    crop = torch.from_numpy(np.array(img[y0:y0 + ch, x0:x0 + cw])).permute(2, 0, 1).float()[None]
    out = F.interpolate(crop, size=(128, 128), mode="bilinear", align_corners=False)[0]
    if rng.random() < 0.5:
        out = out.flip(2)
    # Brightness, contrast, saturation.
    out = out * rng.uniform(0.7, 1.3)
    mean = out.mean()
    out = (out - mean) * rng.uniform(0.7, 1.3) + mean
    grey = out.mean(0, keepdim=True)
    out = (out - grey) * rng.uniform(0.6, 1.4) + grey
    return out.clamp(0, 255).round().byte().permute(1, 2, 0).numpy()


def centre(img: np.ndarray) -> np.ndarray:
    """The evaluation crop of a kept photo: shorter side to 128, centre 128x128 (as the firmware path)."""
    t = torch.from_numpy(img).permute(2, 0, 1).float()[None]
    h, w = img.shape[:2]
    s = 128 / min(h, w)
    nh, nw = max(128, round(h * s)), max(128, round(w * s))
    t = F.interpolate(t, size=(nh, nw), mode="bilinear", align_corners=False)
    top, left = (nh - 128) // 2, (nw - 128) // 2
    return t[0, :, top:top + 128, left:left + 128].round().byte().permute(1, 2, 0).numpy()


def decision_figures(z: torch.Tensor, labels: torch.Tensor) -> dict[str, float]:
    """Accuracy of the larger output, the share of photos the firmware decides
    (outputs more than 3.5 units apart: its 90 % threshold on base-2
    probabilities of whole-unit distances), and how many of those are right."""
    pred = z.argmax(1)
    ok = pred == labels
    sure = (z[:, 0] - z[:, 1]).abs() > DECIDE_UNITS
    return {"acc": float(ok.double().mean()), "decided": float(sure.double().mean()),
            "decided_acc": float((ok & sure).sum()) / max(1, int(sure.sum()))}


def evaluate(model: QNet, items: list[data.Photo], device: torch.device, batch: int = 128,
             integer: bool = False) -> dict[str, float]:
    model.eval()
    zs = []
    with torch.no_grad():
        for k in range(0, len(items), batch):
            imgs = np.stack([centre(img) for img, _ in items[k:k + batch]])
            if integer:
                x = (torch.from_numpy(imgs).permute(0, 3, 1, 2).to(torch.int64) - 128).to(device)
                zs.append(model.forward_int(x).double().cpu() / 16384.0)
            else:
                zs.append(model(to_units(imgs).to(device)).double().cpu())
    return decision_figures(torch.cat(zs), torch.tensor([lab for _, lab in items]))


def leak_at(leak: float, progress: float) -> float:
    """The ReLUs' slope below zero at this share of the float phase: the
    given slope at its start, falling linearly to 0 by its middle, so the
    second half trains the network the hardware computes."""
    return leak * max(0.0, 1.0 - 2.0 * progress)


def cutmix(x: torch.Tensor, rng: np.random.Generator) -> tuple[torch.Tensor, torch.Tensor, float]:
    """Pastes a box of each photo of the batch onto another (the box's side
    drawn so its area share is uniform in 0..1) -> (mixed batch, the order of
    the photos the boxes came from, the share of each photo kept)."""
    n, _, h, w = x.shape
    lam = rng.uniform(0.0, 1.0)
    bh, bw = int(round(h * math.sqrt(1 - lam))), int(round(w * math.sqrt(1 - lam)))
    y0, x0 = rng.integers(0, h - bh + 1), rng.integers(0, w - bw + 1)
    perm = torch.from_numpy(rng.permutation(n)).to(x.device)
    x = x.clone()
    x[:, :, y0:y0 + bh, x0:x0 + bw] = x[perm, :, y0:y0 + bh, x0:x0 + bw]
    return x, perm, 1.0 - bh * bw / (h * w)


def teacher_outputs(teachers: list[QNet], x: torch.Tensor) -> torch.Tensor:
    """The teachers' averaged float outputs (base-2 logits) for a batch."""
    with torch.no_grad():
        return torch.stack([t(x) for t in teachers]).mean(0)


def distillation_loss(student: torch.Tensor, teacher: torch.Tensor, temperature: float) -> torch.Tensor:
    """KL divergence of the student's softened distribution from the teacher's
    (both natural logits), scaled by T^2 so its gradients keep their size."""
    t = temperature
    return F.kl_div(F.log_softmax(student / t, 1), F.log_softmax(teacher / t, 1),
                    reduction="batchmean", log_target=True) * t * t


def extra_folder(args: argparse.Namespace) -> Path | None:
    """The squashed extra photos: --extra, else DATA/extra, else the collection's extra/ beside train/."""
    if args.extra == "none" or args.extra_share <= 0:
        return None
    if args.extra:
        return Path(args.extra)
    if (Path(args.data) / "extra").is_dir():
        return Path(args.data) / "extra"
    if Path(args.data).resolve() == (data.DATA / "train").resolve():
        return data.DATA / "extra"
    return None


def epoch_order(rng: np.random.Generator, n_train: int, n_extra: int, extra_share: float) -> np.ndarray:
    """This epoch's photos: every training photo, and extra photos drawn without
    replacement, extra_share of them for each training photo. Indices at or above
    n_train are extra photos."""
    idx = np.arange(n_train)
    if n_extra:
        k = min(n_extra, int(round(extra_share * n_train)))
        idx = np.concatenate([idx, n_train + rng.choice(n_extra, k, replace=False)])
    return rng.permutation(idx)


class Distributed:
    """Data-parallel training under torch.distributed.run (gloo on CPUs, NCCL on
    GPUs); a single process when started directly. Every rank sees the same
    photo order and takes its share of each batch; gradients are averaged."""

    def __init__(self, device: torch.device) -> None:
        self.world = int(os.environ.get("WORLD_SIZE", "1"))
        self.rank = int(os.environ.get("RANK", "0"))
        if self.world > 1:
            torch.distributed.init_process_group("nccl" if device.type == "cuda" else "gloo")

    def wrap(self, model: QNet) -> torch.nn.Module:
        if self.world == 1:
            return model
        return torch.nn.parallel.DistributedDataParallel(model)

    def share(self, idx: np.ndarray) -> np.ndarray:
        return idx[self.rank::self.world]

    def barrier(self) -> None:
        if self.world > 1:
            torch.distributed.barrier()

    def close(self) -> None:
        if self.world > 1:
            torch.distributed.destroy_process_group()


def pick_device(name: str) -> torch.device:
    if name == "auto":
        return torch.device("cuda" if torch.cuda.is_available() else "cpu")
    return torch.device(name)


def parse_args(argv: list[str] | None = None) -> argparse.Namespace:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", default=str(data.DATA / "train"),
                    help="a folder with cat/ and dog/ (and optionally extra/cat, extra/dog); "
                         "validation is carved out of cat/ and dog/")
    ap.add_argument("--extra", default="",
                    help="folder of extra training photos stored squashed to a square ('none': use none); "
                         "default: DATA/extra, or the collection's extra/ when DATA is its train/")
    ap.add_argument("--extra-share", type=float, default=0.0,
                    help="extra photos an epoch draws for each training photo (0: none are loaded)")
    ap.add_argument("--out", default=str(Path(__file__).resolve().parents[2] / "build" / "train"))
    ap.add_argument("--float-epochs", type=int, default=80)
    ap.add_argument("--qat-epochs", type=int, default=5)
    ap.add_argument("--batch", type=int, default=64)
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--qat-lr", type=float, default=4e-4)
    ap.add_argument("--weight-decay", type=float, default=1e-4,
                    help="AdamW's decoupled weight decay (each step shrinks the weights by lr times this)")
    ap.add_argument("--smoothing", type=float, default=0.08)
    ap.add_argument("--cutmix", type=float, default=0.0,
                    help="the share of float-phase batches that are cut-mixed (a box of one photo pasted onto "
                         "another, the labels weighted by area)")
    ap.add_argument("--crop-min", type=float, default=0.45,
                    help="the smallest share of a photo's area a training crop takes")
    ap.add_argument("--leak", type=float, default=0.0,
                    help="slope of the ReLUs below zero at the start of the float phase, falling to 0 by its middle")
    ap.add_argument("--mirror", action="store_true",
                    help="tie each weight to its mirror partner's, so the network gives a photo and its "
                         "mirror image the same outputs (half as many free weights, the same arithmetic)")
    ap.add_argument("--qat-temperature", type=float, default=0.65,
                    help="the QAT loss reads the outputs as base-2 logits times this: below 1 widens the "
                         "margins the network learns, so more photos clear the firmware's 4-unit decision")
    ap.add_argument("--limit", type=int, default=0, help="use only this many photos of each folder (smoke runs)")
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--device", default="auto", help="cpu, cuda, cuda:N or auto (a GPU when there is one)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--resume", action="store_true")
    ap.add_argument("--from-float", help="start the QAT phase from this float checkpoint (float.pt of a run "
                                         "with the same --float-epochs) instead of training a float model")
    ap.add_argument("--init", help="start the float phase from these weights (a float.pt or best.pt)")
    ap.add_argument("--teacher", nargs="+", default=[],
                    help="checkpoints (float.pt or best.pt of earlier runs) whose averaged float outputs the "
                         "network also learns from (distillation)")
    ap.add_argument("--kd-weight", type=float, default=0.7, help="the distillation loss's share of the loss")
    ap.add_argument("--kd-temperature", type=float, default=2.0, help="temperature of the distillation loss")
    return ap.parse_args(argv)


class Run:
    """One training run: where it writes, who speaks, the device and the processes."""

    def __init__(self, args: argparse.Namespace) -> None:
        self.args = args
        torch.set_num_threads(args.threads)
        self.device = pick_device(args.device)
        self.dist = Distributed(self.device)
        if self.device.type == "cuda" and self.dist.world > 1:
            self.device = torch.device("cuda", int(os.environ.get("LOCAL_RANK", "0")))
        self.lead = self.dist.rank == 0
        self.out = Path(args.out)
        self.out.mkdir(parents=True, exist_ok=True)
        self.log = open(self.out / "train.log", "a") if self.lead else None
        self.t0 = time.time()

    def say(self, msg: str) -> None:
        if self.lead:
            print(msg, flush=True)
            self.log.write(msg + "\n")
            self.log.flush()


def load_photos(run: Run) -> Photos:
    """The training, validation and extra photos, and the training photos' aspect ratios."""
    args = run.args
    items = data.load(args.data, run.out / "cache", limit=args.limit or None)
    train, val = data.split_train_val(items)
    extra_dir = extra_folder(args)
    extra = data.load(extra_dir, run.out / "cache", limit=args.limit or None) if extra_dir else []
    # The extra photos were squashed to a square from photos shaped like the
    # training ones: each is given back a width-to-height ratio drawn from the
    # training photos' own.
    aspects = np.array([img.shape[1] / img.shape[0] for img, _ in train])
    run.say(f"data: {len(train)} training, {len(extra)} extra, {len(val)} validation photos on {run.device}"
            f"{f', {run.dist.world} processes' if run.dist.world > 1 else ''} ({time.time() - run.t0:.0f} s to load)")
    return train, val, extra, aspects


def start_model(run: Run) -> tuple[QNet, torch.optim.Optimizer, int, float]:
    """The network and its optimiser, from scratch or where --resume, --from-float or --init say; the epoch
    to start at and the best validation accuracy so far."""
    args, device = run.args, run.device
    torch.manual_seed(args.seed)  # the initial weights
    model = QNet(mirror=args.mirror).to(device)
    opt = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=args.weight_decay)
    epoch, best = 0, -1.0
    ckpt = run.out / "last.pt"
    if args.resume and ckpt.exists():
        state = torch.load(ckpt, map_location=device)
        model.load_state_dict(state["model"])
        opt.load_state_dict(state["opt"])
        epoch, best = state["epoch"], state["best"]
        run.say(f"resumed after epoch {epoch}")
    elif args.from_float:
        model.load_state_dict(torch.load(args.from_float, map_location=device))
        epoch = args.float_epochs
        run.say(f"QAT from the float model {args.from_float}")
    elif args.init:
        model.load_state_dict(torch.load(args.init, map_location=device))
        run.say(f"float phase from the weights of {args.init}")
    return model, opt, epoch, best


def load_teachers(run: Run) -> list[QNet]:
    """The distillation teachers, in evaluation mode."""
    args = run.args
    teachers = []
    for path in args.teacher:
        t = QNet().to(run.device)
        t.load_state_dict(torch.load(path, map_location=run.device))
        teachers.append(t.eval())
    if teachers:
        run.say(f"distillation from {len(teachers)} teachers, weight {args.kd_weight}, "
                f"temperature {args.kd_temperature}")
    return teachers


def train_epoch(run: Run, ep: int, model: QNet, net: torch.nn.Module, opt: torch.optim.Optimizer, photos: Photos,
                teachers: list[QNet]) -> tuple[float, int, float]:
    """One epoch's steps; the sum of the batches' losses, their count and the phase's peak learning rate."""
    args, device = run.args, run.device
    train, _, extra, aspects = photos
    qat = ep >= args.float_epochs
    # Cosine schedule within each phase.
    if qat:
        k, n, lr0 = ep - args.float_epochs, args.qat_epochs, args.qat_lr
    else:
        k, n, lr0 = ep, args.float_epochs, args.lr
    rng = np.random.default_rng(args.seed * 1000 + ep)
    aug = np.random.default_rng([args.seed * 1000 + ep, run.dist.rank])
    torch.manual_seed(args.seed * 1000 + ep)
    random.seed(args.seed * 1000 + ep)
    order = epoch_order(rng, len(train), len(extra), args.extra_share)
    steps = len(order) // args.batch
    net.train()
    loss_sum = 0.0
    for s in range(steps):
        lr = lr0 * 0.5 * (1 + math.cos(math.pi * (k + s / steps) / n))
        for g in opt.param_groups:
            g["lr"] = lr
        model.leak = 0.0 if qat else leak_at(args.leak, (k + s / steps) / n)
        idx = run.dist.share(order[s * args.batch:(s + 1) * args.batch])
        imgs, labels = [], []
        for i in idx:
            if i < len(train):
                img, lab = train[i]
                imgs.append(augment(img, aug, crop_min=args.crop_min))
            else:
                img, lab = extra[i - len(train)]
                imgs.append(augment(img, aug, squash=float(aug.choice(aspects)), crop_min=args.crop_min))
            labels.append(lab)
        x = to_units(np.stack(imgs)).to(device)
        y = torch.tensor(labels, device=device)
        mixed = args.cutmix > 0 and not qat and aug.random() < args.cutmix
        if mixed:
            x, perm, keep = cutmix(x, aug)
        z = net(x)
        scale = LN2 * (args.qat_temperature if qat else 1.0)
        loss = F.cross_entropy(z * scale, y, label_smoothing=args.smoothing)
        if mixed:
            loss = keep * loss + (1 - keep) * F.cross_entropy(z * scale, y[perm], label_smoothing=args.smoothing)
        if teachers:
            loss = (1 - args.kd_weight) * loss + args.kd_weight * distillation_loss(
                z * scale, teacher_outputs(teachers, x) * LN2, args.kd_temperature)
        opt.zero_grad()
        loss.backward()
        model.tie_mirror_grads()
        opt.step()
        model.clamp_weights()
        loss_sum += float(loss)
    return loss_sum, steps, lr0


def main(argv: list[str] | None = None) -> None:
    use_huge_pages()
    args = parse_args(argv)
    if error := data.layout_error(args.data):
        # Every rank stops; the first one says why.
        sys.exit(f"train.py: {error}" if os.environ.get("RANK", "0") == "0" else 2)
    run = Run(args)
    photos = load_photos(run)
    model, opt, epoch, best = start_model(run)
    net = run.dist.wrap(model)
    teachers = load_teachers(run)
    total = args.float_epochs + args.qat_epochs
    epoch_times = []
    for ep in range(epoch, total):
        qat = ep >= args.float_epochs
        if ep == args.float_epochs and run.lead:
            torch.save(model.state_dict(), run.out / "float.pt")  # the float model, for the model card
        model.qat = qat
        t_ep = time.time()
        loss_sum, steps, lr0 = train_epoch(run, ep, model, net, opt, photos, teachers)
        if run.lead:
            m = evaluate(model, photos[1], run.device, integer=qat)
            epoch_times.append(time.time() - t_ep)
            left = sum(epoch_times[-5:]) / len(epoch_times[-5:]) * (total - ep - 1)
            run.say(f"epoch {ep + 1}/{total} {'qat' if qat else 'float'}: loss {loss_sum / max(1, steps):.4f}, "
                    f"validation accuracy {100 * m['acc']:.1f} %, decided {100 * m['decided']:.1f} %, "
                    f"right when decided {100 * m['decided_acc']:.1f} %; lr {lr0:g}; "
                    f"epoch {epoch_times[-1]:.0f} s, elapsed {(time.time() - run.t0) / 60:.1f} min, "
                    f"left about {left / 60:.0f} min")
            state = {"model": model.state_dict(), "opt": opt.state_dict(), "epoch": ep + 1, "best": best}
            if qat and m["acc"] > best:
                best = m["acc"]
                state["best"] = best
                torch.save(model.state_dict(), run.out / "best.pt")
            torch.save(state, run.out / "last.pt")
        run.dist.barrier()
    run.say(f"done: best validation accuracy through the integer path {best:.4f}")
    run.dist.close()


if __name__ == "__main__":
    main()
