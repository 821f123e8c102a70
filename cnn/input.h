// The accelerator's input: the two test images in flash, the camera frame in
// RAM, and the source of the current run. The application defines them and
// chooses the source; cnn_load_input (which takes no argument) streams the
// image the source names, so the driver finds the choice here.
#ifndef CNN_INPUT_H
#define CNN_INPUT_H

#include <stdint.h>

#define IMAGE_SIZE_X 128
#define IMAGE_SIZE_Y 128

#ifdef __cplusplus
extern "C" {
#endif

// The values of sample_mod.
enum {
    SAMPLE_TEST_START = -1, // test mode, before its first run
    SAMPLE_TEST_0 = 0,      // test image 0 (input_0)
    SAMPLE_TEST_1 = 1,      // test image 1 (input_1)
    SAMPLE_CAMERA = 2,      // camera mode (input_c)
};

extern int sample_mod;
extern const uint32_t input_0[IMAGE_SIZE_X * IMAGE_SIZE_Y];
extern const uint32_t input_1[IMAGE_SIZE_X * IMAGE_SIZE_Y];
extern uint32_t input_c[IMAGE_SIZE_X * IMAGE_SIZE_Y];

#ifdef __cplusplus
}
#endif

#endif
