"""The C++ accelerator model, driven through the firmware's driver, against the
NumPy reference: bit-exact outputs on random networks and images, for every
arithmetic variant this host can run (ZEB_CNN_ISA)."""

import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

from tools.cnn_net import pack_blob
from tools.cnn_reference import forward
from tools.gen_random_net import random_weights


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runner", required=True)
    ap.add_argument("--seeds", type=int, nargs="+", default=[1, 2, 3, 4])
    args = ap.parse_args()

    isas = subprocess.run([args.runner, "--isas"], capture_output=True, text=True, check=True).stdout.split()
    print(f"variants: {' '.join(isas)}")
    passed = failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        for seed in args.seeds:
            rng = np.random.default_rng(seed)
            # Every fourth network uses full-range bytes, so clamping is exercised hard.
            weights = random_weights(rng, 0 if seed % 4 == 0 else 1.0)
            blob = pack_blob(weights)
            images = [rng.integers(0, 1 << 24, size=128 * 128, dtype=np.uint32) ^ 0x808080 for _ in range(2)]
            images.append(np.full(128 * 128, 0x007F7F7F, dtype=np.uint32))  # white
            blob_path = Path(tmp) / f"blob{seed}.txt"
            blob_path.write_text("".join(f"{w:08x}\n" for w in blob))
            paths = []
            for k, img in enumerate(images):
                p = Path(tmp) / f"img{seed}_{k}.txt"
                p.write_text("".join(f"{int(w):08x}\n" for w in img))
                paths.append(str(p))
            wants = [forward(weights, img) for img in images]
            for isa in isas:
                out = subprocess.run([args.runner, str(blob_path)] + paths, capture_output=True, text=True,
                                     env=dict(os.environ, ZEB_CNN_ISA=isa))
                if out.returncode != 0:
                    print(f"FAILED {isa} seed {seed}: runner exited {out.returncode}\n{out.stderr}")
                    failed += 1
                    continue
                lines = out.stdout.split("\n")
                for k, want in enumerate(wants):
                    got = [int(v) for v in lines[k].split()[:2]]
                    if got == want:
                        passed += 1
                        print(f"ok: {isa} seed {seed} image {k}: {got}")
                    else:
                        failed += 1
                        print(f"FAILED: {isa} seed {seed} image {k}: model {got}, reference {want}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
