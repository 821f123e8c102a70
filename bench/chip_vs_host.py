#!/usr/bin/python3
"""The chip image on the emulated core beside the host build, in one run.

    /usr/bin/python3 -m bench.chip_vs_host [--vboard build/host/vboard]
        [--elf build/target/firmware.elf] [--photos 60] [--workers 2] [--rounds 3]

For each build: the demo (4.6 s of board time) as times real time, and
`vboard classify --workers N` of the photos (made here, as in
classify_vs_torch.py) as photos a second of wall-clock time, boot included.
The runs are interleaved round by round; the figures are medians. The host
build is the anchor: the ratio says how far the chip image is behind it.
"""
import argparse
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

from tools.made_photos import make_photos

ROOT = Path(__file__).resolve().parents[1]

DEMO_MS = 4600.0


def timed(cmd, cwd):
    t = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--vboard", default=str(ROOT / "build/host/vboard"))
    ap.add_argument("--elf", default=str(ROOT / "build/target/firmware.elf"))
    ap.add_argument("--photos", type=int, default=60)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    builds = {"host build": [a.vboard], "chip image": [a.vboard, "--elf", a.elf]}
    demo = {b: [] for b in builds}
    classify = {b: [] for b in builds}
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp) / "photos"
        folder.mkdir()
        make_photos(folder, a.photos)
        for _ in range(a.rounds):
            for b, cmd in builds.items():
                demo[b].append(DEMO_MS / 1000 / timed(cmd + ["--out", tmp + "/demo", "--quiet"], tmp))
                secs = timed(cmd + ["classify", "--workers", str(a.workers), str(folder)], tmp)
                classify[b].append(a.photos / secs)
    print(f"{'':12} {'demo, x real time':>18} {'classify, photos/s':>19}   ({a.photos} photos, {a.workers} workers, "
          f"medians of {a.rounds} rounds)")
    for b in builds:
        print(f"{b:12} {statistics.median(demo[b]):18.1f} {statistics.median(classify[b]):19.1f}")
    h, c = "host build", "chip image"
    print(f"{'chip / host':12} {statistics.median(demo[c]) / statistics.median(demo[h]):18.3f} "
          f"{statistics.median(classify[c]) / statistics.median(classify[h]):19.3f}")


if __name__ == "__main__":
    main()
