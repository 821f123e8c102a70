// Input buffers: the camera frame and the run's input source. The two test
// images are generated data (app/test_images.cpp).
#include "cnn/input.h"

int sample_mod = SAMPLE_TEST_START;
uint32_t input_c[IMAGE_SIZE_X * IMAGE_SIZE_Y];
