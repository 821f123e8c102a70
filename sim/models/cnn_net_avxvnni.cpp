// The accelerator model's convolution with AVX-VNNI (the VEX-encoded 256-bit
// vpdpbusd): 8 output channels a register, 2 registers by 6 pixels in 12
// accumulators. Built with -mavx2 -mavxvnni; run only where the CPU has both
// (cnn_net.cpp).
#include "sim/models/cnn_net_avx256.h"
#include "sim/models/cnn_net_kernel.h"

namespace sim {
namespace {

struct AvxVnni : Avx256 {
    using A = __m256i;
    using W = __m256i;
    static constexpr int kRegs = 2, kPixels = 6, kWeightBytes = 32;

    static W load_weights(const uint8_t *p) { return load_256(p); }
    static A activation(uint32_t four) { return _mm256_set1_epi32(int(four)); }
    static V dot(V acc, A a, W w) { return _mm256_dpbusd_avx_epi32(acc, a, w); }
};

} // namespace

extern const CnnKernel cnn_kernel_avx_vnni = kernel_of<AvxVnni>();

} // namespace sim
