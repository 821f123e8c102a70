// TFT driver state: the SPI port, slave select, clock and pins of the display
// controller, and the touch controller's lines. Board start-up hands the
// wiring over as records on its stack, so everything is copied.
#include "display/tft.h"

static zeb_spi_regs_t *spi;
static int ssel;
static unsigned int tft_spi_freq;
static zeb_gpio_cfg_t g_spi_gpio;
static zeb_gpio_cfg_t reset_pin;
static zeb_gpio_cfg_t blen_pin;
static zeb_gpio_cfg_t int_gpio;
static zeb_gpio_cfg_t busy_gpio;

int ZEB_TFT_PreInit(zeb_tft_spi_config *spi_config, zeb_gpio_cfg_t *reset_ctrl, zeb_gpio_cfg_t *bl_ctrl)
{
    if (!spi_config) return E_NULL_PTR;
    spi = spi_config->regs;
    ssel = spi_config->ss_idx;
    tft_spi_freq = spi_config->freq;
    g_spi_gpio = spi_config->gpio;
    if (reset_ctrl) reset_pin = *reset_ctrl;
    else reset_pin.port = nullptr;
    if (bl_ctrl) blen_pin = *bl_ctrl;
    else blen_pin.port = nullptr;
    return E_NO_ERROR;
}

int ZEB_TS_PreInit(zeb_ts_spi_config *spi_config, zeb_gpio_cfg_t *int_pin, zeb_gpio_cfg_t *busy_pin)
{
    if (!spi_config || !int_pin) return E_NULL_PTR;
    int_gpio = *int_pin;
    if (busy_pin) busy_gpio = *busy_pin;
    else busy_gpio.port = nullptr;
    return E_NO_ERROR;
}
