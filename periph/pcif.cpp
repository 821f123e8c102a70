// Camera interface device layer: clock and pins. The interface's registers
// are not touched here.
#include "periph/pcif.h"

#include "periph/gpio.h"
#include "periph/sys.h"

// Prepares the camera interface by starting its clock and then routing data, sync and clock pins
// through the GPIO layer. A width beyond 12 bits is refused before anything changes. The remaining
// functions pass their argument to the RevA layer with the one register block, and are meant to
// follow the initialization.
int ZEB_PCIF_Init(zeb_pcif_gpio_datawidth_t gpioDataWidth)
{
    if (gpioDataWidth > ZEB_PCIF_GPIO_DATAWIDTH_12_BIT) return E_BAD_PARAM;

    ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_PCIF);

    ZEB_GPIO_Config(&gpio_cfg_pcif_P0_BITS_0_7);
    // The pin groups add up: 8 bits use the first group, 10 bits add data bits 8 and 9, and 12
    // bits add 10 and 11 as well.
    if (gpioDataWidth >= ZEB_PCIF_GPIO_DATAWIDTH_10_BIT) ZEB_GPIO_Config(&gpio_cfg_pcif_P0_BITS_8_9);
    if (gpioDataWidth == ZEB_PCIF_GPIO_DATAWIDTH_12_BIT) ZEB_GPIO_Config(&gpio_cfg_pcif_P1_BITS_10_11);
    ZEB_GPIO_Config(&gpio_cfg_pcif_vsync);
    ZEB_GPIO_Config(&gpio_cfg_pcif_hsync);
    ZEB_GPIO_Config(&gpio_cfg_pcif_xclk);
    return E_NO_ERROR;
}

void ZEB_PCIF_SetDataWidth(zeb_pcif_datawidth_t datawidth) { ZEB_PCIF_RevA_SetDatawidth(ZEB_PCIF, datawidth); }
void ZEB_PCIF_SetTimingSel(zeb_pcif_timingsel_t timingsel) { ZEB_PCIF_RevA_SetTimingSel(ZEB_PCIF, timingsel); }
void ZEB_PCIF_SetThreshold(int fifo_thrsh) { ZEB_PCIF_RevA_SetThreshold(ZEB_PCIF, fifo_thrsh); }
void ZEB_PCIF_EnableInt(uint32_t flags) { ZEB_PCIF_RevA_EnableInt(ZEB_PCIF, flags); }
void ZEB_PCIF_DisableInt(uint32_t flags) { ZEB_PCIF_RevA_DisableInt(ZEB_PCIF, flags); }
void ZEB_PCIF_Start(zeb_pcif_readmode_t readmode) { ZEB_PCIF_RevA_Start(ZEB_PCIF, readmode); }
