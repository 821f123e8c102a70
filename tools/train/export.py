"""Writes a trained network into the firmware: cnn/weights.cpp (the blob, its
layout checked against the record table by pack_blob) and the golden vectors
of the bit-exactness test (tests/drivers/golden_vectors.inc).

    /usr/bin/python3 -m tools.train.export [--weights build/train/best.pt]

The golden inputs are small to commit: the two test images already in the
firmware (app/test_images.cpp) and two noise images drawn from a 32-bit
xorshift generator (seeds 1 and 2), which drive every layer into its clamps.
Their outputs come from the training code's integer path and are checked
against the NumPy reference before they are written.

Before packing, the output scale is calibrated on the validation photos: the
last layer's weight bytes are multiplied by the largest factor (0.70, 0.75,
... 1.50) at which at least --right (98.5 %) of the photos the firmware decides
are still right. The goal is 98 %; the validation photos give about 600
decisions, so a share measured on them is good to about 0.6 %, and the half
point of margin keeps the goal on photos the network has never seen. A wider
margin lets more photos clear the firmware's 90 % threshold, a narrower one
fewer; the outputs' order, hence the accuracy, hardly moves.
"""

import argparse
import re
import sys
from pathlib import Path

import numpy as np
import torch

from tools.cnn_net import pack_blob, unpack_blob, weights_from_memories, write_weights_cpp
from tools.cnn_reference import forward
from tools.train import data, train
from tools.train.hugepages import use_huge_pages
from tools.train.qnet import QNet

ROOT = Path(__file__).resolve().parents[2]


def noise_words(seed: int, n: int = 128 * 128) -> list[int]:
    """Input words from xorshift32 (13, 17, 5): the low 24 bits of each state."""
    x, out = seed, []
    for _ in range(n):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out.append(x & 0xFFFFFF)
    return out


def test_image_words(name: str) -> list[int]:
    text = (ROOT / "app" / "test_images.cpp").read_text()
    body = text.split(f"{name}[IMAGE_SIZE_X * IMAGE_SIZE_Y] = {{", 1)[1].split("};", 1)[0]
    return [int(h, 16) for h in re.findall(r"0x[0-9a-fA-F]+", body)]


def words_to_input(words: list[int]) -> torch.Tensor:
    """Input words -> (1, 3, 128, 128) int64: each byte as a signed value (pixel - 128), red first."""
    w = np.array(words, dtype=np.uint32)
    planes = [((w >> s) & 0xFF).astype(np.int64) for s in (0, 8, 16)]
    x = np.stack([(p ^ 0x80) - 128 for p in planes]).reshape(1, 3, 128, 128)
    return torch.from_numpy(x)


def calibrate(model: QNet, cache: str, right: float) -> float:
    """The output scale for the firmware's decision, chosen on the validation photos."""
    _, val = data.split_train_val(data.load(data.DATA / "train", cache))
    imgs = np.stack([train.centre(img) for img, _ in val])
    labels = torch.tensor([lab for _, lab in val])
    feats = torch.cat([model.features_int(torch.from_numpy(imgs[k:k + 100]).permute(0, 3, 1, 2).to(torch.int64) - 128)
                       for k in range(0, len(val), 100)])
    w = model.int_weights()[-1].to(torch.float64)
    best = None
    for a in np.arange(0.7, 1.501, 0.05):
        wa = torch.clamp(torch.floor(w * a + 0.5), -128, 127)
        f = train.decision_figures(QNet.output_int(feats, wa).double() / 16384, labels)
        print(f"output scale {a:.2f}: accuracy {f['acc']:.4f}  decided {f['decided']:.4f}"
              f"  right when decided {f['decided_acc']:.4f}")
        if f["decided_acc"] >= right:
            best = round(float(a), 2)
    if best is None:
        sys.exit(f"no output scale from 0.70 to 1.50 keeps {100 * right:.1f} % of the decisions right")
    return best


def main() -> None:
    use_huge_pages()
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--weights", default=str(ROOT / "build" / "train" / "best.pt"))
    ap.add_argument("--cache", default=str(ROOT / "build" / "train" / "cache"), help="the training run's photo cache")
    ap.add_argument("--right", type=float, default=0.985,
                    help="share of the validation decisions that must stay right")
    ap.add_argument("--scale", type=float, help="output scale to use instead of calibrating")
    args = ap.parse_args()

    model = QNet()
    state = torch.load(args.weights)
    model.load_state_dict(state.get("model", state))
    model.eval()
    scale = args.scale if args.scale else calibrate(model, args.cache, args.right)
    with torch.no_grad():
        fc = model.int_weights()[-1].to(torch.float64)
        model.weights[-1].copy_(torch.clamp(torch.floor(fc * scale + 0.5), -128, 127) / 128.0)
    print(f"output scale {scale:.2f}")
    weights = [w.numpy() for w in model.int_weights()]
    words = pack_blob(weights)
    # The blob must give back the very weights it was made from.
    for a, b in zip(weights, weights_from_memories(unpack_blob(words))):
        assert np.array_equal(a, b), "blob round trip"
    write_weights_cpp(ROOT / "cnn" / "weights.cpp", words, {
        "tool": "train/export.py",
        "what": "The trained cat/dog network (docs/model-card.md).",
    })

    cases = [("input_0", 0, test_image_words("input_0")), ("input_1", 0, test_image_words("input_1")),
             ("noise", 1, noise_words(1)), ("noise", 2, noise_words(2))]
    lines = ["// Generated by tools/train/export.py -- do not edit.",
             "// {input, noise seed, the two outputs of the trained network}"]
    for name, seed, w in cases:
        assert len(w) == 128 * 128, name
        out = [int(v) for v in model.forward_int(words_to_input(w))[0]]
        assert out == forward(weights, np.array(w, dtype=np.uint32)), f"training code and reference disagree on {name}"
        lines.append(f'{{"{name}", {seed}u, {{{out[0]}, {out[1]}}}}},')
        print(f"{name} {seed}: {out}")
    (ROOT / "tests" / "drivers" / "golden_vectors.inc").write_text("\n".join(lines) + "\n")
    print(f"wrote cnn/weights.cpp ({len(words)} words) and tests/drivers/golden_vectors.inc")


if __name__ == "__main__":
    main()
