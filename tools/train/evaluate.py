#!/usr/bin/python3
"""Figures of checkpoints on a split, for the model card.

    /usr/bin/python3 tools/train/evaluate.py --split test build/train/float30.pt build/train/best.pt
    /usr/bin/python3 tools/train/evaluate.py --split test --scale 1.10 build/train/best.pt   # as exported

Each photo gets the firmware's crop (shorter side 128, centre 128x128) and goes
through the checkpoint's float forward pass and its integer path (the
accelerator's arithmetic). A class is decided when the outputs differ by more
than 3.5 units (the firmware's 90 % threshold on base-2 probabilities with
whole-unit distances).
"""

import argparse
import sys
from pathlib import Path

import numpy as np
import torch
from PIL import Image

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import data  # noqa: E402
from hugepages import use_huge_pages  # noqa: E402
from train import decision_figures  # noqa: E402
from qnet import QNet  # noqa: E402


def main():
    use_huge_pages()
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--split", default="test")
    ap.add_argument("--scale", type=float, default=1.0,
                    help="output scale applied to the last layer's weight bytes (as export.py does)")
    ap.add_argument("checkpoints", nargs="+")
    args = ap.parse_args()

    items = data.list_split(args.split)
    crops = np.stack([data.firmware_crop(Image.open(p)) for p, _ in items])
    labels = torch.tensor([lab for _, lab in items])
    x_int = torch.from_numpy(crops).permute(0, 3, 1, 2).to(torch.int64) - 128
    for ck in args.checkpoints:
        state = torch.load(ck)
        model = QNet()
        model.load_state_dict(state.get("model", state))
        model.eval()
        with torch.no_grad():
            zf = torch.cat([model(x_int[k:k + 200].float() / 128.0) for k in range(0, len(items), 200)]).double()
            fc = torch.clamp(torch.floor(model.int_weights()[-1].double() * args.scale + 0.5), -128, 127)
            zi = torch.cat([model.forward_int(x_int[k:k + 200], fc) for k in range(0, len(items), 200)]).double() / 16384
        for name, z in (("float", zf), ("integer", zi)):
            f = decision_figures(z, labels)
            print(f"{ck} {name:8s} accuracy {100 * f['acc']:.1f} %  decided {100 * f['decided']:.1f} %  "
                  f"right when decided {100 * f['decided_acc']:.1f} %  ({len(items)} photos of {args.split}/)")


if __name__ == "__main__":
    main()
