// Input preparation. A pixel becomes one accelerator input word,
// ((blue << 16) | (green << 8) | red) XOR 0x00808080 (each byte turned into a
// signed intensity - 128), and one RGB565 preview pixel. Preview lines hold
// the row's pixels in reverse order: the display shows a line's last buffer
// pixel in the leftmost column, so pixel 0 lands at x 100.
#include "app/input.h"

#include <stdio.h>

#include "cnn/input.h"
#include "camera/camera.h"
#include "display/tft.h"
#include "periph/zeb_core.h"

uint8_t data565[256];

static inline uint16_t rgb565(uint32_t r, uint32_t g, uint32_t b)
{
    return (uint16_t)((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// Pixel k of an n-pixel row goes to bytes 2 (n - 1 - k) (high) and
// 2 (n - 1 - k) + 1 (low): the line's first n pixels, reversed (for 128
// pixels, bytes 254 - 2k and 255 - 2k).
static inline void put_preview(unsigned k, unsigned n, uint16_t v)
{
    data565[2 * (n - 1 - k)] = (uint8_t)(v >> 8);
    data565[2 * (n - 1 - k) + 1] = (uint8_t)v;
}

void display_sampledata(void)
{
    for (int row = 0; row < IMAGE_SIZE_Y; row++) {
        const uint32_t *src = sample_mod == SAMPLE_TEST_0 ? input_0 : input_1;
        for (unsigned k = 0; k < IMAGE_SIZE_X; k++) {
            const uint32_t w = src[row * IMAGE_SIZE_X + k] ^ 0x00808080u;
            put_preview(k, IMAGE_SIZE_X, rgb565(w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF));
        }
        ZEB_TFT_ShowImageCameraRGB565(TFT_X_START, TFT_Y_START + row, data565, IMAGE_SIZE_X, 1);
    }
}

// A frame of another size than 128 x 128 is kept inside the buffers: at most
// 128 pixels of a row are converted and previewed (the size of `data565`),
// and words beyond the 16,384 of `input_c` are dropped.
void capture_process_camera(void)
{
    uint8_t *raw;
    uint32_t imgLen, w, h;

    camera_start_capture_image();
    camera_get_image(&raw, &imgLen, &w, &h);
    printf("W:%d H:%d L:%d \n", (int)w, (int)h, (int)imgLen);

    const uint32_t n = w < IMAGE_SIZE_X ? w : IMAGE_SIZE_X;
    const uint32_t capacity = IMAGE_SIZE_X * IMAGE_SIZE_Y;
    uint32_t cnt = 0;
    for (uint32_t row = 0; row < h; row++) {
        // The end of the frame is read before the mailbox: the last line is
        // handed over before the frame ends, so a frame seen complete with
        // the mailbox still empty has no line left. (Read the other way
        // round, both interrupts can come between the two reads, and the
        // frame's last line would be left in the mailbox.)
        uint8_t *line;
        int complete;
        for (;;) {
            complete = camera_is_image_rcv(), line = get_camera_stream_buffer();
            if (line != NULL) break;
            if (complete) goto frame_end;
            zeb_poll_hint();
        }

        for (uint32_t j = 0; j < n; j++) {
            const uint32_t r = line[4 * j], g = line[4 * j + 1], b = line[4 * j + 2];
            if (cnt + j < capacity) input_c[cnt + j] = ((b << 16) | (g << 8) | r) ^ 0x00808080u;
            put_preview(j, n, rgb565(r, g, b));
        }
        cnt += w;

        ZEB_TFT_ShowImageCameraRGB565(TFT_X_START, TFT_Y_START + (int)row, data565, (int)n, 1);
        release_camera_stream_buffer();
    }

frame_end:
    const uint32_t overflow = get_camera_stream_statistic()->overflow_count;
    if (overflow != 0) {
        printf("OVERFLOW DISP = %d\n", (int)overflow);
        zeb_halt();
    }
}
