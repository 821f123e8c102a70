// The classifier application's shared state and its report.
#ifndef APP_APP_H
#define APP_APP_H

#include <stdint.h>

#include "periph/zeb_types.h"

#define TFT_BUFF_SIZE 30
#define CAMERA_FREQ 5000000

#ifdef __cplusplus
extern "C" {
#endif

extern const char classes[2][10];
extern int prag;
extern int font_1;
extern int font_2;
extern int image_bitmap_1;
extern int image_bitmap_2;
extern int32_t ml_data[2];
extern q15_t ml_softmax[2];

// Draws `length` characters of `str` at (x, y) in font `font`.
void TFT_Print(char *str, int x, int y, int font, int length);
// The console and screen report of the last run; `buff` is main's text buffer.
void report_result(char *buff);

#ifdef __cplusplus
}
#endif

#endif
