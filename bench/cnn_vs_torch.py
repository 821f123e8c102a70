"""The accelerator model's arithmetic beside PyTorch on the same network.

    /usr/bin/python3 -m bench.cnn_vs_torch [--bench build/host/bench/bench_cnn] [--rounds 5]

One 128x128 inference of the firmware's network (cnn/weights.cpp), one core
each: every variant of bench_cnn, and PyTorch on the same layers and weights as
a float network in eager mode, as TorchScript frozen and optimised for
inference (oneDNN), and quantized to int8 (the first of PyTorch's x86, fbgemm, onednn, qnnpack
engines this build has).
The runs are interleaved, round by round; the figures are medians over the
rounds of each round's median, in CPU time of the measuring thread (the
machine is shared: wall-clock time is printed too). Prints each figure and its
ratio to the model's fastest variant.
"""

import argparse
import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import torch
import torch.nn as nn

from tools.cnn_net import BIAS_0, LAYERS, read_weights_cpp, unpack_blob, weights_from_memories

ROOT = Path(__file__).resolve().parents[1]


class FloatNet(nn.Module):
    """The network's layers with its weights read as w / 128 (no requantisation)."""

    def __init__(self, weights, quant=False):
        super().__init__()
        self.quant = torch.ao.quantization.QuantStub() if quant else nn.Identity()
        self.dequant = torch.ao.quantization.DeQuantStub() if quant else nn.Identity()
        body = []
        for layer, w in zip(LAYERS, weights):
            if layer.pool > 1:
                body.append(nn.MaxPool2d(layer.pool))
            if layer.flatten:
                body.append(nn.Flatten())
                fc = nn.Linear(layer.in_c * layer.pooled * layer.pooled, layer.out_c)
                fc.weight.data = torch.from_numpy(w.reshape(layer.out_c, -1).astype(np.float32) / 128)
                fc.bias.data = torch.tensor([np.int8(np.uint8(b)) / 128 for b in BIAS_0], dtype=torch.float32)
                body.append(fc)
            else:
                conv = nn.Conv2d(layer.in_c, layer.out_c, 3, padding=layer.pad, bias=False)
                conv.weight.data = torch.from_numpy(w.astype(np.float32) / 128)
                body.append(conv)
                if layer.relu:
                    body.append(nn.ReLU())
        self.body = nn.Sequential(*body)

    def forward(self, x):
        return self.dequant(self.body(self.quant(x)))


def int8_model(weights, image):
    engine = next(e for e in ("x86", "fbgemm", "onednn", "qnnpack") if e in torch.backends.quantized.supported_engines)
    torch.backends.quantized.engine = engine
    m = FloatNet(weights, quant=True).eval()
    # Conv + ReLU pairs fused, as the quantized kernels run them.
    names = [str(i) for i, mod in enumerate(m.body)]
    pairs = [[f"body.{a}", f"body.{b}"] for a, b in zip(names, names[1:])
             if isinstance(m.body[int(a)], nn.Conv2d) and isinstance(m.body[int(b)], nn.ReLU)]
    m = torch.ao.quantization.fuse_modules(m, pairs)
    m.qconfig = torch.ao.quantization.get_default_qconfig(engine)
    torch.ao.quantization.prepare(m, inplace=True)
    with torch.inference_mode():
        for k in range(8):
            m(image * (0.5 + k / 8))
    return torch.ao.quantization.convert(m), engine


def time_torch(fn, x, seconds):
    """Median CPU and wall time of one call, over calls for about `seconds`."""
    with torch.inference_mode():
        for _ in range(3):
            fn(x)
        cpu, wall = [], []
        end = time.perf_counter() + seconds
        while time.perf_counter() < end or len(cpu) < 5:
            c0, w0 = time.thread_time(), time.perf_counter()
            fn(x)
            cpu.append(time.thread_time() - c0)
            wall.append(time.perf_counter() - w0)
    return statistics.median(cpu) * 1e3, statistics.median(wall) * 1e3


def time_model(bench, seconds):
    """bench_cnn's median CPU and wall time per variant, in ms."""
    out = subprocess.run([bench, "--benchmark_format=json", f"--benchmark_min_time={seconds / 5}"],
                         capture_output=True, text=True, check=True).stdout
    got = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            got[b["run_name"].split("/")[1]] = (b["cpu_time"], b["real_time"])
    return got


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bench", default=str(ROOT / "build" / "host" / "bench" / "bench_cnn"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=1.0, help="measuring time of each figure in a round")
    args = ap.parse_args()

    torch.set_num_threads(1)
    weights = weights_from_memories(unpack_blob(read_weights_cpp(ROOT / "cnn" / "weights.cpp")))
    rng = np.random.default_rng(1)
    image = torch.from_numpy(rng.integers(-128, 128, size=(1, 3, 128, 128)).astype(np.float32) / 128)

    eager = FloatNet(weights).eval()
    with torch.inference_mode():
        scripted = torch.jit.optimize_for_inference(torch.jit.freeze(torch.jit.script(eager)))
    quantized, engine = int8_model(weights, image)
    torch_paths = {
        "PyTorch fp32 eager": eager,
        "PyTorch fp32 TorchScript frozen (oneDNN)": scripted,
        f"PyTorch int8 ({engine})": quantized,
    }

    rounds = {}
    for r in range(args.rounds):
        for name, (cpu, wall) in time_model(args.bench, args.seconds).items():
            rounds.setdefault(f"model {name}", []).append((cpu, wall))
        for name, fn in torch_paths.items():
            rounds.setdefault(name, []).append(time_torch(fn, image, args.seconds))
        print(f"round {r + 1}/{args.rounds} done", file=sys.stderr)

    med = {k: (statistics.median(c for c, _ in v), statistics.median(w for _, w in v)) for k, v in rounds.items()}
    best_model = min((k for k in med if k.startswith("model ")), key=lambda k: med[k][0])
    best_torch = min((k for k in med if not k.startswith("model ")), key=lambda k: med[k][0])
    print(f"One inference, one core, median of {args.rounds} interleaved rounds (torch {torch.__version__})")
    print(f"{'':44} {'CPU ms':>8} {'wall ms':>8}  {'/ fastest model':>15}")
    for k, (cpu, wall) in med.items():
        print(f"{k:44} {cpu:8.3f} {wall:8.3f}  {cpu / med[best_model][0]:14.2f}x")
    print(f"fastest model variant ({best_model[6:]}) against PyTorch's fastest path ({best_torch}): "
          f"{med[best_torch][0] / med[best_model][0]:.2f}x faster")


if __name__ == "__main__":
    main()
