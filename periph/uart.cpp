// UART device layer: instance checks, reset/clock/pins, clock-source choice;
// the registers are programmed by the revision B layer.
#include "periph/uart.h"

#include "board/system.h"
#include "periph/gpio.h"
#include "periph/sys.h"

namespace {

// What differs from one UART to the next; the rest of the device layer finds it by index.
struct uart_instance {
    uint32_t base;
    zeb_sys_reset_t reset;
    zeb_sys_periph_clock_t clock;
    const zeb_gpio_cfg_t *pins;
};

// The row number is the instance index. The tests for idx < 3 and idx == 3 below rely on UART3
// staying in the last row.
const uart_instance instances[ZEB_UART_INSTANCES] = {
    {ZEB_UART0_BASE, ZEB_SYS_RESET0_UART0, ZEB_SYS_PERIPH_CLOCK_UART0, &gpio_cfg_uart0},
    {ZEB_UART1_BASE, ZEB_SYS_RESET0_UART1, ZEB_SYS_PERIPH_CLOCK_UART1, &gpio_cfg_uart1},
    {ZEB_UART2_BASE, ZEB_SYS_RESET0_UART2, ZEB_SYS_PERIPH_CLOCK_UART2, &gpio_cfg_uart2},
    {ZEB_UART3_BASE, ZEB_SYS_RESET_UART3, ZEB_SYS_PERIPH_CLOCK_UART3, &gpio_cfg_uart3},
};

} // namespace

int ZEB_UART_GET_IDX(zeb_uart_regs_t *uart)
{
    for (int i = 0; i < ZEB_UART_INSTANCES; i++)
        if (uart == ZEB_REGS(zeb_uart_regs_t, instances[i].base)) return i;
    return -1;
}

// Safe to call again on a running UART, since it shuts the block down first. The steps build on
// each other: pins and peripheral clock, then the clock source, then the frame format and baud
// rate.
int ZEB_UART_Init(zeb_uart_regs_t *uart, unsigned baud, zeb_uart_clock_t clock)
{
    // This also checks the instance. An unknown address returns here, so the table lookup below
    // can't use index -1.
    int err = ZEB_UART_Shutdown(uart);
    if (err != E_NO_ERROR) return err;

    const uart_instance &inst = instances[ZEB_UART_GET_IDX(uart)];
    ZEB_GPIO_Config(inst.pins);
    // Shutdown switched this clock off, and the steps below access the UART's registers.
    ZEB_SYS_ClockEnable(inst.clock);

    err = ZEB_UART_SetClockSource(uart, clock);
    if (err != E_NO_ERROR) return err;

    // The source is read back from the control register, so the divisor is worked out for the
    // source really selected there.
    return ZEB_UART_RevB_Init(uart, baud, ZEB_UART_GetClockSource(uart));
}

int ZEB_UART_Shutdown(zeb_uart_regs_t *uart)
{
    const int idx = ZEB_UART_GET_IDX(uart);
    if (idx < 0) return E_BAD_PARAM;
    ZEB_SYS_Reset_Periph(instances[idx].reset);
    ZEB_SYS_ClockDisable(instances[idx].clock);
    return E_NO_ERROR;
}

int ZEB_UART_SetClockSource(zeb_uart_regs_t *uart, zeb_uart_clock_t clock)
{
    const int idx = ZEB_UART_GET_IDX(uart);
    if (idx < 0) return E_BAD_PARAM;
    int err;

    if (idx < 3) {
        switch (clock) {
        case ZEB_UART_APB_CLK: return ZEB_UART_RevB_SetClockSource(uart, ZEB_UART_REVB_APB_CLK);
        case ZEB_UART_IBRO_CLK:
            if ((err = ZEB_SYS_ClockSourceEnable(ZEB_SYS_CLOCK_IBRO)) != E_NO_ERROR) return err;
            return ZEB_UART_RevB_SetClockSource(uart, ZEB_UART_REVB_CLK2);
        default: return E_BAD_PARAM;
        }
    }

    switch (clock) {
    case ZEB_UART_IBRO_CLK:
        if ((err = ZEB_SYS_ClockSourceEnable(ZEB_SYS_CLOCK_IBRO)) != E_NO_ERROR) return err;
        return ZEB_UART_RevB_SetClockSource(uart, ZEB_UART_REVB_CLK2);
    case ZEB_UART_ERTCO_CLK:
        if ((err = ZEB_SYS_ClockSourceEnable(ZEB_SYS_CLOCK_ERTCO)) != E_NO_ERROR) return err;
        return ZEB_UART_RevB_SetClockSource(uart, ZEB_UART_REVB_CLK3);
    default: return E_BAD_PARAM;
    }
}

// Maps the register's two-bit code back to the caller's choice. The return type is an unsigned
// byte, so an error arrives as the low byte of its code and a test for < 0 never catches it.
zeb_uart_clock_t ZEB_UART_GetClockSource(zeb_uart_regs_t *uart)
{
    const int idx = ZEB_UART_GET_IDX(uart);
    if (idx < 0) return (zeb_uart_clock_t)(E_BAD_PARAM & 0xFF);

    const uint32_t src = (uart->ctrl & ZEB_F_UART_CTRL_BCLKSRC) >> ZEB_F_UART_CTRL_BCLKSRC_POS;
    if (idx < 3) {
        if (src == ZEB_UART_REVB_APB_CLK) return ZEB_UART_APB_CLK;
        if (src == ZEB_UART_REVB_CLK2) return ZEB_UART_IBRO_CLK;
    } else {
        if (src == ZEB_UART_REVB_CLK2) return ZEB_UART_IBRO_CLK;
        if (src == ZEB_UART_REVB_CLK3) return ZEB_UART_ERTCO_CLK;
    }
    // Reached when the code has no meaning for this instance, such as code 1 on any UART or the
    // APB code 0 on UART3.
    return (zeb_uart_clock_t)(E_BAD_STATE & 0xFF);
}

int ZEB_UART_SetFrequency(zeb_uart_regs_t *uart, unsigned baud, zeb_uart_clock_t clock)
{
    const int idx = ZEB_UART_GET_IDX(uart);
    if (idx < 0) return E_BAD_PARAM;

    unsigned input;
    uart->osr = 5;
    if (clock == ZEB_UART_APB_CLK) {
        input = SystemCoreClock / 2;
    } else if (clock == ZEB_UART_IBRO_CLK) {
        input = ZEB_IBRO_FREQ;
    } else if (idx == 3 && clock == ZEB_UART_ERTCO_CLK) {
        uart->ctrl |= ZEB_F_UART_CTRL_FDM;
        uart->osr = baud > 2400 ? 0 : 1;
        input = ZEB_ERTCO_UART_FREQ;
    } else {
        return E_BAD_PARAM;
    }

    const int result = ZEB_UART_RevB_SetFrequency(uart, input, baud);
    if (result > 0) {
        uart->ctrl |= ZEB_F_UART_CTRL_BCLKEN;
        while (!(uart->ctrl & ZEB_F_UART_CTRL_BCLKRDY)) {}
    }
    return result;
}

int ZEB_UART_SetDataSize(zeb_uart_regs_t *uart, int dataSize) { return ZEB_UART_RevB_SetDataSize(uart, dataSize); }
int ZEB_UART_SetStopBits(zeb_uart_regs_t *uart, zeb_uart_stop_t stop) { return ZEB_UART_RevB_SetStopBits(uart, stop); }
int ZEB_UART_SetParity(zeb_uart_regs_t *uart, zeb_uart_parity_t parity)
{
    return ZEB_UART_RevB_SetParity(uart, parity);
}
int ZEB_UART_SetRXThreshold(zeb_uart_regs_t *uart, unsigned numBytes)
{
    return ZEB_UART_RevB_SetRXThreshold(uart, numBytes);
}
int ZEB_UART_ReadCharacterRaw(zeb_uart_regs_t *uart) { return ZEB_UART_RevB_ReadCharacterRaw(uart); }
int ZEB_UART_WriteCharacterRaw(zeb_uart_regs_t *uart, uint8_t c) { return ZEB_UART_RevB_WriteCharacterRaw(uart, c); }
unsigned ZEB_UART_GetRXFIFOAvailable(zeb_uart_regs_t *uart) { return ZEB_UART_RevB_GetRXFIFOAvailable(uart); }
unsigned ZEB_UART_GetTXFIFOAvailable(zeb_uart_regs_t *uart) { return ZEB_UART_RevB_GetTXFIFOAvailable(uart); }

int ZEB_UART_ReadCharacter(zeb_uart_regs_t *uart)
{
    while (ZEB_UART_GetRXFIFOAvailable(uart) == 0) {}
    return ZEB_UART_ReadCharacterRaw(uart);
}

int ZEB_UART_WriteCharacter(zeb_uart_regs_t *uart, uint8_t character)
{
    while (ZEB_UART_GetTXFIFOAvailable(uart) == 0) {}
    return ZEB_UART_WriteCharacterRaw(uart, character);
}
