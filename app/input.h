// Input preparation and preview: the test image of the run, or a camera
// frame converted line by line while it streams in.
#ifndef APP_INPUT_H
#define APP_INPUT_H

#include <stdint.h>

#include "cnn/input.h"

#define TFT_X_START 100
#define TFT_Y_START 50

#ifdef __cplusplus
extern "C" {
#endif

// One preview line: 128 RGB565 pixels, high byte first, the row's last pixel first.
extern uint8_t data565[256];

void display_sampledata(void);
void capture_process_camera(void);

#ifdef __cplusplus
}
#endif

#endif
