// What the two 256-bit variants share: 8 output channels a register, its
// loads and stores (cnn_net_avxvnni.cpp, cnn_net_avx2.cpp; included with
// their flags).
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace sim {
namespace {

inline __m256i load_256(const void *p) { return _mm256_loadu_si256(static_cast<const __m256i *>(p)); }

struct Avx256 {
    using V = __m256i;
    static constexpr int kLanes = 8;

    static V load_init(const int32_t *p) { return load_256(p); }
    static void store_wide(int32_t *p, V acc) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), acc); }
    static void store_bytes(uint8_t *p, V acc, bool relu)
    {
        // Shift, clamp below (ReLU: at 128), saturate to 16 bits and then to
        // an unsigned byte.
        const V v = _mm256_max_epi32(_mm256_srai_epi32(acc, 7), _mm256_set1_epi32(relu ? 128 : 0));
        const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(w, w));
    }
};

} // namespace
} // namespace sim
