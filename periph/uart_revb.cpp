// UART revision B: the register programming.
#include "periph/uart.h"
#include "periph/zeb_assert.h"

static uart_revb_req_state_t states[ZEB_UART_INSTANCES];
// A true entry pins the clock source of that UART. Static storage starts as false, so sources can
// be changed at first.
static bool g_is_clock_locked[ZEB_UART_INSTANCES];

int ZEB_UART_RevB_Init(zeb_uart_revb_regs_t *uart, unsigned baud, zeb_uart_clock_t clock)
{
    const int idx = ZEB_UART_GET_IDX((zeb_uart_regs_t *)uart);
    // Must hold before idx is used for the states table at the end.
    ZEB_ASSERT_AT(ZEB_UART_GET_IDX((zeb_uart_regs_t *)uart) >= 0, 134);

    int err;
    if ((err = ZEB_UART_RevB_SetRXThreshold(uart, 1)) != E_NO_ERROR) return err;
    if ((err = ZEB_UART_RevB_SetDataSize(uart, 8)) != E_NO_ERROR) return err;
    if ((err = ZEB_UART_RevB_SetParity(uart, ZEB_UART_PARITY_DISABLE)) != E_NO_ERROR) return err;
    if ((err = ZEB_UART_RevB_SetStopBits(uart, ZEB_UART_STOP_1)) != E_NO_ERROR) return err;
    // Goes last because it switches the baud clock on, when the frame format is already set. It
    // succeeds with the baud rate, so just a negative result is an error.
    if ((err = ZEB_UART_SetFrequency(uart, baud, clock)) < 0) return err;

    states[idx] = {nullptr, nullptr, -1, -1, false, nullptr};
    return E_NO_ERROR;
}

int ZEB_UART_RevB_SetFrequency(zeb_uart_revb_regs_t *uart, unsigned input_clock, unsigned baud)
{
    // Rounds to the nearest divisor. 65536 / 9600 is 6 with 7936 left over, more than 4800, so 7
    // is used; 7372800 / 115200 is exactly 64 and stays.
    unsigned div = input_clock / baud;
    // The first test keeps the divisor from being 0 when the input clock is slower than the baud
    // rate.
    if (input_clock < baud || input_clock % baud > baud / 2) div++;
    uart->clkdiv = div;
    return (int)baud;
}

int ZEB_UART_RevB_SetClockSource(zeb_uart_revb_regs_t *uart, int clock_option)
{
    ZEB_ASSERT_AT(clock_option >= 0 && clock_option <= 3, 307);
    if (g_is_clock_locked[ZEB_UART_GET_IDX((zeb_uart_regs_t *)uart)]) return E_NO_ERROR;

    const uint32_t src = (uint32_t)clock_option << ZEB_F_UART_CTRL_BCLKSRC_POS;
    if (uart->ctrl & ZEB_F_UART_CTRL_BCLKEN) {
        uart->ctrl &= ~ZEB_F_UART_CTRL_BCLKEN;
        uart->ctrl = (uart->ctrl & ~ZEB_F_UART_CTRL_BCLKSRC) | src;
        uart->ctrl |= ZEB_F_UART_CTRL_BCLKEN;
        while (!(uart->ctrl & ZEB_F_UART_CTRL_BCLKRDY)) {}
    } else {
        uart->ctrl = (uart->ctrl & ~ZEB_F_UART_CTRL_BCLKSRC) | src;
    }
    return E_NO_ERROR;
}

int ZEB_UART_RevB_SetDataSize(zeb_uart_revb_regs_t *uart, int dataSize)
{
    if (dataSize < 5 || dataSize > 8) return E_BAD_PARAM;
    uart->ctrl =
        (uart->ctrl & ~ZEB_F_UART_CTRL_CHAR_SIZE) | ((uint32_t)(dataSize - 5) << ZEB_F_UART_CTRL_CHAR_SIZE_POS);
    return E_NO_ERROR;
}

int ZEB_UART_RevB_SetStopBits(zeb_uart_revb_regs_t *uart, zeb_uart_stop_t stop)
{
    switch (stop) {
    case ZEB_UART_STOP_1: uart->ctrl &= ~ZEB_F_UART_CTRL_STOPBITS; return E_NO_ERROR;
    case ZEB_UART_STOP_2: uart->ctrl |= ZEB_F_UART_CTRL_STOPBITS; return E_NO_ERROR;
    default: return E_BAD_PARAM;
    }
}

int ZEB_UART_RevB_SetParity(zeb_uart_revb_regs_t *uart, zeb_uart_parity_t parity)
{
    if (parity == ZEB_UART_PARITY_DISABLE) {
        uart->ctrl &= ~ZEB_F_UART_CTRL_PAR_EN;
        return E_NO_ERROR;
    }
    if (parity > ZEB_UART_PARITY_ODD_1) return E_BAD_PARAM;

    const bool odd = parity == ZEB_UART_PARITY_ODD_0 || parity == ZEB_UART_PARITY_ODD_1;
    const bool mode1 = parity == ZEB_UART_PARITY_EVEN_1 || parity == ZEB_UART_PARITY_ODD_1;
    uart->ctrl |= ZEB_F_UART_CTRL_PAR_EN;
    if (odd)
        uart->ctrl |= ZEB_F_UART_CTRL_PAR_EO;
    else
        uart->ctrl &= ~ZEB_F_UART_CTRL_PAR_EO;
    if (mode1)
        uart->ctrl |= ZEB_F_UART_CTRL_PAR_MD;
    else
        uart->ctrl &= ~ZEB_F_UART_CTRL_PAR_MD;
    return E_NO_ERROR;
}

int ZEB_UART_RevB_SetRXThreshold(zeb_uart_revb_regs_t *uart, unsigned numBytes)
{
    // The value goes into the lowest bits of ctrl without a mask, so anything above 15 would spill
    // into the parity bits.
    if (numBytes < 1 || numBytes > ZEB_UART_FIFO_DEPTH) return E_BAD_PARAM;
    uart->ctrl = (uart->ctrl & ~ZEB_F_UART_CTRL_RX_THD_VAL) | numBytes;
    return E_NO_ERROR;
}

int ZEB_UART_RevB_ReadCharacterRaw(zeb_uart_revb_regs_t *uart)
{
    // Tested before the FIFO is read, so that an empty FIFO is reported instead of passing off a
    // meaningless value as a byte.
    if (uart->status & ZEB_F_UART_STATUS_RX_EM) return E_UNDERFLOW;
    return (int)uart->fifo;
}

int ZEB_UART_RevB_WriteCharacterRaw(zeb_uart_revb_regs_t *uart, uint8_t character)
{
    // Tested first so that a byte is never written to a full FIFO.
    if (uart->status & ZEB_F_UART_STATUS_TX_FULL) return E_OVERFLOW;
    uart->fifo = character;
    return E_NO_ERROR;
}

unsigned ZEB_UART_RevB_GetRXFIFOAvailable(zeb_uart_revb_regs_t *uart)
{
    return (uart->status & ZEB_F_UART_STATUS_RX_LVL) >> ZEB_F_UART_STATUS_RX_LVL_POS;
}

unsigned ZEB_UART_RevB_GetTXFIFOAvailable(zeb_uart_revb_regs_t *uart)
{
    // The status register counts queued bytes, so the free places are the depth minus that: 8 with
    // nothing queued, 0 when full.
    return ZEB_UART_FIFO_DEPTH - ((uart->status & ZEB_F_UART_STATUS_TX_LVL) >> ZEB_F_UART_STATUS_TX_LVL_POS);
}
