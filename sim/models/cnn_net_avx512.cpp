// The accelerator model's convolution with AVX-512 VNNI: 16 output channels a
// register, 2 registers by 8 pixels in 16 accumulators, one vpdpbusd per 4
// input channels. Built with -mavx512f -mavx512vnni; run only where the CPU
// has both (cnn_net.cpp).
#include <immintrin.h>

#include "sim/models/cnn_net_kernel.h"

namespace sim {
namespace {

struct Avx512Vnni {
    using V = __m512i;
    using A = __m512i;
    using W = __m512i;
    static constexpr int kLanes = 16, kRegs = 2, kPixels = 8, kWeightBytes = 64;

    static V load_init(const int32_t *p) { return _mm512_loadu_si512(p); }
    static W load_weights(const uint8_t *p) { return _mm512_loadu_si512(p); }
    static A activation(uint32_t four) { return _mm512_set1_epi32(int(four)); }
    static V dot(V acc, A a, W w) { return _mm512_dpbusd_epi32(acc, a, w); }
    static void store_wide(int32_t *p, V acc) { _mm512_storeu_si512(p, acc); }
    static void store_bytes(uint8_t *p, V acc, bool relu)
    {
        // Shift, clamp below (ReLU: at 128), saturate to an unsigned byte.
        // (The zero-masked forms with every lane selected: GCC 12's plain ones
        // warn of their own undefined pass-through operand.)
        const V v =
            _mm512_maskz_max_epi32(0xFFFF, _mm512_maskz_srai_epi32(0xFFFF, acc, 7), _mm512_set1_epi32(relu ? 128 : 0));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm512_maskz_cvtusepi32_epi8(0xFFFF, v));
    }
};

} // namespace

extern const CnnKernel cnn_kernel_avx512_vnni = kernel_of<Avx512Vnni>();

} // namespace sim
