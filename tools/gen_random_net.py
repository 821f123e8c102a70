"""A random network in the accelerator's weight-blob layout (deterministic per seed).

    /usr/bin/python3 -m tools.gen_random_net --seed 1 --cpp cnn/weights.cpp      the untrained firmware blob
    /usr/bin/python3 -m tools.gen_random_net --seed 7 --blob out.txt [--image img.txt]   test vectors (hex words)
"""

import argparse
from pathlib import Path

import numpy as np

from tools.cnn_net import LAYERS, pack_blob, write_weights_cpp


def random_weights(rng: np.random.Generator, scale: float = 1.0) -> list[np.ndarray]:
    """Weights whose outputs neither all saturate nor all vanish (scale 1), or full-range bytes (scale 0)."""
    out = []
    for layer in LAYERS:
        shape = layer.weight_shape()
        fan_in = int(np.prod(shape[1:]))
        if scale == 0:
            w = rng.integers(-128, 128, size=shape)
        else:
            limit = max(1, int(round(scale * 1.7 * 128 / np.sqrt(fan_in))))
            w = rng.integers(-limit, limit + 1, size=shape)
        out.append(w.astype(np.int8))
    return out


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--full-range", action="store_true", help="weights over the whole byte range (saturating)")
    ap.add_argument("--cpp", help="write the blob as the firmware's C++ source")
    ap.add_argument("--blob", help="write the blob as hex words, one per line")
    ap.add_argument("--image", help="write a random image as 16384 hex input words")
    args = ap.parse_args()

    rng = np.random.default_rng(args.seed)
    weights = random_weights(rng, 0 if args.full_range else 1.0)
    words = pack_blob(weights)
    if args.cpp:
        write_weights_cpp(args.cpp, words, {
            "tool": f"gen_random_net.py --seed {args.seed}",
            "what": "UNTRAINED: random weights in the blob layout, a placeholder until the trained network is exported.",
        })
    if args.blob:
        Path(args.blob).write_text("".join(f"{w:08x}\n" for w in words))
    if args.image:
        img = rng.integers(0, 1 << 24, size=128 * 128, dtype=np.uint32) ^ 0x808080
        Path(args.image).write_text("".join(f"{w:08x}\n" for w in img))


if __name__ == "__main__":
    main()
