"""Dead channels of a network: per layer, how many ReLU channels are never
above zero on the validation photos (float arithmetic, the firmware's crop),
and how many are above zero at fewer than 1 % of their positions. A dead
channel gets no gradient, so training cannot bring it back.

    /usr/bin/python3 -m tools.train.channels build/train/float.pt [more checkpoints, or cnn/weights.cpp]
"""

import argparse
from pathlib import Path

import numpy as np
import torch

from tools.train import data, train
from tools.train.evaluate import load_model
from tools.train.qnet import QNet

ROOT = Path(__file__).resolve().parents[2]


def dead_channels(model: QNet, x: torch.Tensor) -> list[tuple[int, int, int]]:
    """[(channels, dead, rare)] per convolution layer for a batch x in units:
    channels never above zero, and above zero at under 1 % of the positions
    (the float network, as the end of the float phase trains it)."""
    model.qat, model.leak = False, 0.0
    sums = []
    with torch.no_grad():
        model(x, sums)
    counts = []
    for y in sums:
        share = (y > 0).double().mean((0, 2, 3))
        counts.append((y.shape[1], int((share == 0).sum()), int((share < 0.01).sum())))
    return counts


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cache", default=str(ROOT / "build" / "train" / "cache"), help="the training run's photo cache")
    ap.add_argument("checkpoints", nargs="+")
    args = ap.parse_args()
    _, val = data.split_train_val(data.load(data.DATA / "train", args.cache))
    x = train.to_units(np.stack([train.centre(img) for img, _ in val]))
    for ck in args.checkpoints:
        counts = dead_channels(load_model(ck), x)
        print(f"{ck} on {len(val)} validation photos: {sum(c[1] for c in counts)} of {sum(c[0] for c in counts)} "
              f"channels dead, {sum(c[2] for c in counts)} above zero at under 1 % of their positions; "
              "per layer (dead, under 1 %, channels): " + ", ".join(f"{d}/{r}/{c}" for c, d, r in counts))


if __name__ == "__main__":
    main()
