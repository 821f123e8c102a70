"""The cat and dog photographs, decoded once into memory.

Photos are kept with their shorter side scaled to 146 pixels (uint8, HWC), so
augmentation crops stay cheap. The firmware-path preprocessing (shorter side
to 128, centre crop 128x128) is `firmware_crop`, shared with evaluation.
"""

import hashlib
import os
from collections.abc import Sequence
from pathlib import Path
from typing import TypeVar

import numpy as np
from PIL import Image

DATA = Path(__file__).resolve().parents[3] / "shared" / "data" / "catsdogs"
KEEP_SIDE = 146
CLASSES = ("cat", "dog")

Photo = tuple[np.ndarray, int]  # a kept photo (uint8 HWC) and its label
T = TypeVar("T")


def firmware_crop(img: Image.Image) -> np.ndarray:
    """PIL image -> (128, 128, 3) uint8: shorter side to 128 (bilinear), centre crop."""
    img = img.convert("RGB")
    w, h = img.size
    s = 128 / min(w, h)
    nw, nh = max(128, round(w * s)), max(128, round(h * s))
    img = img.resize((nw, nh), Image.BILINEAR)
    left, top = (nw - 128) // 2, (nh - 128) // 2
    return np.asarray(img.crop((left, top, left + 128, top + 128)), dtype=np.uint8)


def _keep(img: Image.Image) -> np.ndarray:
    img = img.convert("RGB")
    w, h = img.size
    s = KEEP_SIDE / min(w, h)
    return np.asarray(img.resize((max(KEEP_SIDE, round(w * s)), max(KEEP_SIDE, round(h * s))), Image.BILINEAR), dtype=np.uint8)


PHOTO_SUFFIXES = (".jpg", ".jpeg", ".png")


def list_folder(folder: str | Path) -> list[tuple[Path, int]]:
    """[(path, label)] of the photos in folder/cat and folder/dog."""
    items = []
    for label, cls in enumerate(CLASSES):
        for p in sorted((Path(folder) / cls).iterdir() if (Path(folder) / cls).is_dir() else []):
            if p.suffix.lower() in PHOTO_SUFFIXES:
                items.append((p, label))
    return items


def layout_error(folder: str | Path) -> str | None:
    """Why folder cannot be trained on (its cat/ or dog/ holds no photo), or None."""
    items = list_folder(folder)
    missing = [cls for label, cls in enumerate(CLASSES) if not any(lab == label for _, lab in items)]
    if not missing:
        return None
    where = " and ".join(f"{Path(folder) / cls}/" for cls in missing)
    return (f"no photos in {where}: --data takes a folder holding cat/ and dog/, each with the photos of its class "
            f"({', '.join(PHOTO_SUFFIXES)})")


def list_split(split: str) -> list[tuple[Path, int]]:
    return list_folder(DATA / split)


def load(folder: str | Path, cache_dir: str | Path, limit: int | None = None) -> list[Photo]:
    """[(uint8 HWC array, label)] for the photos of a folder, cached as one .npz per folder."""
    folder = Path(folder)
    items = list_folder(folder)
    if limit:
        rng = np.random.default_rng(0)
        items = [items[i] for i in sorted(rng.choice(len(items), min(limit, len(items)), replace=False))]
    key = hashlib.sha1(("|".join(str(p) for p, _ in items) + str(KEEP_SIDE)).encode()).hexdigest()[:12]
    cache = Path(cache_dir) / f"{folder.name}-{key}.npz"
    if cache.exists():
        z = np.load(cache, allow_pickle=True)
        return list(zip(z["images"], z["labels"].tolist()))
    images = [_keep(Image.open(p)) for p, _ in items]
    labels = [lab for _, lab in items]
    os.makedirs(cache_dir, exist_ok=True)
    arr = np.empty(len(images), dtype=object)
    arr[:] = images
    np.savez(cache, images=arr, labels=np.array(labels))
    return list(zip(images, labels))


def split_train_val(items: Sequence[T], val_fraction: float = 0.1, seed: int = 1234) -> tuple[list[T], list[T]]:
    """A fixed validation split carved out of train/."""
    rng = np.random.default_rng(seed)
    idx = rng.permutation(len(items))
    n_val = int(len(items) * val_fraction)
    val = [items[i] for i in idx[:n_val]]
    train = [items[i] for i in idx[n_val:]]
    return train, val
