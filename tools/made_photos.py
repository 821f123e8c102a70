"""Photos made on the spot, for runs that need many photos and no collection:
JPEGs of 640x480 (so that each is decoded and scaled as a camera photo is),
smooth colour fields with noise, the same ones for the same count."""

from pathlib import Path

import numpy as np
from PIL import Image


def make_photos(folder: Path, n: int) -> list[Path]:
    """n photos in folder, 000.jpg on; their paths."""
    rng = np.random.default_rng(7)
    paths = []
    for i in range(n):
        # Smooth colour fields with noise, as a photo compresses.
        base = rng.integers(0, 256, size=(6, 8, 3)).astype(np.uint8)
        img = Image.fromarray(base).resize((640, 480), Image.BILINEAR)
        noisy = np.clip(np.asarray(img).astype(np.int16) + rng.integers(-12, 13, size=(480, 640, 3)), 0, 255)
        path = Path(folder) / f"{i:03}.jpg"
        Image.fromarray(noisy.astype(np.uint8)).save(path, quality=90)
        paths.append(path)
    return paths
