"""`vboard classify` beside the same work done directly on the host.

    /usr/bin/python3 -m bench.classify_vs_torch [--vboard build/host/vboard] [--photos 60] [--rounds 3]

The photos (made here: JPEGs of 640x480, so that each is decoded and scaled)
are classified by `vboard classify` (the firmware on the virtual board, one
worker per core unless --workers says otherwise) and by the anchor: Pillow
decodes and resizes each photo to 128x128 and PyTorch runs the firmware's
network (cnn/weights.cpp) on it as a frozen TorchScript float network, with
PyTorch's own threads. The runs are interleaved, round by round; the figures
are medians of wall-clock photos a second (the machine is shared: the CPU
seconds of each run are printed too). Prints both and their ratio.
"""

import argparse
import os
import resource
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

import numpy as np
import torch
from PIL import Image

from bench.cnn_vs_torch import FloatNet
from tools.cnn_net import read_weights_cpp, unpack_blob, weights_from_memories
from tools.made_photos import make_photos

ROOT = Path(__file__).resolve().parents[1]


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run_vboard(vboard, folder, workers, n):
    cmd = [vboard, "classify", "--json", str(folder)]
    if workers:
        cmd[2:2] = ["--workers", str(workers)]
    cpu0, t0 = children_cpu(), time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return n / (time.perf_counter() - t0), children_cpu() - cpu0


def run_anchor(model, paths):
    cpu0, t0 = time.process_time(), time.perf_counter()
    with torch.inference_mode():
        for p in paths:
            img = Image.open(p).convert("RGB").resize((128, 128), Image.BILINEAR)
            x = torch.from_numpy(np.asarray(img, dtype=np.float32).transpose(2, 0, 1).copy() / 256 - 0.5)
            model(x.unsqueeze(0))
    return len(paths) / (time.perf_counter() - t0), time.process_time() - cpu0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--vboard", default=str(ROOT / "build" / "host" / "vboard"))
    ap.add_argument("--photos", type=int, default=60)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--workers", type=int, default=0, help="vboard's --workers (default: its own, one per core)")
    args = ap.parse_args()

    weights = weights_from_memories(unpack_blob(read_weights_cpp(ROOT / "cnn" / "weights.cpp")))
    eager = FloatNet(weights).eval()
    with torch.inference_mode():
        model = torch.jit.optimize_for_inference(torch.jit.freeze(torch.jit.script(eager)))

    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp) / "photos"
        folder.mkdir()
        paths = make_photos(folder, args.photos)
        run_anchor(model, paths[:4])  # warm up
        vb, an = [], []
        for _ in range(args.rounds):
            vb.append(run_vboard(args.vboard, folder, args.workers, len(paths)))
            an.append(run_anchor(model, paths))

    print(f"{args.photos} photos of 640x480, {args.rounds} interleaved rounds, medians "
          f"({os.cpu_count()} cores, shared: CPU seconds beside)")
    v_rate, v_cpu = statistics.median(r for r, _ in vb), statistics.median(c for _, c in vb)
    a_rate, a_cpu = statistics.median(r for r, _ in an), statistics.median(c for _, c in an)
    print(f"vboard classify{' --workers %d' % args.workers if args.workers else ''}: "
          f"{v_rate:7.1f} photos/s  ({v_cpu:.2f} s CPU, {1000 * v_cpu / args.photos:.1f} ms CPU a photo)")
    print(f"Pillow + PyTorch (TorchScript): {a_rate:7.1f} photos/s  ({a_cpu:.2f} s CPU, "
          f"{1000 * a_cpu / args.photos:.1f} ms CPU a photo)")
    print(f"ratio vboard / anchor: {v_rate / a_rate:.3f}")


if __name__ == "__main__":
    main()
