"""Classifies photos exactly as the firmware does and reports the figures.

Each photo is scaled so its shorter side is 128 pixels (bilinear) and cropped
to the centre 128x128, turned into input words, and run through the firmware's
own driver and the accelerator model on the virtual board (tests' cnn_run),
then the firmware's softmax; a class is decided when its whole percent is
above 90, else "Unknown".

    /usr/bin/python3 -m tools.eval_firmware_path --runner build/host/tests/cnn_run [--blob FILE] FOLDER_WITH_cat_AND_dog
"""

import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

from PIL import Image

from tools.cnn_net import input_words
from tools.train.data import firmware_crop

CLASSES = ("cat", "dog")


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runner", required=True)
    ap.add_argument("--blob", default="-", help="weight blob as hex words; default: the firmware's own")
    ap.add_argument("--batch", type=int, default=200)
    ap.add_argument("folder")
    args = ap.parse_args()

    items = [(p, k) for k, c in enumerate(CLASSES) for p in sorted((Path(args.folder) / c).glob("*.jpg"))]
    confusion = [[0, 0, 0], [0, 0, 0]]  # true class x (cat, dog, unknown)
    correct = 0
    with tempfile.TemporaryDirectory() as tmp:
        for start in range(0, len(items), args.batch):
            chunk = items[start:start + args.batch]
            paths = []
            for j, (p, _) in enumerate(chunk):
                words = input_words(firmware_crop(Image.open(p)))
                q = Path(tmp) / f"{j}.txt"
                q.write_text("".join(f"{int(w):08x}\n" for w in words))
                paths.append(str(q))
            out = subprocess.run([args.runner, args.blob] + paths, capture_output=True, text=True, check=True)
            for (p, truth), line in zip(chunk, out.stdout.split("\n")):
                a, b, _, p0, p1 = (int(v) for v in line.split())
                result = [((1000 * p0 + 0x4000) >> 15) // 10, ((1000 * p1 + 0x4000) >> 15) // 10]
                correct += int((0 if a >= b else 1) == truth)
                decision = 0 if result[0] > 90 else 1 if result[1] > 90 else 2
                confusion[truth][decision] += 1
            print(f"{min(start + args.batch, len(items))}/{len(items)}", file=sys.stderr)
    n = len(items)
    decided = sum(confusion[t][d] for t in range(2) for d in range(2))
    right = confusion[0][0] + confusion[1][1]
    print(f"photos: {n}")
    print(f"accuracy (larger output): {correct / n:.4f}")
    print(f"decided at 90 %: {decided / n:.4f}; accuracy of the decisions: {right / max(1, decided):.4f}")
    print("confusion (rows: true cat, dog; columns: Cat, Dog, Unknown):")
    for t in range(2):
        print(f"  {CLASSES[t]:>4}: {confusion[t]}")


if __name__ == "__main__":
    main()
