// The convolution kernel of the accelerator model, written once over a small
// set of vector operations and instantiated per instruction set (one source
// file each, built with that set's compiler flags: cnn_net_avx512.cpp,
// cnn_net_avxvnni.cpp, cnn_net_avx2.cpp, and the plain C++ one in
// cnn_net.cpp).
//
// Layout: activations are pixels of `cs` bytes (channels, then zero padding
// up to a multiple of 4), each byte the signed activation plus 128. With the
// unsigned bytes a 4-channel dot product is one vpdpbusd (unsigned x signed);
// the offset adds 128 * (sum of the weights) to every output, which the
// accumulators start without: init = bias * 128 - 128 * sum of weights. The
// zero padding of the contract is the byte 128 here, so the correction holds
// at the borders too. For 8-bit outputs init also holds the rounding (+64)
// and the output offset (+128 << 7): the output byte is then
// clamp(acc >> 7, 0 or 128 with ReLU, 255).
//
// Packed weights: per output register r (kLanes output channels), tap t
// (3 ky + kx), input group g (4 channels): kLanes x 4 signed bytes, output
// channel major (VNNI); or, for plain AVX2, two halves of kLanes pairs of
// 16-bit weights (channels 0-1, then 2-3 of the group).
#pragma once

#include <cstdint>
#include <cstring>

namespace sim {

// One convolution layer over a padded input.
struct CnnConvJob {
    const uint8_t *in;   // padded input, sw pixels a row, readable slack after it
    int sw;              // padded width in pixels
    int cs_in;           // bytes a pixel (a multiple of 4)
    int oh, ow;          // output size
    const void *weights; // packed (above)
    const int32_t *init; // cs_out starting values (above)
    int cs_out;          // output channels, padded to a multiple of 16
    bool relu;
    uint8_t *out;   // oh x ow x cs_out requantised bytes (plus 128), or
    int32_t *out32; // oh x ow x cs_out accumulators (a wide layer)
};

// What the generic code needs to know of a variant.
struct CnnKernel {
    int lanes;        // output channels a register
    bool pairs16;     // weights as 16-bit pairs (AVX2) instead of bytes
    int slack_pixels; // pixels a kernel may read past the padded input's end
    void (*conv)(const CnnConvJob &job);
};

namespace {

inline uint32_t load32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// NR output registers of NP consecutive pixel positions. Positions run over the
// padded width (q = y * sw + x), so the input of position q + 1 is the next
// pixel; positions with x >= ow are computed and dropped. CS is the input's
// bytes a pixel when known at compile time (0: j.cs_in), so that the pixels'
// addresses are constant offsets. Every loop over registers and pixels is
// unrolled: the accumulators stay in registers.
template <class T, int NR, int NP, int CS> inline void conv_block(const CnnConvJob &j, int q0, int reg0)
{
    using V = typename T::V;
    constexpr int wb = T::kWeightBytes;
    const int cs = CS ? CS : j.cs_in;
    const int groups = cs / 4;
    const uint8_t *wbase = static_cast<const uint8_t *>(j.weights);
    const size_t wreg = size_t(9) * groups * wb; // from one register's weights to the next

    V acc[NP][NR];
#pragma GCC unroll 4
    for (int r = 0; r < NR; r++) {
        const V b = T::load_init(j.init + (reg0 + r) * T::kLanes);
#pragma GCC unroll 32
        for (int p = 0; p < NP; p++) acc[p][r] = b;
    }
    const uint8_t *in = j.in + size_t(q0) * cs;
    for (int t = 0; t < 9; t++) {
        const uint8_t *src = in + size_t((t / 3) * j.sw + t % 3) * cs;
        const uint8_t *w = wbase + (size_t(reg0) * 9 + t) * groups * wb;
        for (int g = 0; g < groups; g++, src += 4, w += wb) {
            typename T::W wr[NR];
#pragma GCC unroll 4
            for (int r = 0; r < NR; r++) wr[r] = T::load_weights(w + r * wreg);
#pragma GCC unroll 32
            for (int p = 0; p < NP; p++) {
                const typename T::A a = T::activation(load32(src + p * cs));
#pragma GCC unroll 4
                for (int r = 0; r < NR; r++) acc[p][r] = T::dot(acc[p][r], a, wr[r]);
            }
        }
    }

    int y = q0 / j.sw, x = q0 - y * j.sw;
#pragma GCC unroll 32
    for (int p = 0; p < NP; p++, x++) {
        if (x == j.sw) x = 0, y++;
        if (y < j.oh && x < j.ow) {
            const size_t at = (size_t(y) * j.ow + x) * j.cs_out + size_t(reg0) * T::kLanes;
#pragma GCC unroll 4
            for (int r = 0; r < NR; r++) {
                if (j.out32)
                    T::store_wide(j.out32 + at + r * T::kLanes, acc[p][r]);
                else
                    T::store_bytes(j.out + at + r * T::kLanes, acc[p][r], j.relu);
            }
        }
    }
}

// The whole layer: blocks of kRegs registers by kPixels positions, or, when
// the output registers do not pair up, one register by more positions.
template <class T, int CS> void conv_layer_cs(const CnnConvJob &j)
{
    const int regs = j.cs_out / T::kLanes;
    const int positions = (j.oh - 1) * j.sw + j.ow;
    if (regs % T::kRegs == 0) {
        for (int q = 0; q < positions; q += T::kPixels)
            for (int r = 0; r < regs; r += T::kRegs) conv_block<T, T::kRegs, T::kPixels, CS>(j, q, r);
    } else {
        constexpr int np = T::kPixels * T::kRegs;
        for (int q = 0; q < positions; q += np)
            for (int r = 0; r < regs; r++) conv_block<T, 1, np, CS>(j, q, r);
    }
}

// The input widths the shipped network has get their own code.
template <class T> void conv_layer(const CnnConvJob &j)
{
    switch (j.cs_in) {
    case 4: return conv_layer_cs<T, 4>(j);
    case 16: return conv_layer_cs<T, 16>(j);
    case 32: return conv_layer_cs<T, 32>(j);
    case 64: return conv_layer_cs<T, 64>(j);
    default: return conv_layer_cs<T, 0>(j);
    }
}

template <class T> constexpr CnnKernel kernel_of()
{
    return {T::kLanes, T::kWeightBytes == 8 * T::kLanes, T::kPixels * T::kRegs, &conv_layer<T>};
}

} // namespace
} // namespace sim
