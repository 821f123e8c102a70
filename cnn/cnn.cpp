#include "cnn/cnn.h"

#include "cnn/input.h"
#include "board/board.h"
#include "board/system.h"
#include "periph/gcr_regs.h"
#include "periph/sys.h"
#include "periph/tmr.h"

zeb_shared_t<uint32_t> cnn_time;
const uint8_t bias_0[2] = {0x0a, 0xf2};

int cnn_enable(uint32_t clock_source, uint32_t clock_divider)
{
    zeb_gcfr_regs_t *gcfr = ZEB_GCFR;
    gcfr->reg3 = 0xf; // all four quadrants held in reset
    gcfr->reg1 = 0xf; // memories on
    gcfr->reg0 = 0xf; // power on
    gcfr->reg2 = 0;   // isolation off
    gcfr->reg3 = 0;   // reset released

    ZEB_GCR->pclkdiv = (ZEB_GCR->pclkdiv & ~(ZEB_F_GCR_PCLKDIV_CNNCLKDIV | ZEB_F_GCR_PCLKDIV_CNNCLKSEL)) |
                       clock_source | clock_divider;
    ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_CNN);
    ZEB_NVIC_SetVector(CNN_IRQn, CNN_ISR);
    return CNN_OK;
}

// The boost pin only has to drive a logic high: VDDIO supply and the lowest
// drive strength are enough.
int cnn_boost_enable(zeb_gpio_regs_t *port, uint32_t pin)
{
    const zeb_gpio_cfg_t boost = {
        port, pin, ZEB_GPIO_FUNC_OUT, ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_VDDIO, ZEB_GPIO_DRVSTR_0};
    ZEB_GPIO_Config(&boost);
    ZEB_GPIO_OutSet(port, pin);
    return CNN_OK;
}

int cnn_init(void)
{
    *zeb_mmio(CNN_GLOBAL_CTRL) = 0;
    for (int q = 0; q < 4; q++) {
        *zeb_mmio(CNN_QUADRANT(q) + 0x000) = 0x00108008;
        *zeb_mmio(CNN_QUADRANT(q) + 0x004) = 0x0000040e;
        *zeb_mmio(CNN_QUADRANT(q) + 0x008) = 6; // last layer: 7 layers
    }
    return CNN_OK;
}

void cnn_load_weight_blob(const uint32_t *blob)
{
    uint32_t dest;
    while ((dest = *blob++) != 0) {
        // The byte write prepares the processor's kernel memory for the
        // packed words that follow.
        zeb_mmio_write8(dest | 1, 1);
        uint32_t len = *blob++;
        zeb_reg_t *out = zeb_mmio(dest);
        while (len-- > 0) *out++ = *blob++;
    }
}

int cnn_load_weights(void)
{
    cnn_load_weight_blob(kernels);
    return CNN_OK;
}

// Each bias byte goes into its own 32-bit word, zero-extended.
static void memcpy_8to32(uint32_t dst_addr, const uint8_t *src, unsigned n)
{
    zeb_reg_t *dst = zeb_mmio(dst_addr);
    while (n-- > 0) *dst++ = *src++;
}

int cnn_load_bias(void)
{
    memcpy_8to32(CNN_BIAS_MEM, bias_0, sizeof bias_0);
    return CNN_OK;
}

int cnn_start(void)
{
    cnn_time = 0;
    *zeb_mmio(CNN_QUADRANT_CTRL(0)) = 0x0018c808;
    *zeb_mmio(CNN_QUADRANT_CTRL(1)) = 0x0018c809;
    *zeb_mmio(CNN_QUADRANT_CTRL(2)) = 0x0018c809;
    *zeb_mmio(CNN_QUADRANT_CTRL(3)) = 0x0018c809;
    ZEB_TMR_SW_Start(CNN_INFERENCE_TIMER);
    CNN_START;
    SYS_START;
    *zeb_mmio(CNN_QUADRANT_CTRL(0)) = 0x0018c809; // quadrant 0 last: the run starts
    return CNN_OK;
}

void cnn_load_image(const uint32_t *image)
{
    zeb_reg_t *const status = zeb_mmio(CNN_FIFO_STAT);
    zeb_reg_t *const fifo = zeb_mmio(CNN_FIFO_DATA);
    for (int i = 0; i < CNN_IMAGE_WORDS; i++) {
        while (*status & 1) {}
        *fifo = image[i];
    }
}

// The run's input is the one the application chose in sample_mod
// (cnn/input.h): the call takes no argument.
void cnn_load_input(void)
{
    cnn_load_image(sample_mod == SAMPLE_TEST_1 ? input_1 : sample_mod == SAMPLE_CAMERA ? input_c : input_0);
}

void CNN_ISR(void)
{
    for (int q = 0; q < 4; q++) {
        zeb_reg_t *ctrl = zeb_mmio(CNN_QUADRANT_CTRL(q));
        *ctrl = *ctrl & 0xffffaffe;
    }
    CNN_COMPLETE;
    SYS_COMPLETE;
    cnn_time = ZEB_TMR_SW_Stop(CNN_INFERENCE_TIMER);
}

int cnn_unload(uint32_t *out_buf)
{
    out_buf[0] = *zeb_mmio(CNN_RESULT);
    out_buf[1] = *zeb_mmio(CNN_RESULT + 4);
    return CNN_OK;
}

int cnn_stop(void)
{
    zeb_reg_t *ctrl = zeb_mmio(CNN_QUADRANT_CTRL(0));
    *ctrl = *ctrl & ~1u;
    return CNN_OK;
}
