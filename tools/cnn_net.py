"""The classifier network as the accelerator runs it, and the weight blob.

Written from docs/accelerator-model.md, independently of the C++ model: the
layer table below is what the register program defines, read through the
contract's decoding rules; the blob layout is the record table of the
kernel memories.
"""

from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path

import numpy as np

IMAGE = 128
KERNEL_BASE = 0x50180000  # quadrant 0, processor 0 kernel memory
QUADRANT_STRIDE = 0x400000
PROCESSOR_STRIDE = 0x4000
SLOTS = 4096  # 72-bit kernel words per processor
BIAS_0 = (0x0A, 0xF2)  # output biases, signed bytes 10 and -14


def procs(*ranges: tuple[int, int, int]) -> list[int]:
    """Global processor numbers (16 * quadrant + processor) of (q, first, last) ranges."""
    out = []
    for q, first, last in ranges:
        out += [16 * q + p for p in range(first, last + 1)]
    return out


@dataclass
class Layer:
    processors: list[int]  # one input channel each, in this order
    in_hw: int  # input side before pooling
    out_c: int
    kernel_start: int  # first kernel slot (convolution) or byte (fully connected)
    pool: int = 1  # max pooling size = stride
    pad: int = 1
    relu: bool = True
    flatten: bool = False
    wide: bool = False
    bias_index: int = -1  # index into the bias memory, -1: no bias

    @property
    def in_c(self) -> int:
        return len(self.processors)

    @property
    def pooled(self) -> int:
        return self.in_hw // self.pool

    @property
    def out_hw(self) -> int:
        return 1 if self.flatten else self.pooled + 2 * self.pad - 2

    def weight_shape(self) -> tuple[int, int, int, int]:
        if self.flatten:
            return (self.out_c, self.in_c, self.pooled, self.pooled)
        return (self.out_c, self.in_c, 3, 3)


LAYERS = [
    Layer(procs((0, 0, 2)), 128, 16, 0),
    Layer(procs((2, 4, 15), (3, 0, 3)), 128, 32, 0, pool=2),
    Layer(procs((0, 0, 15), (1, 0, 15)), 64, 64, 16, pool=2),
    Layer(procs((0, 0, 15), (1, 0, 15), (2, 0, 15), (3, 0, 15)), 32, 32, 80, pool=2),
    Layer(procs((0, 0, 15), (1, 0, 15)), 16, 32, 112, pool=2),
    Layer(procs((2, 0, 15), (3, 0, 15)), 8, 16, 32),
    Layer(procs((0, 0, 15)), 8, 2, 144 * 9, pad=0, relu=False, flatten=True, wide=True, bias_index=0),
]

# The blob's records: (quadrant, first processor, last processor, [(byte offset, words), ...]).
RECORDS = [
    (0, 0, 2, [(0x000, 358)]),
    (0, 3, 15, [(0x040, 322)]),
    (1, 0, 15, [(0x040, 288)]),
    (2, 0, 3, [(0x080, 36), (0x140, 72)]),
    (2, 4, 15, [(0x000, 108), (0x140, 72)]),
    (3, 0, 3, [(0x000, 108), (0x140, 72)]),
    (3, 4, 15, [(0x080, 36), (0x140, 72)]),
]
BLOB_RECORDS = 96
BLOB_DATA_WORDS = 14476
BLOB_WORDS = 14669


def kernel_memories(weights: Sequence[np.ndarray]) -> tuple[np.ndarray, np.ndarray]:
    """Bytes and a loaded mask of the 64 kernel memories for a list of per-layer weight arrays."""
    mem = np.zeros((64, SLOTS * 9), dtype=np.uint8)
    used = np.zeros((64, SLOTS * 9), dtype=bool)
    for layer, w in zip(LAYERS, weights):
        w = np.asarray(w, dtype=np.int8)
        assert w.shape == layer.weight_shape(), (w.shape, layer.weight_shape())
        for i, proc in enumerate(layer.processors):
            if layer.flatten:
                # Output o's weights over the pooled input pixels, row-major.
                data = w[:, i].reshape(-1)
                start = layer.kernel_start
            else:
                data = w[:, i].reshape(-1)  # kernel of output o: 9 bytes, row-major
                start = layer.kernel_start * 9
            span = slice(start, start + data.size)
            assert not used[proc, span].any(), f"kernel memory overlap at processor {proc}"
            mem[proc, span] = data.view(np.uint8)
            used[proc, span] = True
    return mem, used


def pack_blob(weights: Sequence[np.ndarray]) -> list[int]:
    """The weight blob (list of uint32) for per-layer weight arrays, checked against the record table."""
    mem, used = kernel_memories(weights)
    covered = np.zeros_like(used)
    words = []
    records = 0
    for q, first, last, recs in RECORDS:
        for p in range(first, last + 1):
            proc = 16 * q + p
            for offset, n in recs:
                words += [KERNEL_BASE + q * QUADRANT_STRIDE + p * PROCESSOR_STRIDE + offset, n]
                start = offset // 4 * 9
                data = mem[proc, start:start + 4 * n]
                covered[proc, start:start + 4 * n] = True
                # Four bytes per word, the first in the most significant byte.
                b = data.astype(np.uint32).reshape(n, 4)
                words += list((b[:, 0] << 24) | (b[:, 1] << 16) | (b[:, 2] << 8) | b[:, 3])
                records += 1
    words.append(0)
    assert records == BLOB_RECORDS and len(words) == BLOB_WORDS, (records, len(words))
    assert not (used & ~covered).any(), "a layer's kernels fall outside the blob's records"
    return [int(x) for x in words]


def unpack_blob(words: Sequence[int]) -> np.ndarray:
    """Kernel memories (bytes) from a blob, as the accelerator would load them."""
    mem = np.zeros((64, SLOTS * 9), dtype=np.uint8)
    i = 0
    while words[i] != 0:
        dest, n = words[i], words[i + 1]
        q = (dest - KERNEL_BASE) // QUADRANT_STRIDE
        p = (dest - KERNEL_BASE - q * QUADRANT_STRIDE) // PROCESSOR_STRIDE
        slot = (dest - KERNEL_BASE - q * QUADRANT_STRIDE - p * PROCESSOR_STRIDE) // 4
        data = np.array(words[i + 2:i + 2 + n], dtype=np.uint32)
        b = np.stack([(data >> s) & 0xFF for s in (24, 16, 8, 0)], axis=1).reshape(-1).astype(np.uint8)
        mem[16 * q + p, slot * 9:slot * 9 + b.size] = b
        i += 2 + n
    return mem


def weights_from_memories(mem: np.ndarray) -> list[np.ndarray]:
    """Per-layer weight arrays (int8) read back from kernel memories."""
    out = []
    for layer in LAYERS:
        w = np.zeros(layer.weight_shape(), dtype=np.int8)
        for i, proc in enumerate(layer.processors):
            size = int(np.prod(layer.weight_shape())) // (layer.out_c * layer.in_c) * layer.out_c
            start = layer.kernel_start if layer.flatten else layer.kernel_start * 9
            w[:, i] = mem[proc, start:start + size].view(np.int8).reshape(w[:, i].shape)
        out.append(w)
    return out


def input_words(rgb: np.ndarray) -> np.ndarray:
    """Input words of a (128, 128, 3) uint8 image: ((b << 16) | (g << 8) | r) ^ 0x808080, row-major."""
    rgb = np.asarray(rgb, dtype=np.uint32)
    return ((rgb[..., 2] << 16) | (rgb[..., 1] << 8) | rgb[..., 0]).reshape(-1) ^ 0x808080


def write_weights_cpp(path: str | Path, words: Sequence[int], note: dict[str, str]) -> None:
    """The generated C++ source of the blob."""
    lines = [
        "// Generated by tools/" + note["tool"] + " -- do not edit.",
        "// " + note["what"],
        '#include "cnn/cnn.h"',
        "",
        "// Records {destination, N, N words} for the 64 kernel memories, then 0.",
        "const uint32_t kernels[] = {",
    ]
    for k in range(0, len(words), 8):
        lines.append("    " + ", ".join(f"0x{w:08x}" for w in words[k:k + 8]) + ",")
    lines.append("};")
    lines.append(f"static_assert(sizeof(kernels) / sizeof(kernels[0]) == {BLOB_WORDS}, \"blob size\");")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def read_weights_cpp(path: str | Path) -> list[int]:
    """The blob words of a source that write_weights_cpp wrote."""
    import re

    body = open(path).read().split("kernels[] = {", 1)[1].split("};", 1)[0]
    return [int(h, 16) for h in re.findall(r"0x[0-9a-fA-F]+", body)]
