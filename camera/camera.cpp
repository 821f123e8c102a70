// Camera capture framework. The sensor is reached only through its operations
// table; the framework owns the capture buffer, the transfer mode and the two
// interrupt handlers that move pixel data.
//
// Streaming mode keeps two line buffers back to back in one heap block. The
// DMA fills one while the main loop works on the other; a completed line is
// handed over through `stream_buffer_ptr`, a one-slot mailbox that only the
// DMA interrupt fills (when it is empty) and only the main loop empties.
#include "camera/camera.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "board/board.h"
#include "board/system.h"
#include "camera/ov7692_regs.h"
#include "camera/sccb.h"
#include "periph/dma.h"
#include "periph/gpio.h"
#include "periph/pcif.h"
#include "periph/pt.h"

static camera_t camera;
static uint8_t *rx_data = NULL;
// What the two handlers share with the main loop goes through the core
// layer's shared words.
static zeb_shared_t<uint32_t> rx_data_index = 0;
static zeb_shared_t<uint32_t> g_is_img_rcv = 0;
static int g_total_img_size = 0;
static int g_framesize_width = 64;
static int g_framesize_height = 64;
static int g_stream_buffer_size = 64;
static fifomode_t g_fifo_mode = FIFO_THREE_BYTE;
static dmamode_t g_dma_mode = NO_DMA;
static int g_dma_channel = 0;
static stream_stat_t statistic;
static zeb_shared_t<uint32_t> current_stream_buffer = 0;
static zeb_shared_t<uint8_t *> stream_buffer_ptr = NULL;

static zeb_dma_ch_regs_t *dma_ch(void) { return &ZEB_DMA->ch[g_dma_channel]; }

int camera_init(uint32_t freq)
{
    Camera_Power(POWER_ON);

    ZEB_PT_Init(ZEB_PT_CLK_DIV1);

    // Start-up clock: the alternating pattern at twice the frequency is a
    // clock of `freq` on P0.18. The repetition count passes through the
    // 16-bit loop field: at 5 MHz 93,750 repetitions (300 ms) become 28,214
    // (about 90 ms), still far more clock than the sensor needs before its
    // first register access.
    zeb_pt_cfg_t burst;
    burst.channel = 0;
    burst.bps = 2 * freq;
    burst.pattern = 0x55555555;
    burst.ptLength = ZEB_V_PT_RATE_LENGTH_MODE_32_BIT;
    burst.loop = (uint16_t)(((freq / 1000) * CAMERA_STARTUP_DELAY + 15) / 16);
    burst.loopDelay = 0;
    ZEB_PT_Config(&burst);
    ZEB_PT_Start(1);

    ZEB_GPIO_SetVSSEL(gpio_cfg_pt0.port, ZEB_GPIO_VSSEL_VDDIOH, gpio_cfg_pt0.mask);

    while (ZEB_PT_IsActive(1)) {}

    ZEB_PT_SqrWaveConfig(0, freq);
    ZEB_PT_Start(1);

    sccb_init();
    sensor_register(&camera);

    int ret = camera.init();
    if (ret != 0) return ret;

    // All three are made, in this order, whatever the first ones return.
    ret = camera.reset();
    ret |= camera.set_hmirror(1);
    ret |= camera.set_vflip(1);
    if (ret != 0) return ret;

    ZEB_PCIF_Init(CAMERA_DATA_BIT_WIDTH);
    ZEB_GPIO_SetVSSEL(gpio_cfg_pcif_vsync.port, ZEB_GPIO_VSSEL_VDDIOH, gpio_cfg_pcif_vsync.mask);
    ZEB_GPIO_SetVSSEL(gpio_cfg_pcif_hsync.port, ZEB_GPIO_VSSEL_VDDIOH, gpio_cfg_pcif_hsync.mask);
    ZEB_GPIO_SetVSSEL(gpio_cfg_pcif_P0_BITS_0_7.port, ZEB_GPIO_VSSEL_VDDIOH, gpio_cfg_pcif_P0_BITS_0_7.mask);
    ZEB_GPIO_SetVSSEL(gpio_cfg_pcif_xclk.port, ZEB_GPIO_VSSEL_VDDIOH, gpio_cfg_pcif_xclk.mask);

    ZEB_PCIF_SetDataWidth(ZEB_PCIF_DATAWIDTH_8_BIT);
    ZEB_PCIF_SetTimingSel(ZEB_PCIF_TIMINGSEL_HSYNC_and_VSYNC);
    ZEB_PCIF_SetThreshold(FIFO_THRES_HOLD);
    ZEB_PCIF->ctrl |= ZEB_F_CAMERAIF_CTRL_PCIF_SYS;

    ZEB_PCIF_EnableInt(ZEB_F_CAMERAIF_INT_EN_IMG_DONE);
    ZEB_NVIC_SetVector(PCIF_IRQn, camera_irq_handler);
    return 0;
}

int camera_setup(int xres, int yres, pixformat_t pixformat, fifomode_t fifo_mode, dmamode_t dma_mode, int dma_channel)
{
    g_fifo_mode = fifo_mode;
    if (fifo_mode == FIFO_THREE_BYTE) {
        ZEB_PCIF->ctrl |= ZEB_F_CAMERAIF_CTRL_THREE_CH_EN;
        g_dma_mode = dma_mode;
        if (pixformat == PIXFORMAT_RGB888) ZEB_PCIF_SetDataWidth(ZEB_PCIF_DATAWIDTH_12_BIT);
    } else if (fifo_mode == FIFO_FOUR_BYTE) {
        ZEB_PCIF->ctrl &= ~ZEB_F_CAMERAIF_CTRL_THREE_CH_EN;
        if (pixformat == PIXFORMAT_RGB888) return STATUS_ERROR;
        g_dma_mode = dma_mode;
    } else {
        return STATUS_ERROR;
    }

    int bytes_per_pixel;
    if (fifo_mode == FIFO_THREE_BYTE && pixformat == PIXFORMAT_RGB888)
        bytes_per_pixel = dma_mode == NO_DMA ? 3 : 4;
    else if (pixformat == PIXFORMAT_BAYER)
        bytes_per_pixel = 1;
    else
        bytes_per_pixel = 2;

    g_framesize_width = xres;
    g_framesize_height = yres;
    g_total_img_size = xres * yres * bytes_per_pixel;

    if (rx_data != NULL) {
        free(rx_data);
        rx_data = NULL;
    }

    if (dma_mode == STREAMING_DMA) {
        g_stream_buffer_size = xres * bytes_per_pixel;
        statistic.overflow_count = 0;
        rx_data = (uint8_t *)malloc(2 * (size_t)g_stream_buffer_size);
        ZEB_DMA_SetCallback(dma_channel, stream_callback);
        if (dma_channel >= 0 && dma_channel <= 3) {
            ZEB_NVIC_SetVector((IRQn_Type)(DMA0_IRQn + dma_channel), stream_irq_handler);
        } else {
            puts("DMA channel not supported!");
            zeb_halt();
        }
        if (rx_data == NULL) return STATUS_ERROR_ALLOCATING;
        memset(rx_data, 0xFF, 2 * (size_t)g_stream_buffer_size);
    } else {
        rx_data = (uint8_t *)malloc((size_t)g_total_img_size);
        if (rx_data == NULL) return STATUS_ERROR_ALLOCATING;
        memset(rx_data, 0xFF, (size_t)g_total_img_size);
    }

    int ret;
    if (dma_mode == USE_DMA || dma_mode == STREAMING_DMA) {
        g_dma_channel = dma_channel;
        setup_dma();
        ZEB_PCIF->ctrl =
            (ZEB_PCIF->ctrl & ~ZEB_F_CAMERAIF_CTRL_RX_DMA_THRSH) | (1u << ZEB_F_CAMERAIF_CTRL_RX_DMA_THRSH_POS);
        ZEB_PCIF->ctrl |= ZEB_F_CAMERAIF_CTRL_RX_DMA;
        ZEB_PCIF_DisableInt(ZEB_F_CAMERAIF_INT_EN_FIFO_THRESH);
        ret = STATUS_OK;
    } else {
        ret = camera.write_reg(CLKRC, 4);
        ZEB_PCIF->ctrl &= ~ZEB_F_CAMERAIF_CTRL_RX_DMA;
        ZEB_PCIF_EnableInt(ZEB_F_CAMERAIF_INT_EN_FIFO_THRESH);
    }

    camera.set_pixformat(pixformat);
    camera.set_framesize(g_framesize_width, g_framesize_height);
    return ret;
}

void setup_dma(void)
{
    zeb_dma_ch_regs_t *ch = dma_ch();
    ch->status = ZEB_F_DMA_STATUS_CTZ_IF;
    ch->dst = zeb_bus_addr(rx_data);
    if (g_dma_mode == STREAMING_DMA) {
        ch->cnt = (uint32_t)g_stream_buffer_size;
        // The first line goes into buffer 1.
        current_stream_buffer = 1;
        ch->dst = zeb_bus_addr(rx_data + g_stream_buffer_size);
        stream_buffer_ptr = NULL;
        statistic.dma_transfer_count = 0;
    } else {
        ch->cnt = (uint32_t)g_total_img_size;
    }
    // Enabled, no reload, high priority, request 0x0D (the camera interface's
    // receive FIFO), word to word with the destination incrementing, bursts
    // of 4, interrupt at count-to-zero.
    ch->ctrl = ZEB_F_DMA_CTRL_EN | ZEB_S_DMA_CTRL_PRI_HIGH | (0x0Du << ZEB_F_DMA_CTRL_REQUEST_POS) |
               ZEB_S_DMA_CTRL_SRCWD_WORD | ZEB_S_DMA_CTRL_DSTWD_WORD | ZEB_F_DMA_CTRL_DSTINC |
               (3u << ZEB_F_DMA_CTRL_BURST_SIZE_POS) | ZEB_F_DMA_CTRL_CTZ_IE;
    ZEB_DMA->inten |= 1u << g_dma_channel;
}

void stream_callback(int a, int b)
{
    (void)a;
    (void)b;
    zeb_dma_ch_regs_t *ch = dma_ch();
    if (!(ch->status & ZEB_F_DMA_STATUS_CTZ_IF)) return;
    ch->status = ZEB_F_DMA_STATUS_CTZ_IF;

    uint8_t *const buffer0 = rx_data;
    uint8_t *const buffer1 = rx_data + g_stream_buffer_size;
    if (current_stream_buffer == 1) {
        ch->dst = zeb_bus_addr(buffer0);
        if (stream_buffer_ptr != NULL)
            statistic.overflow_count = statistic.overflow_count + 1;
        else
            stream_buffer_ptr = buffer1;
    } else {
        ch->dst = zeb_bus_addr(buffer1);
        if (stream_buffer_ptr != NULL)
            statistic.overflow_count = statistic.overflow_count + 1;
        else
            stream_buffer_ptr = buffer0;
    }
    current_stream_buffer = current_stream_buffer ^ 1;
    ch->cnt = (uint32_t)g_stream_buffer_size;
    // The controller cleared EN at count-to-zero: adding 1 enables the
    // channel again with every other setting kept.
    ch->ctrl = ch->ctrl + 1;
    statistic.dma_transfer_count = statistic.dma_transfer_count + 1;
}

void stream_irq_handler(void) { ZEB_DMA_Handler(); }

// Store one FIFO word at rx_data_index (three or four bytes) and move on by
// one step while a whole further step fits. Bytes that would fall beyond the
// frame are dropped: with a 3-byte step and a 1- or 2-byte pixel format the
// frame size need not be a multiple of the step.
static void store_word(uint32_t word, uint32_t step_size)
{
    const uint32_t total = (uint32_t)g_total_img_size;
    const uint32_t idx = rx_data_index;
    for (uint32_t k = 0; k < step_size; k++)
        if (idx + k < total) rx_data[idx + k] = (uint8_t)(word >> (8 * k));
    if (idx + step_size < total) rx_data_index = idx + step_size;
}

void camera_irq_handler(void)
{
    zeb_cameraif_regs_t *pcif = ZEB_PCIF;
    const uint32_t fl = pcif->int_fl;

    if (g_dma_mode != NO_DMA) {
        if (fl & ZEB_F_CAMERAIF_INT_FL_IMG_DONE) {
            // Whatever the DMA did not take is dropped.
            while (pcif->int_fl & ZEB_F_CAMERAIF_INT_FL_FIFO_NOT_EMPTY) {
                (void)(uint32_t)pcif->fifo_data;
                pcif->int_fl = ZEB_F_CAMERAIF_INT_FL_FIFO_NOT_EMPTY;
            }
            rx_data_index = (uint32_t)g_total_img_size;
            g_is_img_rcv = 1;
        }
    } else {
        const uint32_t step_size = g_fifo_mode == FIFO_FOUR_BYTE ? 4 : 3;
        if (fl & ZEB_F_CAMERAIF_INT_FL_FIFO_THRESH) {
            for (int i = 0; i < FIFO_THRES_HOLD; i++) store_word(pcif->fifo_data, step_size);
        }
        if (fl & ZEB_F_CAMERAIF_INT_FL_IMG_DONE) {
            while (pcif->int_fl & ZEB_F_CAMERAIF_INT_FL_FIFO_NOT_EMPTY) {
                const uint32_t word = pcif->fifo_data;
                pcif->int_fl = ZEB_F_CAMERAIF_INT_FL_FIFO_NOT_EMPTY;
                store_word(word, step_size);
            }
            g_is_img_rcv = 1;
        }
    }
    pcif->int_fl = fl;
}

int camera_write_reg(uint8_t reg_addr, uint8_t reg_data) { return camera.write_reg(reg_addr, reg_data); }

int camera_start_capture_image(void)
{
    if (g_dma_mode == USE_DMA || g_dma_mode == STREAMING_DMA) setup_dma();
    g_is_img_rcv = 0;
    rx_data_index = 0;
    ZEB_PCIF->int_fl = (uint32_t)ZEB_PCIF->int_fl;
    ZEB_PCIF_Start(ZEB_PCIF_READMODE_SINGLE_MODE);
    return 0;
}

int camera_is_image_rcv(void) { return g_is_img_rcv ? 1 : 0; }

void camera_get_image(uint8_t **img, uint32_t *imgLen, uint32_t *w, uint32_t *h)
{
    ZEB_PCIF->int_fl = (uint32_t)ZEB_PCIF->int_fl;
    *img = rx_data;
    *imgLen = (uint32_t)g_total_img_size;
    *w = (uint32_t)g_framesize_width;
    *h = (uint32_t)g_framesize_height;
}

uint8_t *get_camera_stream_buffer(void) { return stream_buffer_ptr; }

void release_camera_stream_buffer(void) { stream_buffer_ptr = NULL; }

// The counters are written by the DMA interrupt; callers read them afresh.
stream_stat_t *get_camera_stream_statistic(void) { return &statistic; }
