// SPI device layer: instance checks, reset, clock gate and pins of the two ports, and the
// port's input clock; the registers are programmed by the revision A1 layer.
#include "periph/spi.h"

#include "board/system.h"
#include "periph/gcr_regs.h"
#include "periph/gpio.h"
#include "periph/sys.h"
#include "periph/zeb_assert.h"

int ZEB_SPI_GET_IDX(zeb_spi_regs_t *spi)
{
    if (spi == ZEB_SPI1) return 0;
    if (spi == ZEB_SPI0) return 1;
    return -1;
}

namespace {

// Pins of one port on GPIO port 0. SPI1 brings out no second or third slave select.
struct spi_pin_map {
    uint32_t clock, ss0, miso, mosi, sdio2, sdio3, ss1, ss2;
};
constexpr spi_pin_map kSpi0Pins = {1u << 7, 1u << 4, 1u << 6, 1u << 5, 1u << 8, 1u << 9, 1u << 11, 1u << 10};
constexpr spi_pin_map kSpi1Pins = {1u << 23, 1u << 20, 1u << 22, 1u << 21, 1u << 24, 1u << 25, 0, 0};

void config_pins(const spi_pin_map &map, bool has_extra_selects, const zeb_spi_pins_t &pins)
{
    // clang-format off
    zeb_gpio_cfg_t cfg = {ZEB_GPIO0, 0, ZEB_GPIO_FUNC_ALT1, ZEB_GPIO_PAD_NONE,
                          pins.vddioh ? ZEB_GPIO_VSSEL_VDDIOH : ZEB_GPIO_VSSEL_VDDIO, ZEB_GPIO_DRVSTR_0};
    // clang-format on
    // SPI0's second and third selects sit on alternate function 2, each
    // configured on its own before the rest.
    if (has_extra_selects) {
        cfg.func = ZEB_GPIO_FUNC_ALT2;
        if (pins.ss1) {
            cfg.mask = map.ss1;
            ZEB_GPIO_Config(&cfg);
        }
        if (pins.ss2) {
            cfg.mask = map.ss2;
            ZEB_GPIO_Config(&cfg);
        }
        cfg.func = ZEB_GPIO_FUNC_ALT1;
    }
    cfg.mask = (pins.clock ? map.clock : 0) | (pins.ss0 ? map.ss0 : 0) | (pins.miso ? map.miso : 0) |
               (pins.mosi ? map.mosi : 0) | (pins.sdio2 ? map.sdio2 : 0) | (pins.sdio3 ? map.sdio3 : 0);
    ZEB_GPIO_Config(&cfg);
}

} // namespace

int ZEB_SPI_Init(zeb_spi_regs_t *spi, int masterMode, int quadModeUsed, int numSlaves, unsigned int ssPolarity,
                 unsigned int hz, zeb_spi_pins_t pins)
{
    const int spi_num = ZEB_SPI_GET_IDX(spi);
    if (spi_num == 0) {
        if (numSlaves > ZEB_SPI_SS_INSTANCES) return E_BAD_PARAM;
        if (hz > SystemCoreClock / 2) return E_BAD_PARAM;
    } else if (spi_num == 1) {
        if (numSlaves > ZEB_SPI_SS_INSTANCES) return E_BAD_PARAM;
        if (hz > SystemCoreClock) return E_BAD_PARAM;
    }
    ZEB_ASSERT(spi_num >= 0);

    if (spi_num == 0) {
        ZEB_SYS_Reset_Periph(ZEB_SYS_RESET0_SPI1);
        ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_SPI1);
        config_pins(kSpi1Pins, false, pins);
    } else {
        ZEB_SYS_Reset_Periph(ZEB_SYS_RESET1_SPI0);
        ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_SPI0);
        config_pins(kSpi0Pins, true, pins);
    }
    return ZEB_SPI_RevA1_Init(spi, masterMode, quadModeUsed, numSlaves, ssPolarity, hz);
}

int ZEB_SPI_GetPeripheralClock(zeb_spi_regs_t *spi)
{
    const int idx = ZEB_SPI_GET_IDX(spi);
    if (idx == 0) return (int)(SystemCoreClock / 4);
    if (idx != 1) return E_BAD_PARAM;

    // SPI0 runs from half the oscillator that clocks the system, before the
    // system clock divider.
    switch ((ZEB_GCR->clkctrl & ZEB_F_GCR_CLKCTRL_SYSCLK_SEL) >> ZEB_F_GCR_CLKCTRL_SYSCLK_SEL_POS) {
    case 0: return 60000000 / 2;  // ISO
    case 3: return 30000 / 2;     // INRO
    case 4: return 100000000 / 2; // IPO
    case 5: return 7372800 / 2;   // IBRO
    case 6: return 32768 / 2;     // ERTCO
    case 7: return 75000000 / 2;  // EXTCLK
    default: return E_BAD_STATE;
    }
}

int ZEB_SPI_SetFrequency(zeb_spi_regs_t *spi, unsigned int hz) { return ZEB_SPI_RevA1_SetFrequency(spi, hz); }
int ZEB_SPI_SetDataSize(zeb_spi_regs_t *spi, int dataSize) { return ZEB_SPI_RevA1_SetDataSize(spi, dataSize); }
int ZEB_SPI_SetWidth(zeb_spi_regs_t *spi, zeb_spi_width_t spiWidth) { return ZEB_SPI_RevA1_SetWidth(spi, spiWidth); }
