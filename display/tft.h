// SSD2119 TFT controller on SPI: the wiring handed over by board start-up.
#ifndef ZEB_TFT_H
#define ZEB_TFT_H

#include "periph/gpio.h"

typedef struct zeb_spi_regs zeb_spi_regs_t;
#define ZEB_SPI0 ZEB_REGS(zeb_spi_regs_t, ZEB_SPI0_BASE)
#define ZEB_SPI1 ZEB_REGS(zeb_spi_regs_t, ZEB_SPI1_BASE)

typedef struct {
    zeb_spi_regs_t *regs;
    zeb_gpio_cfg_t gpio;
    unsigned int freq;
    int ss_idx;
} zeb_tft_spi_config;

typedef struct {
    zeb_spi_regs_t *regs;
    zeb_gpio_cfg_t gpio;
    unsigned int freq;
    int ss_idx;
} zeb_ts_spi_config;

int ZEB_TFT_PreInit(zeb_tft_spi_config *spi_config, zeb_gpio_cfg_t *reset_ctrl, zeb_gpio_cfg_t *bl_ctrl);
int ZEB_TS_PreInit(zeb_ts_spi_config *spi_config, zeb_gpio_cfg_t *int_pin, zeb_gpio_cfg_t *busy_pin);

#endif
