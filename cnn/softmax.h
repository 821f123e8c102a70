// Softmax of the accelerator's raw outputs (Q17.14, one unit = 16384) into
// Q15 probabilities, with powers of two in place of the exponential.
#ifndef ZEB_SOFTMAX_H
#define ZEB_SOFTMAX_H

#include <stdint.h>

#include "periph/zeb_types.h"

// Reads dim_vec inputs from vec_in and writes dim_vec outputs to p_out (the two
// must not overlap). Each output is 32768 * 2^-k_i / sum_j 2^-k_j, clamped to
// 32767, where k is an input's distance below the largest input in whole units
// (rounded to nearest, an exact half to the smaller distance); inputs 16 or
// more units below the largest get 0. dim_vec 0 writes nothing; dim_vec must
// not exceed 32767.
void softmax_q17p14_q15(const q31_t *vec_in, const uint16_t dim_vec, q15_t *p_out);

#endif
