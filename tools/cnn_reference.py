"""NumPy forward pass of the accelerator, from docs/accelerator-model.md."""

from collections.abc import Sequence

import numpy as np

from tools.cnn_net import BIAS_0, LAYERS, weights_from_memories, unpack_blob


def _requantize(acc: np.ndarray, relu: bool) -> np.ndarray:
    out = np.clip((acc + 64) >> 7, -128, 127)
    if relu:
        out = np.maximum(out, 0)
    return out.astype(np.int64)


def _max_pool(x: np.ndarray, k: int) -> np.ndarray:
    c, h, w = x.shape
    return x[:, : h // k * k, : w // k * k].reshape(c, h // k, k, w // k, k).max(axis=(2, 4))


def _conv3x3(x: np.ndarray, w: np.ndarray, pad: int) -> np.ndarray:
    """x: (C, H, W) int64, w: (O, C, 3, 3) -> (O, H', W') int64 sums."""
    c, h, wd = x.shape
    xp = np.pad(x, ((0, 0), (pad, pad), (pad, pad)))
    oh, ow = h + 2 * pad - 2, wd + 2 * pad - 2
    cols = np.empty((c, 3, 3, oh, ow), dtype=np.int64)
    for ky in range(3):
        for kx in range(3):
            cols[:, ky, kx] = xp[:, ky:ky + oh, kx:kx + ow]
    return np.tensordot(w.astype(np.int64), cols, axes=([1, 2, 3], [0, 1, 2]))


def forward(weights: Sequence[np.ndarray], words: Sequence[int] | np.ndarray,
            bias: Sequence[int] = BIAS_0) -> list[int]:
    """Outputs of the network for one image of 16384 input words."""
    words = np.asarray(words, dtype=np.uint32)
    first = LAYERS[0]
    x = np.stack([((words >> (8 * ch)) & 0xFF).astype(np.uint8).view(np.int8) for ch in range(first.in_c)])
    x = x.reshape(first.in_c, first.in_hw, first.in_hw).astype(np.int64)
    bias = np.array([np.int8(np.uint8(b)) for b in bias], dtype=np.int64)
    for layer, w in zip(LAYERS, weights):
        if layer.pool > 1:
            x = _max_pool(x, layer.pool)
        if layer.flatten:
            acc = np.tensordot(w.astype(np.int64), x, axes=([1, 2, 3], [0, 1, 2]))
        else:
            acc = _conv3x3(x, w, layer.pad)
        if layer.bias_index >= 0:
            acc = acc + (bias[layer.bias_index:layer.bias_index + layer.out_c] * 128).reshape((-1,) + (1,) * (acc.ndim - 1))
        if layer.wide:
            return [int(v) for v in acc.reshape(-1)]
        x = _requantize(acc, layer.relu)
    return [int(v) for v in x.reshape(-1)]


def forward_blob(blob: Sequence[int], words: Sequence[int] | np.ndarray, bias: Sequence[int] = BIAS_0) -> list[int]:
    return forward(weights_from_memories(unpack_blob(blob)), words, bias)
