// The input images: the two test images in flash, the camera frame in RAM,
// and the input source of the current run.
#ifndef APP_IMAGES_H
#define APP_IMAGES_H

#include <stdint.h>

#define IMAGE_SIZE_X 128
#define IMAGE_SIZE_Y 128

#ifdef __cplusplus
extern "C" {
#endif

// -1 test mode before its first run, 0 / 1 test image, 2 camera.
extern int sample_mod;
extern const uint32_t input_0[IMAGE_SIZE_X * IMAGE_SIZE_Y];
extern const uint32_t input_1[IMAGE_SIZE_X * IMAGE_SIZE_Y];
extern uint32_t input_c[IMAGE_SIZE_X * IMAGE_SIZE_Y];

#ifdef __cplusplus
}
#endif

#endif
