"""What the camera path gives the network: the sensor model's view of a photo.

The virtual board's camera decodes a photo (JPEG at a power-of-two reduction
when it is much larger than the sensor's 640 x 480 array, EXIF orientation
applied), scales it to cover the array, centres it, and samples the window
the firmware sets (480 x 480, the array's centre) into 128 x 128 pixels, each
the rounded average of the photo pixels whose centres lie under it. The
firmware mirrors and flips the module, which sits upside down, so the frame
is the scene upright; the capture takes the pixels as they come (8 bits a
channel). This module does the same in NumPy, bit for bit, so that training
and evaluation see the frames `vboard classify` classifies.

    camera_frame(Image.open(path)) -> (128, 128, 3) uint8, like data.firmware_crop
"""

from __future__ import annotations

import math

import numpy as np
from PIL import Image, ImageOps

ARRAY_W, ARRAY_H = 640, 480
OUT = 128
WINDOW = 480  # the firmware's square window of the array's centre


def reduction(w: int, h: int, need_w: int = ARRAY_W, need_h: int = ARRAY_H) -> int:
    """The JPEG decoder's reduction (1, 2, 4 or 8) that keeps w x h at least need large."""
    d = 1
    while d < 8 and (w + 2 * d - 1) // (2 * d) >= need_w and (h + 2 * d - 1) // (2 * d) >= need_h:
        d *= 2
    return d


def decode(img: Image.Image) -> np.ndarray:
    """An opened photo -> (h, w, 3) uint8 as the sensor model reads it, upright."""
    if img.format == "JPEG":
        w, h = img.size
        d = reduction(w, h)
        if d > 1:
            img.draft("RGB", (w // d, h // d))
            if img.size != ((w + d - 1) // d, (h + d - 1) // d):
                raise ValueError(f"the decoder reduced {w}x{h} to {img.size}, not by {d}")
    img = ImageOps.exif_transpose(img)
    return np.asarray(img.convert("RGB"), dtype=np.uint8)


def _spans(out: int, window: int, array: int, size: int, s: float) -> tuple[np.ndarray, np.ndarray]:
    """For each output pixel along one axis, the photo pixels [lo, hi) under it."""
    lo = np.empty(out, dtype=np.int64)
    hi = np.empty(out, dtype=np.int64)
    for i in range(out):
        a0 = (array - window) / 2.0 + float(i) * window / out
        a1 = a0 + float(window) / out
        p0 = (a0 - array / 2.0) / s + size / 2.0
        p1 = (a1 - array / 2.0) / s + size / 2.0
        a, b = math.ceil(p0 - 0.5), math.ceil(p1 - 0.5)
        if b <= a:
            a = math.floor((p0 + p1) / 2)
            b = a + 1
        a = min(max(a, 0), size - 1)
        lo[i], hi[i] = a, min(max(b, a + 1), size)
    return lo, hi


def sample(photo: np.ndarray, out: int = OUT, window: int = WINDOW) -> np.ndarray:
    """The sensor's frame of an upright photo: (out, out, 3) uint8, the scene upright."""
    ph, pw = photo.shape[:2]
    s = max(float(ARRAY_W) / pw, float(ARRAY_H) / ph)
    c0, c1 = _spans(out, window, ARRAY_W, pw, s)
    r0, r1 = _spans(out, window, ARRAY_H, ph, s)
    # Sums over rectangles from a summed-area table, in whole numbers.
    t = np.zeros((ph + 1, pw + 1, 3), dtype=np.int64)
    t[1:, 1:] = photo.astype(np.int64).cumsum(0).cumsum(1)
    total = t[r1][:, c1] - t[r0][:, c1] - t[r1][:, c0] + t[r0][:, c0]
    n = ((r1 - r0)[:, None] * (c1 - c0)[None, :])[:, :, None]
    return ((total + n // 2) // n).astype(np.uint8)


def camera_frame(img: Image.Image) -> np.ndarray:
    """An opened photo -> the (128, 128, 3) uint8 frame the firmware classifies."""
    return sample(decode(img))
