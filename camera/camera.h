// Camera capture framework: the OV7692 sensor, the camera interface, the DMA
// controller and the pulse-train clock turned into a frame source. Frames
// arrive whole (FIFO interrupt or DMA) or line by line through two line
// buffers (streaming DMA), handed to the main loop through a one-slot mailbox.
#ifndef CAMERA_CAMERA_H
#define CAMERA_CAMERA_H

#include <stdint.h>

#include "periph/zeb_core.h"

#define STATUS_OK 0
#define STATUS_ERROR -1
#define STATUS_ERROR_ALLOCATING -10

#define CAMERA_STARTUP_DELAY 300 // ms of clock before the sensor is addressed
#define FIFO_THRES_HOLD 4        // FIFO words per threshold interrupt (NO_DMA)
#define CAMERA_DATA_BIT_WIDTH ZEB_PCIF_GPIO_DATAWIDTH_8_BIT

typedef enum : uint8_t {
    PIXFORMAT_INVALID = 0,
    PIXFORMAT_GRAYSCALE = 1,
    PIXFORMAT_RGB444 = 2,
    PIXFORMAT_RGB565 = 3,
    PIXFORMAT_RGB888 = 4,
    PIXFORMAT_YUV422 = 5,
    PIXFORMAT_BAYER = 6,
} pixformat_t;

typedef enum : uint8_t {
    FIFO_THREE_BYTE = 0,
    FIFO_FOUR_BYTE = 1,
} fifomode_t;

typedef enum : uint8_t {
    NO_DMA = 0,
    USE_DMA = 1,
    STREAMING_DMA = 2,
} dmamode_t;

typedef enum : uint8_t {
    GAINCEILING_2X = 0,
    GAINCEILING_4X = 1,
    GAINCEILING_8X = 2,
    GAINCEILING_16X = 3,
    GAINCEILING_32X = 4,
    GAINCEILING_64X = 5,
    GAINCEILING_128X = 6,
} gainceiling_t;

// Written by the DMA interrupt, read by the main loop.
typedef struct {
    zeb_shared_t<uint32_t> dma_transfer_count; // line transfers completed since the last setup_dma
    zeb_shared_t<uint32_t> overflow_count;     // lines not handed over because the previous one was held
} stream_stat_t;

// The sensor's operations; each returns 0 for success.
typedef struct _camera {
    int (*init)(void);
    int (*get_slave_address)(void);
    int (*get_product_id)(int *id);
    int (*get_manufacture_id)(int *id);
    int (*dump_registers)(void);
    int (*reset)(void);
    int (*sleep)(int enable);
    int (*read_reg)(uint8_t reg_addr, uint8_t *reg_data);
    int (*write_reg)(uint8_t reg_addr, uint8_t reg_data);
    int (*set_pixformat)(pixformat_t pixformat);
    int (*get_pixformat)(pixformat_t *pixformat);
    int (*set_framesize)(int width, int height);
    int (*set_windowing)(int width, int height, int hsize, int vsize);
    int (*set_contrast)(int level);
    int (*set_brightness)(int level);
    int (*set_saturation)(int level);
    int (*set_gainceiling)(gainceiling_t gainceiling);
    int (*set_colorbar)(int enable);
    int (*set_hmirror)(int enable);
    int (*set_vflip)(int enable);
    int (*set_negateimage)(int enable);
    int (*get_luminance)(int *lum);
} camera_t;

// Fills every operation of the table with the sensor driver's; returns 0.
int sensor_register(camera_t *camera);

int camera_init(uint32_t freq);
int camera_setup(int xres, int yres, pixformat_t pixformat, fifomode_t fifo_mode, dmamode_t dma_mode, int dma_channel);
int camera_write_reg(uint8_t reg_addr, uint8_t reg_data);
int camera_start_capture_image(void);
int camera_is_image_rcv(void);
void camera_get_image(uint8_t **img, uint32_t *imgLen, uint32_t *w, uint32_t *h);
uint8_t *get_camera_stream_buffer(void);
void release_camera_stream_buffer(void);
stream_stat_t *get_camera_stream_statistic(void);

// Interrupt entry points and internal steps.
void camera_irq_handler(void);
void stream_irq_handler(void);
void stream_callback(int a, int b);
void setup_dma(void);

#endif
