"""How long one float training batch takes with 1 and 2 PyTorch threads.

    GLIBC_TUNABLES=glibc.malloc.hugetlb=1 /usr/bin/python3 -m bench.train_threads [--batches 6]

One step of tools/train/train.py's float phase (QNet forward, cross-entropy,
backward, AdamW) on a random batch of 64 128x128 photos, the thread counts
interleaved batch by batch; prints the median and every batch's time, so that
train.py's --threads default can be chosen by measurement (no model is
trained, nothing is written).
"""

import argparse
import statistics
import time

import numpy as np
import torch
import torch.nn.functional as F

from tools.train.qnet import QNet
from tools.train.train import to_units


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--batches", type=int, default=6)
    args = ap.parse_args()
    rng = np.random.default_rng(1)
    imgs = rng.integers(0, 256, size=(64, 128, 128, 3), dtype=np.uint8)
    labels = torch.tensor(rng.integers(0, 2, size=64))
    model = QNet()
    model.train()
    opt = torch.optim.AdamW(model.parameters(), lr=1e-3)

    def step():
        loss = F.cross_entropy(model(to_units(imgs)), labels)
        opt.zero_grad()
        loss.backward()
        opt.step()

    step()  # warm up
    times = {1: [], 2: []}
    for _ in range(args.batches):
        for t in times:
            torch.set_num_threads(t)
            t0 = time.perf_counter()
            step()
            times[t].append(time.perf_counter() - t0)
    for t, v in times.items():
        print(f"--threads {t}: median {statistics.median(v):.3f} s a float batch of 64 "
              f"({' '.join(f'{x:.2f}' for x in v)})")


if __name__ == "__main__":
    main()
