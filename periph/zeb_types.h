// Types shared by the application, the display and the accelerator code.
#ifndef ZEB_TYPES_H
#define ZEB_TYPES_H

#include <stdint.h>

typedef int32_t q31_t; // accelerator outputs, Q17.14
typedef int16_t q15_t; // probabilities, Q15

// A screen rectangle in pixels.
typedef struct {
    uint16_t x;
    uint16_t y;
    uint16_t w;
    uint16_t h;
} area_t;

// A text to print; no terminator needed.
typedef struct {
    const char *data;
    int32_t len;
} text_t;

#endif
