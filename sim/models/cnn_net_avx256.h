// Requantisation of 8 accumulators for the 256-bit variants
// (cnn_net_avxvnni.cpp, cnn_net_avx2.cpp; included with their flags).
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace sim {
namespace {

inline void store_bytes_256(uint8_t *p, __m256i acc, bool relu)
{
    // Shift, clamp below (ReLU: at 128), saturate to 16 bits and then to an
    // unsigned byte.
    const __m256i v = _mm256_max_epi32(_mm256_srai_epi32(acc, 7), _mm256_set1_epi32(relu ? 128 : 0));
    const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(w, w));
}

inline void store_wide_256(int32_t *p, __m256i acc) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), acc); }

inline __m256i load_256(const void *p) { return _mm256_loadu_si256(static_cast<const __m256i *>(p)); }

} // namespace
} // namespace sim
