"""Prints the network's per-layer costs as a Markdown table, for the model card.

    /usr/bin/python3 -m tools.layer_table [--target-build build/target]

Per layer: multiply-accumulates, weight bytes, the bytes of its output
activations, and the time the accelerator model takes for it (the model's
clock count in sim/models/cnn_net.cpp, cnn_compute_clocks: one output pixel of
one output channel per clock over the padded pooled input, one clock per input
pixel and output for the fully connected layer) at the firmware's 50 MHz
accelerator clock. With --target-build, also the flash and RAM of the
firmware's cnn/ objects (arm-none-eabi-size).
"""

import argparse
import subprocess
import sys
from pathlib import Path

from tools.cnn_net import LAYERS

CNN_CLOCK_HZ = 50e6


def layer_rows() -> list[tuple[int, str, int, int, int, int]]:
    rows = []
    for i, L in enumerate(LAYERS):
        weights = 1
        for d in L.weight_shape():
            weights *= d
        if L.flatten:
            macs = weights
            out_bytes = L.out_c * 4  # 32-bit outputs
            clocks = L.pooled * L.pooled * L.out_c
            what = f"fully connected {L.in_c * L.pooled * L.pooled} -> {L.out_c}"
        else:
            macs = L.out_hw * L.out_hw * weights
            out_bytes = L.out_c * L.out_hw * L.out_hw
            clocks = (L.pooled + 2 * L.pad) ** 2 * L.out_c
            pool = f"{L.pool}x{L.pool} max-pool, " if L.pool > 1 else ""
            what = f"{pool}3x3 conv {L.in_c} -> {L.out_c}, {L.out_hw}x{L.out_hw}"
        rows.append((i, what, macs, weights, out_bytes, clocks))
    return rows


def object_sizes(build: str | Path) -> list[tuple[str, int, int, int]]:
    objs = sorted(Path(build).glob("CMakeFiles/*/cnn/*.obj"))
    if not objs:
        sys.exit(f"layer_table: no cnn/ objects under {build}; build the chip image first")
    out = subprocess.run(["arm-none-eabi-size", *map(str, objs)], check=True, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines()[1:]:
        text, data, bss, *_rest, name = line.split()
        rows.append((Path(name).name.removesuffix(".obj"), int(text), int(data), int(bss)))
    return rows


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--target-build", help="the chip image's build folder (cmake --preset target)")
    args = ap.parse_args()

    print("| Layer | Operation | MACs | Weight bytes | Output bytes | Accelerator clocks | Time at 50 MHz |")
    print("|---|---|---:|---:|---:|---:|---:|")
    total = [0, 0, 0]
    for i, what, macs, weights, out_bytes, clocks in layer_rows():
        print(f"| {i} | {what} | {macs:,} | {weights:,} | {out_bytes:,} | {clocks:,} | {clocks / CNN_CLOCK_HZ * 1e3:.3f} ms |")
        total[0] += macs
        total[1] += weights
        total[2] += clocks
    print(f"| all | | {total[0]:,} | {total[1]:,} | | {total[2]:,} | {total[2] / CNN_CLOCK_HZ * 1e3:.3f} ms |")
    if args.target_build:
        print()
        print("| Object | Flash (text + data) | RAM (data + bss) |")
        print("|---|---:|---:|")
        flash = ram = 0
        for name, text, data, bss in object_sizes(args.target_build):
            print(f"| cnn/{name} | {text + data:,} | {data + bss:,} |")
            flash += text + data
            ram += data + bss
        print(f"| all | {flash:,} | {ram:,} |")


if __name__ == "__main__":
    main()
