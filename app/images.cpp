// Input buffers: the camera frame and the run's input source. The two test
// images are generated data (app/test_images.cpp).
#include "app/images.h"

int sample_mod = -1;
uint32_t input_c[IMAGE_SIZE_X * IMAGE_SIZE_Y];
