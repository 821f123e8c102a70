"""The classifier network in PyTorch, with the accelerator's arithmetic.

Values are in "units": a weight byte w stands for w/128 and an activation byte
a for a/128 (docs/accelerator-model.md, Scaling). Three modes:

- float: plain training, activations clipped to [0, 1) as the hardware will
  (with `leak` > 0, negative sums pass at that slope instead of being cut to
  0, so a channel that has gone negative everywhere still gets a gradient);
- qat: weights rounded to bytes and outputs rounded and clamped exactly as the
  accelerator does, with straight-through gradients;
- integer evaluation (forward_int): the accelerator's own integer arithmetic,
  bit for bit (the same numbers as tools/cnn_reference.py and the C++ model).

With `mirror` set, in any mode, each weight equals its mirror partner's (see
`mirrored`), so the network gives a photo and its mirror image the same
outputs by construction.

The last layer's output is the Q17.14 accumulator / 16384: the base-2 logit
that the firmware's softmax takes.
"""

import math

import torch
import torch.nn as nn
import torch.nn.functional as F

from tools.cnn_net import BIAS_0, LAYERS

OUTPUT_BIAS = [((b + 128) % 256 - 128) / 128.0 for b in BIAS_0]  # +10/128, -14/128


class RoundSTE(torch.autograd.Function):
    @staticmethod
    def forward(ctx: torch.autograd.function.FunctionCtx, x: torch.Tensor) -> torch.Tensor:
        return torch.floor(x + 0.5)

    @staticmethod
    def backward(ctx: torch.autograd.function.FunctionCtx, g: torch.Tensor) -> torch.Tensor:
        return g


def quant_weight(w: torch.Tensor) -> torch.Tensor:
    """Weights as the bytes they will be: round(w * 128) clamped to [-128, 127], over 128."""
    return torch.clamp(RoundSTE.apply(w * 128.0), -128, 127) / 128.0


def requantize(y: torch.Tensor, relu: bool) -> torch.Tensor:
    """An 8-bit layer output: floor(acc / 128 + 1/2) clamped, in units."""
    q = RoundSTE.apply(y * 128.0)
    return torch.clamp(q, 0 if relu else -128, 127) / 128.0


def partners(channels: int) -> list[int]:
    """Each channel's mirror partner: a channel of the first half and the one
    half the count above it see mirror images of each other."""
    return [(c + channels // 2) % channels for c in range(channels)]


def mirrored(w: torch.Tensor, index: int) -> torch.Tensor:
    """Layer index's weights as they must be for the network to see a photo's
    mirror image: kernels flipped left to right, and the channels swapped with
    their partners on both sides (the photo's colours and the two classes are
    their own partners). A network whose every layer equals this is
    mirror-invariant: each channel's map of the mirrored photo is the mirror
    image of its partner's map of the photo, and the last layer's weights over
    a pixel and its mirror pixel are the same."""
    layer = LAYERS[index]
    outs = list(range(layer.out_c)) if layer.flatten else partners(layer.out_c)
    ins = list(range(layer.in_c)) if index == 0 else partners(layer.in_c)
    return w[outs][:, ins].flip(3)


def tied(t: torch.Tensor, index: int) -> torch.Tensor:
    """Each of layer index's values (weights or gradients) averaged with its partner's."""
    return (t + mirrored(t, index)) / 2


class QNet(nn.Module):
    def __init__(self, mirror: bool = False) -> None:
        super().__init__()
        self.weights = nn.ParameterList()
        for i, layer in enumerate(LAYERS):
            shape = layer.weight_shape()
            fan_in = math.prod(shape[1:])
            w = torch.empty(shape).uniform_(-1, 1) * math.sqrt(3.0 * 2.0 / fan_in) * 0.7
            if mirror:
                # No weight is its own partner, so this keeps the spread.
                w = (w + mirrored(w, i)) * math.sqrt(0.5)
            self.weights.append(nn.Parameter(w))
        self.register_buffer("out_bias", torch.tensor(OUTPUT_BIAS))
        self.qat = False
        self.leak = 0.0
        self.mirror = mirror

    def tie_mirror_grads(self) -> None:
        """With `mirror`: each weight's gradient becomes the mean of its own and
        its partner's, so the optimizer moves both alike."""
        if self.mirror:
            for i, w in enumerate(self.weights):
                if w.grad is not None:
                    w.grad.copy_(tied(w.grad, i))

    def clamp_weights(self) -> None:
        """Keep every weight within what a byte can hold (and, with `mirror`,
        equal to its partner: weights loaded from an untied network are tied
        at the first step)."""
        with torch.no_grad():
            for i, w in enumerate(self.weights):
                if self.mirror:
                    w.copy_(tied(w, i))
                w.clamp_(-1.0, 127.0 / 128.0)

    def forward(self, x: torch.Tensor, sums: list[torch.Tensor] | None = None) -> torch.Tensor:
        """x: (N, 3, 128, 128) in units, i.e. (pixel - 128) / 128. Returns base-2 logits (N, 2).
        A list given as sums receives each convolution's sum before its ReLU."""
        for layer, w in zip(LAYERS, self.weights):
            if layer.pool > 1:
                x = F.max_pool2d(x, layer.pool)
            wq = quant_weight(w) if self.qat else w
            if layer.flatten:
                y = x.flatten(1) @ wq.flatten(1).t() + self.out_bias
                return y
            y = F.conv2d(x, wq, padding=layer.pad)
            if sums is not None:
                sums.append(y)
            if self.qat:
                x = requantize(y, layer.relu)
            elif layer.relu and self.leak > 0:
                x = torch.where(y < 0, y * self.leak, torch.clamp(y, max=127.0 / 128.0))
            else:
                x = torch.clamp(y, 0.0 if layer.relu else -1.0, 127.0 / 128.0)
        raise AssertionError("the network ends in a fully connected layer")

    def int_weights(self) -> list[torch.Tensor]:
        """The weight bytes (int8 tensors) the firmware will hold."""
        return [torch.clamp(torch.floor(w.detach() * 128.0 + 0.5), -128, 127).to(torch.int8) for w in self.weights]

    @torch.no_grad()
    def forward_int(self, x_int: torch.Tensor, fc_weight: torch.Tensor | None = None) -> torch.Tensor:
        """The accelerator's integer arithmetic. x_int: (N, 3, 128, 128) int, pixel - 128.

        Returns the two 32-bit outputs per image (int64 tensor). Float64 holds
        every sum exactly. fc_weight replaces the last layer's weight bytes.
        """
        feats = self.features_int(x_int)
        w = self.int_weights()[-1] if fc_weight is None else fc_weight
        return self.output_int(feats, w)

    @torch.no_grad()
    def features_int(self, x_int: torch.Tensor) -> torch.Tensor:
        """The last layer's input bytes (N, 1024), as float64."""
        x = x_int.to(torch.float64)
        for layer, w in zip(LAYERS[:-1], self.int_weights()[:-1]):
            w = w.to(torch.float64)
            if layer.pool > 1:
                x = F.max_pool2d(x, layer.pool)
            acc = F.conv2d(x, w, padding=layer.pad)
            x = torch.clamp(torch.floor((acc + 64) / 128), 0 if layer.relu else -128, 127)
        return x.flatten(1)

    @staticmethod
    def output_int(feats: torch.Tensor, fc_weight: torch.Tensor) -> torch.Tensor:
        """The wide last layer: bytes x weight bytes + bias_0 * 128, as int64."""
        assert LAYERS[-1].flatten
        bias = torch.tensor([((b + 128) % 256 - 128) * 128 for b in BIAS_0], dtype=torch.float64)
        acc = feats @ fc_weight.to(torch.float64).flatten(1).t() + bias
        return acc.to(torch.int64)
