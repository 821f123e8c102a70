// Input buffers. The two test images are still blank (mid-grey) until the
// photographs are converted into the firmware.
#include "app/images.h"

int sample_mod = -1;
const uint32_t input_0[IMAGE_SIZE_X * IMAGE_SIZE_Y] = {};
const uint32_t input_1[IMAGE_SIZE_X * IMAGE_SIZE_Y] = {};
uint32_t input_c[IMAGE_SIZE_X * IMAGE_SIZE_Y];
