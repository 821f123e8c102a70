// Fixed-point softmax: every input's weight is 2^-k, k its distance below the
// largest input rounded to whole units, in integer arithmetic only.
//
// base lies 16 units (0x40000) below the largest input; only inputs above it
// take part. The largest input weighs 1 << 16, so sum is at least 65536 and
// output_base = 2^32 / sum at most 65536. With at most 32767 inputs sum stays
// below 2^31.
//
// base is kept in 64 bits. For a largest input of -2^31 + 0x40000 or more this
// changes nothing: base then fits in 32 bits, and every difference taken
// against it (x - base for an input above base, base + 8191 - x) lies well
// inside the 32-bit range. Below that level a 32-bit base would wrap around to
// a large positive value, no input would pass the test against it, and the
// division would be by 0. In 64 bits the comparisons and differences stay
// exact, so the outputs there are the same as for the same inputs moved to any
// other level: they depend only on the differences between the inputs, and
// the largest input always takes part.
#include "cnn/softmax.h"

void softmax_q17p14_q15(const q31_t *vec_in, const uint16_t dim_vec, q15_t *p_out)
{
    if (dim_vec == 0) {
        return;
    }

    q31_t max = INT32_MIN;
    for (int16_t i = 0; i < dim_vec; i++) {
        if (vec_in[i] > max) {
            max = vec_in[i];
        }
    }

    const int64_t base = (int64_t)max - 0x40000;

    // Weights: x - base is 1 .. 0x40000, rounded to whole units it is 0 .. 16.
    int32_t sum = 0;
    for (int16_t i = 0; i < dim_vec; i++) {
        if ((int64_t)vec_in[i] > base) {
            const int32_t above = (int32_t)((int64_t)vec_in[i] - base);
            const uint8_t shift = (uint8_t)((above + 0x2000) >> 14);
            sum += (int32_t)1 << shift;
        }
    }

    // sum >= 65536, so the quotient is at most 65536.
    const int32_t output_base = (int32_t)(INT64_C(0x100000000) / (int64_t)sum);

    for (int16_t i = 0; i < dim_vec; i++) {
        if ((int64_t)vec_in[i] > base) {
            // base + 8191 - x is 8191 - 0x40000 .. 8190; the flooring shift
            // gives -16 .. 0, so shift is 1 .. 17.
            const int32_t below = (int32_t)(base + 8191 - (int64_t)vec_in[i]);
            const uint8_t shift = (uint8_t)(17 + (below >> 14));
            const int32_t out = output_base >> shift;
            p_out[i] = (q15_t)(out >= 0x7fff ? 0x7fff : out);
        } else {
            p_out[i] = 0;
        }
    }
}
