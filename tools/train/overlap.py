"""How close the extra photos come to the validation photos: for each
validation photo (the split train.py carves out of train/), the smallest mean
absolute difference to any extra photo between 16x16 grey thumbnails of the
whole photos (0..255; the measure the collection's README used to leave out
near-duplicates). Prints how many validation photos have an extra photo within
a few distances, and the distances' low percentiles.

    /usr/bin/python3 -m tools.train.overlap [--cache build/train/cache]
"""

import argparse
from pathlib import Path

import numpy as np
from PIL import Image

from tools.train import data

HERE = Path(__file__).resolve().parent


def thumbnails(items: list[data.Photo]) -> np.ndarray:
    return np.stack([np.asarray(Image.fromarray(img).convert("L").resize((16, 16), Image.BOX), np.float32).ravel()
                     for img, _ in items])


def nearest(a: np.ndarray, b: np.ndarray, chunk: int = 2000) -> np.ndarray:
    """For each row of a, the smallest mean absolute difference to a row of b."""
    best = np.full(len(a), np.inf, np.float32)
    for k in range(0, len(b), chunk):
        best = np.minimum(best, np.abs(a[:, None, :] - b[None, k:k + chunk, :]).mean(2).min(1))
    return best


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cache", default=str(HERE.parents[1] / "build" / "train" / "cache"),
                    help="the training run's photo cache")
    args = ap.parse_args()
    _, val = data.split_train_val(data.load(data.DATA / "train", Path(args.cache)))
    extra = data.load(data.DATA / "extra", Path(args.cache))
    d = nearest(thumbnails(val), thumbnails(extra))
    for t in (4, 6, 10, 15):
        print(f"validation photos with an extra photo within {t}: {int((d < t).sum())} of {len(d)}")
    print("nearest-distance percentiles 0/1/5/50: " + " / ".join(f"{v:.1f}" for v in np.percentile(d, [0, 1, 5, 50])))


if __name__ == "__main__":
    main()
