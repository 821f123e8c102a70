/*
 * Brings up the board's hardware and supplies hooks the other code links against. SystemInit calls
 * Board_Init, which starts the port clocks and the console before the buttons, LEDs, display and
 * touch panel. zeb_assert reports on that console and halts, and the interrupt handlers replace
 * weak defaults in the flash vector table.
 */
#include "board/board.h"

#include <stdio.h>

#include "display/tft.h"
#include "periph/gcr_regs.h"
#include "periph/sys.h"

zeb_uart_regs_t *const ConsoleUart = ZEB_REGS(zeb_uart_regs_t, ZEB_UART0_BASE + CONSOLE_UART * 0x1000);

int Board_Init(void)
{
    ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_GPIO0);
    ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_GPIO1);
    ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_GPIO2);

    // Only codes below E_NO_ERROR end the start-up here, leaving buttons, LEDs, display and touch
    // unset.
    int err = ZEB_UART_Init(ConsoleUart, CONSOLE_BAUD, ZEB_UART_IBRO_CLK);
    if (err < E_NO_ERROR) return err;

    // P0.0..P0.3 (console and LEDs) run from VDDIOH.
    ZEB_GPIO0->vssel |= 0xF;

    if (PB_Init() != E_NO_ERROR) ZEB_ASSERT_FAIL_AT(185);
    if (LED_Init() != E_NO_ERROR) ZEB_ASSERT_FAIL_AT(190);

    ZEB_SIMO->vrego_c = 0x43; // VSETC 0x43, RANGEC 0

    zeb_tft_spi_config tft_spi_config = {
        ZEB_SPI0,
        {ZEB_GPIO0, 0x8E0, ZEB_GPIO_FUNC_ALT1, ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_VDDIOH, ZEB_GPIO_DRVSTR_0},
        25000000,
        1,
    };
    zeb_gpio_cfg_t tft_reset_pin = {
        ZEB_GPIO0, 0x80000, ZEB_GPIO_FUNC_OUT, ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_VDDIOH, ZEB_GPIO_DRVSTR_0};
    ZEB_TFT_PreInit(&tft_spi_config, &tft_reset_pin, nullptr);

    // Shares SPI0 and pins 5 to 7 with the display: 0x8E0 adds pin 11 there, 0x4E0 adds pin 10
    // here.
    zeb_ts_spi_config ts_spi_config = {
        ZEB_SPI0,
        {ZEB_GPIO0, 0x4E0, ZEB_GPIO_FUNC_ALT1, ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_VDDIOH, ZEB_GPIO_DRVSTR_0},
        TS_SPI_FREQ,
        2,
    };
    zeb_gpio_cfg_t int_pin = {ZEB_GPIO0,        0x20000, ZEB_GPIO_FUNC_IN, ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_VDDIOH,
                              ZEB_GPIO_DRVSTR_0};
    zeb_gpio_cfg_t busy_pin = {ZEB_GPIO0,        0x10000, ZEB_GPIO_FUNC_IN, ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_VDDIOH,
                               ZEB_GPIO_DRVSTR_0};
    ZEB_TS_PreInit(&ts_spi_config, &int_pin, &busy_pin);

    return E_NO_ERROR;
}

void zeb_assert(const char *expr, const char *file, int line)
{
    // The closing newline flushes the line-buffered stdout before the halt.
    printf("ZEB_ASSERT %s #%d: (%s)\n", file, line, expr);
    zeb_halt();
}

int Camera_Power(int on)
{
    (void)on;
    return E_NOT_SUPPORTED;
}

void GPIO0_IRQHandler(void) { ZEB_GPIO_Handler(0); }
void GPIO2_IRQHandler(void) { ZEB_GPIO_Handler(2); }
// The weak default would stop here; this one lets an NMI return.
void NMI_Handler(void) {}
