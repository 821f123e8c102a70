// The accelerator model's convolution with AVX2 alone: no byte dot product
// that is exact for unsigned x signed bytes (vpmaddubsw saturates), so the 4
// bytes of a pixel's group are widened to two 16-bit pairs and multiplied by
// 16-bit weights with vpmaddwd. 8 output channels a register, 2 registers by
// 4 pixels. Built with -mavx2; run only where the CPU has it (cnn_net.cpp).
#include "sim/models/cnn_net_avx256.h"
#include "sim/models/cnn_net_kernel.h"

namespace sim {
namespace {

struct Avx2 : Avx256 {
    struct A {
        __m256i c01, c23; // channels 0-1 and 2-3 of the group, 16 bits each, in every lane
    };
    struct W {
        __m256i c01, c23;
    };
    static constexpr int kRegs = 2, kPixels = 4, kWeightBytes = 64;

    static W load_weights(const uint8_t *p) { return {load_256(p), load_256(p + 32)}; }
    static A activation(uint32_t four)
    {
        // Byte shuffles that zero-extend bytes 0, 1 (and 2, 3) of each lane.
        const __m256i b = _mm256_set1_epi32(int(four));
        return {_mm256_shuffle_epi8(b, _mm256_set1_epi32(int(0x80018000u))),
                _mm256_shuffle_epi8(b, _mm256_set1_epi32(int(0x80038002u)))};
    }
    static V dot(V acc, const A &a, const W &w)
    {
        return _mm256_add_epi32(acc,
                                _mm256_add_epi32(_mm256_madd_epi16(a.c01, w.c01), _mm256_madd_epi16(a.c23, w.c23)));
    }
};

} // namespace

extern const CnnKernel cnn_kernel_avx2 = kernel_of<Avx2>();

} // namespace sim
