// The network an accelerator configuration defines, and its arithmetic.
// docs/accelerator-model.md is the contract this code implements; the NumPy
// reference (tools/cnn_reference.py) implements the same contract
// independently and the two agree bit for bit.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

struct CnnLayer {
    // Input of the layer, before pooling.
    int in_h = 0, in_w = 0, in_c = 0;
    // Max pooling of the input (pool 1x1 stride 1: none).
    int pool_h = 1, pool_w = 1, pool_stride = 1;
    bool flatten = false; // fully connected over the whole (pooled) input
    int pad = 0;          // zero padding around the pooled input (convolutions)
    int out_c = 0;
    bool relu = false;
    bool wide = false;       // outputs are the 32-bit accumulators
    bool has_bias = false;
    std::vector<int8_t> bias; // out_c values, added as bias * 128

    // Convolution: weights[(o * in_c + i) * 9 + ky * 3 + kx].
    // Fully connected: weights[(o * in_c + i) * (ph * pw) + y * pw + x] over
    // the pooled input of ph x pw pixels.
    std::vector<int8_t> weights;

    int pooled_h() const { return (in_h - pool_h) / pool_stride + 1; }
    int pooled_w() const { return (in_w - pool_w) / pool_stride + 1; }
    int out_h() const { return flatten ? 1 : pooled_h() + 2 * pad - 2; }
    int out_w() const { return flatten ? 1 : pooled_w() + 2 * pad - 2; }
    uint64_t macs() const;
};

struct CnnNetwork {
    std::vector<CnnLayer> layers;
};

// Runs the network on 128x128-style input words (channel c = byte c, signed
// after XOR 0x80 was applied by the sender, i.e. the byte read as int8).
// Returns the last layer's outputs: the 32-bit accumulators of a wide layer,
// else the 8-bit results sign-extended.
std::vector<int32_t> cnn_run(const CnnNetwork &net, const uint32_t *input_words);

// Accelerator clocks the run takes after the input has arrived.
uint64_t cnn_compute_clocks(const CnnNetwork &net);

} // namespace sim
