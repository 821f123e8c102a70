#!/usr/bin/python3
"""Trains the classifier: a float warm-up, then quantization-aware training whose
evaluation is the accelerator's integer arithmetic. Resumable.

    /usr/bin/python3 tools/train/train.py                # the full recipe
    /usr/bin/python3 tools/train/train.py --resume       # go on after an interruption
    /usr/bin/python3 tools/train/train.py --limit 256 --float-epochs 1 --qat-epochs 1   # a smoke run

Checkpoints and the decoded-photo cache go to --out (default build/train).
"""

import argparse
import json
import math
import random
import sys
import time
from pathlib import Path

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, str(Path(__file__).resolve().parent))
import data  # noqa: E402
from hugepages import use_huge_pages  # noqa: E402
from qnet import QNet  # noqa: E402

LN2 = math.log(2.0)


def to_units(batch_uint8):
    """(N, 128, 128, 3) uint8 -> (N, 3, 128, 128) float units: (pixel - 128) / 128."""
    return (torch.from_numpy(batch_uint8).permute(0, 3, 1, 2).float() - 128.0) / 128.0


def augment(img, rng):
    """Random resized crop, flip and colour jitter of one kept photo -> (128, 128, 3) uint8."""
    h, w, _ = img.shape
    area = h * w
    for _ in range(10):
        target = area * rng.uniform(0.45, 1.0)
        ratio = math.exp(rng.uniform(math.log(3 / 4), math.log(4 / 3)))
        cw, ch = int(round(math.sqrt(target * ratio))), int(round(math.sqrt(target / ratio)))
        if cw <= w and ch <= h:
            break
    else:
        cw = ch = min(w, h)
    x0, y0 = rng.integers(0, w - cw + 1), rng.integers(0, h - ch + 1)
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


def centre(img):
    """The evaluation crop of a kept photo: shorter side to 128, centre 128x128 (as the firmware path)."""
    t = torch.from_numpy(img).permute(2, 0, 1).float()[None]
    h, w = img.shape[:2]
    s = 128 / min(h, w)
    nh, nw = max(128, round(h * s)), max(128, round(w * s))
    t = F.interpolate(t, size=(nh, nw), mode="bilinear", align_corners=False)
    top, left = (nh - 128) // 2, (nw - 128) // 2
    return t[0, :, top:top + 128, left:left + 128].round().byte().permute(1, 2, 0).numpy()


def decision_figures(z, labels):
    """Accuracy of the larger output, the share of photos the firmware decides
    (outputs more than 3.5 units apart: its 90 % threshold on base-2
    probabilities of whole-unit distances), and how many of those are right."""
    pred = z.argmax(1)
    ok = pred == labels
    sure = (z[:, 0] - z[:, 1]).abs() > 3.5
    return {"acc": float(ok.double().mean()), "decided": float(sure.double().mean()),
            "decided_acc": float((ok & sure).sum()) / max(1, int(sure.sum()))}


def evaluate(model, items, batch=128, integer=False):
    model.eval()
    zs = []
    with torch.no_grad():
        for k in range(0, len(items), batch):
            imgs = np.stack([centre(img) for img, _ in items[k:k + batch]])
            if integer:
                x = torch.from_numpy(imgs).permute(0, 3, 1, 2).to(torch.int64) - 128
                zs.append(model.forward_int(x).double() / 16384.0)
            else:
                zs.append(model(to_units(imgs)).double())
    return decision_figures(torch.cat(zs), torch.tensor([lab for _, lab in items]))


def main():
    use_huge_pages()
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", default=str(Path(__file__).resolve().parents[2] / "build" / "train"))
    ap.add_argument("--float-epochs", type=int, default=80)
    ap.add_argument("--qat-epochs", type=int, default=5)
    ap.add_argument("--batch", type=int, default=64)
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--qat-lr", type=float, default=4e-4)
    ap.add_argument("--smoothing", type=float, default=0.08)
    ap.add_argument("--qat-temperature", type=float, default=0.65,
                    help="the QAT loss reads the outputs as base-2 logits times this: below 1 widens the "
                         "margins the network learns, so more photos clear the firmware's 4-unit decision")
    ap.add_argument("--limit", type=int, default=0, help="use only this many training photos (smoke runs)")
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--resume", action="store_true")
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    log = open(out / "train.log", "a")

    def say(msg):
        print(msg, flush=True)
        log.write(msg + "\n")
        log.flush()

    t0 = time.time()
    items = data.load("train", out / "cache", limit=args.limit or None)
    train, val = data.split_train_val(items)
    say(f"data: {len(train)} training, {len(val)} validation photos ({time.time() - t0:.0f} s to load)")

    model = QNet()
    opt = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=1e-4)
    total = args.float_epochs + args.qat_epochs
    epoch = 0
    best = -1.0
    ckpt = out / "last.pt"
    if args.resume and ckpt.exists():
        state = torch.load(ckpt)
        model.load_state_dict(state["model"])
        opt.load_state_dict(state["opt"])
        epoch, best = state["epoch"], state["best"]
        say(f"resumed after epoch {epoch}")

    for ep in range(epoch, total):
        qat = ep >= args.float_epochs
        if ep == args.float_epochs:
            torch.save(model.state_dict(), out / "float.pt")  # the float model, for the model card
        model.qat = qat
        # Cosine schedule within each phase.
        if qat:
            k, n, lr0 = ep - args.float_epochs, args.qat_epochs, args.qat_lr
        else:
            k, n, lr0 = ep, args.float_epochs, args.lr
        rng = np.random.default_rng(args.seed * 1000 + ep)
        torch.manual_seed(args.seed * 1000 + ep)
        random.seed(args.seed * 1000 + ep)
        order = rng.permutation(len(train))
        steps = len(order) // args.batch
        model.train()
        t_ep = time.time()
        loss_sum = 0.0
        for s in range(steps):
            lr = lr0 * 0.5 * (1 + math.cos(math.pi * (k + s / steps) / n))
            for g in opt.param_groups:
                g["lr"] = lr
            idx = order[s * args.batch:(s + 1) * args.batch]
            imgs = np.stack([augment(train[i][0], rng) for i in idx])
            labels = torch.tensor([train[i][1] for i in idx])
            z = model(to_units(imgs))
            scale = LN2 * (args.qat_temperature if qat else 1.0)
            loss = F.cross_entropy(z * scale, labels, label_smoothing=args.smoothing)
            opt.zero_grad()
            loss.backward()
            opt.step()
            model.clamp_weights()
            loss_sum += float(loss)
        m = evaluate(model, val, integer=qat)
        say(json.dumps({"epoch": ep + 1, "phase": "qat" if qat else "float", "loss": round(loss_sum / max(1, steps), 4),
                        "val": {k2: round(v, 4) for k2, v in m.items()}, "lr": lr0, "epoch_s": round(time.time() - t_ep),
                        "total_min": round((time.time() - t0) / 60, 1)}))
        state = {"model": model.state_dict(), "opt": opt.state_dict(), "epoch": ep + 1, "best": best}
        if qat and m["acc"] > best:
            best = m["acc"]
            state["best"] = best
            torch.save(model.state_dict(), out / "best.pt")
        torch.save(state, ckpt)
    say(f"done: best validation accuracy through the integer path {best:.4f}")


if __name__ == "__main__":
    main()
