// The CNN accelerator driver: power, weights, biases, register program, one
// inference at a time, and its timing.
#ifndef ZEB_CNN_H
#define ZEB_CNN_H

#include "periph/gpio.h"

#define CNN_OK 1
#define CNN_FAIL 0
#define CNN_NUM_OUTPUTS 2

// Accelerator memory map.
#define CNN_FIFO_CTRL 0x50000000u
#define CNN_FIFO_STAT 0x50000004u
#define CNN_FIFO_DATA 0x50000008u
#define CNN_GLOBAL_CTRL 0x50001000u
#define CNN_QUADRANT(q) (0x50100000u + (uint32_t)(q)*0x400000u)
#define CNN_QUADRANT_CTRL(q) (CNN_QUADRANT(q) + 0x000u)
#define CNN_BIAS_MEM 0x50108000u
#define CNN_RESULT 0x50401000u
#define CNN_FIFO_CTRL_VALUE 0x00001908u
#define CNN_IMAGE_WORDS 16384

// GCFR: accelerator power, memory, isolation and reset, bit q for quadrant q.
typedef struct {
    zeb_reg_t reg0; // 0x00 power enable
    zeb_reg_t reg1; // 0x04 memory enable
    zeb_reg_t reg2; // 0x08 isolation
    zeb_reg_t reg3; // 0x0C reset
} zeb_gcfr_regs_t;
ZEB_REG_AT(zeb_gcfr_regs_t, reg3, 0x0C);
#define ZEB_GCFR ZEB_REGS(zeb_gcfr_regs_t, ZEB_GCFR_BASE)
#define ZEB_F_GCFR_REG0_CNNX16_0_PWR_EN (1u << 0)
#define ZEB_F_GCFR_REG0_CNNX16_1_PWR_EN (1u << 1)
#define ZEB_F_GCFR_REG0_CNNX16_2_PWR_EN (1u << 2)
#define ZEB_F_GCFR_REG0_CNNX16_3_PWR_EN (1u << 3)
#define ZEB_F_GCFR_REG1_CNNX16_0_RAM_EN (1u << 0)
#define ZEB_F_GCFR_REG1_CNNX16_1_RAM_EN (1u << 1)
#define ZEB_F_GCFR_REG1_CNNX16_2_RAM_EN (1u << 2)
#define ZEB_F_GCFR_REG1_CNNX16_3_RAM_EN (1u << 3)
#define ZEB_F_GCFR_REG2_CNNX16_0_ISO (1u << 0)
#define ZEB_F_GCFR_REG2_CNNX16_1_ISO (1u << 1)
#define ZEB_F_GCFR_REG2_CNNX16_2_ISO (1u << 2)
#define ZEB_F_GCFR_REG2_CNNX16_3_ISO (1u << 3)
#define ZEB_F_GCFR_REG3_CNNX16_0_RST (1u << 0)
#define ZEB_F_GCFR_REG3_CNNX16_1_RST (1u << 1)
#define ZEB_F_GCFR_REG3_CNNX16_2_RST (1u << 2)
#define ZEB_F_GCFR_REG3_CNNX16_3_RST (1u << 3)

// LEDs around an inference.
#define CNN_START LED_On(1)
#define CNN_COMPLETE LED_Off(1)
#define SYS_START LED_On(0)
#define CNN_START1 LED_On(0)
#define SYS_COMPLETE LED_Off(0)
#define CNN_COMPLETE1 LED_Off(0)

#define CNN_INFERENCE_TIMER ZEB_TMR0

#ifdef __cplusplus
extern "C" {
#endif

// Microseconds of the last inference; 0 while one runs.
extern zeb_shared_t<uint32_t> cnn_time;
// The weight blob: records {destination, N, N words}, ended by a 0.
extern const uint32_t kernels[];
extern const uint8_t bias_0[2];

int cnn_enable(uint32_t clock_source, uint32_t clock_divider);
int cnn_boost_enable(zeb_gpio_regs_t *port, uint32_t pin);
int cnn_init(void);
int cnn_load_weights(void);
int cnn_load_bias(void);
int cnn_configure(void);
int cnn_start(void);
void cnn_load_input(void);
void CNN_ISR(void);
int cnn_unload(uint32_t *out_buf);
int cnn_stop(void);

// cnn_load_weights for another blob of the same format.
void cnn_load_weight_blob(const uint32_t *blob);
// cnn_load_input for any image of CNN_IMAGE_WORDS input words.
void cnn_load_image(const uint32_t *image);

#ifdef __cplusplus
}
#endif

#endif
