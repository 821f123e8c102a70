// UART, polled: 8N1 set-up from a baud rate and a clock source, single
// characters through the 8-byte FIFOs.
#ifndef ZEB_UART_H
#define ZEB_UART_H

#include <stdbool.h>

#include "periph/zeb_device.h"

typedef struct {
    zeb_reg_t ctrl;   // 0x00
    zeb_reg_t status; // 0x04
    zeb_reg_t int_en; // 0x08
    zeb_reg_t int_fl; // 0x0C
    zeb_reg_t clkdiv; // 0x10
    zeb_reg_t osr;    // 0x14
    zeb_reg_t txpeek; // 0x18
    zeb_reg_t pnr;    // 0x1C
    zeb_reg_t fifo;   // 0x20
    zeb_reg_t rsv[3]; // 0x24
    zeb_reg_t dma;    // 0x30
    zeb_reg_t wken;   // 0x34
    zeb_reg_t wkfl;   // 0x38
} zeb_uart_revb_regs_t;
typedef zeb_uart_revb_regs_t zeb_uart_regs_t;
ZEB_REG_AT(zeb_uart_regs_t, fifo, 0x20);
ZEB_REG_AT(zeb_uart_regs_t, dma, 0x30);
ZEB_REG_AT(zeb_uart_regs_t, wkfl, 0x38);

#define ZEB_F_UART_CTRL_RX_THD_VAL (0xFu << 0)
#define ZEB_F_UART_CTRL_PAR_EN (1u << 4)
// Set for odd parity and cleared for even. PAR_MD tells the _0 and _1 variants apart, and both
// bits count only while PAR_EN is set.
#define ZEB_F_UART_CTRL_PAR_EO (1u << 5)
#define ZEB_F_UART_CTRL_PAR_MD (1u << 6)
#define ZEB_F_UART_CTRL_CTS_DIS (1u << 7)
#define ZEB_F_UART_CTRL_TX_FLUSH (1u << 8)
#define ZEB_F_UART_CTRL_RX_FLUSH (1u << 9)
// Holds the number of data bits minus 5, so 8 bits are stored as 3, which is 0xC00 in ctrl.
#define ZEB_F_UART_CTRL_CHAR_SIZE_POS 10
#define ZEB_F_UART_CTRL_CHAR_SIZE (3u << 10)
#define ZEB_F_UART_CTRL_STOPBITS (1u << 12)
#define ZEB_F_UART_CTRL_HFC_EN (1u << 13)
#define ZEB_F_UART_CTRL_RTSDC (1u << 14)
// Must be off while BCLKSRC changes. After switching it on, the code polls BCLKRDY before going
// on.
#define ZEB_F_UART_CTRL_BCLKEN (1u << 15)
#define ZEB_F_UART_CTRL_BCLKSRC_POS 16
#define ZEB_F_UART_CTRL_BCLKSRC (3u << 16)
#define ZEB_F_UART_CTRL_DPFE_EN (1u << 18)
#define ZEB_F_UART_CTRL_BCLKRDY (1u << 19)
#define ZEB_F_UART_CTRL_UCAGM (1u << 20)
#define ZEB_F_UART_CTRL_FDM (1u << 21)
#define ZEB_F_UART_CTRL_DESM (1u << 22)

#define ZEB_F_UART_STATUS_TX_BUSY (1u << 0)
#define ZEB_F_UART_STATUS_RX_BUSY (1u << 1)
#define ZEB_F_UART_STATUS_RX_EM (1u << 4)
#define ZEB_F_UART_STATUS_RX_FULL (1u << 5)
#define ZEB_F_UART_STATUS_TX_EM (1u << 6)
#define ZEB_F_UART_STATUS_TX_FULL (1u << 7)
// Number of received bytes waiting: a status of 0x300 means 3.
#define ZEB_F_UART_STATUS_RX_LVL_POS 8
#define ZEB_F_UART_STATUS_RX_LVL (0xFu << 8)
// Number of bytes still to send, not of free places: a status of 0x5000 means 5 queued and 3 free.
#define ZEB_F_UART_STATUS_TX_LVL_POS 12
#define ZEB_F_UART_STATUS_TX_LVL (0xFu << 12)

// Upper limit of the receive threshold, and the total from which the free transmit places are
// worked out.
#define ZEB_UART_FIFO_DEPTH 8
#define ZEB_UART_INSTANCES 4
#define ZEB_IBRO_FREQ 7372800u
// Twice the 32768 Hz that the timers use for ERTCO. At 9600 baud it gives a divisor of 7 after
// rounding.
#define ZEB_ERTCO_UART_FREQ 65536u

#define ZEB_UART0 ZEB_REGS(zeb_uart_regs_t, ZEB_UART0_BASE)
#define ZEB_UART1 ZEB_REGS(zeb_uart_regs_t, ZEB_UART1_BASE)
#define ZEB_UART2 ZEB_REGS(zeb_uart_regs_t, ZEB_UART2_BASE)
#define ZEB_UART3 ZEB_REGS(zeb_uart_regs_t, ZEB_UART3_BASE)

// The choices offered to callers. They are not register codes: ERTCO is 4 here but 3 in the
// two-bit field, so they must go through ZEB_UART_SetClockSource.
typedef enum : uint8_t {
    ZEB_UART_APB_CLK = 0,
    ZEB_UART_IBRO_CLK = 2,
    ZEB_UART_ERTCO_CLK = 4,
} zeb_uart_clock_t;

// The codes of the BCLKSRC field, shifted into place unchanged.
typedef enum : uint8_t {
    ZEB_UART_REVB_APB_CLK = 0,
    ZEB_UART_REVB_EXT_CLK = 1,
    ZEB_UART_REVB_CLK2 = 2,
    ZEB_UART_REVB_CLK3 = 3,
} zeb_uart_revb_clock_t;

// Two independent choices, even or odd and variant 0 or 1, in one number. ZEB_UART_RevB_SetParity
// splits it into PAR_EO and PAR_MD and relies on ODD_1 being the largest value.
typedef enum : uint8_t {
    ZEB_UART_PARITY_DISABLE = 0,
    ZEB_UART_PARITY_EVEN_0 = 1,
    ZEB_UART_PARITY_EVEN_1 = 2,
    ZEB_UART_PARITY_ODD_0 = 3,
    ZEB_UART_PARITY_ODD_1 = 4,
} zeb_uart_parity_t;

typedef enum : uint8_t {
    ZEB_UART_STOP_1 = 0,
    ZEB_UART_STOP_2 = 1,
} zeb_uart_stop_t;

// One record per UART, put back to null pointers and channels of -1 at the end of each successful
// ZEB_UART_RevB_Init.
typedef struct {
    void *tx_req;
    void *rx_req;
    int channelTx;
    int channelRx;
    bool auto_dma_handlers;
    void *dma;
} uart_revb_req_state_t;

// Instance index 0..3 of a UART block, -1 for any other address.
int ZEB_UART_GET_IDX(zeb_uart_regs_t *uart);

int ZEB_UART_Init(zeb_uart_regs_t *uart, unsigned baud, zeb_uart_clock_t clock);
int ZEB_UART_Shutdown(zeb_uart_regs_t *uart);
// Returns the baud rate on success, so test for a negative result and not for E_NO_ERROR.
int ZEB_UART_SetFrequency(zeb_uart_regs_t *uart, unsigned baud, zeb_uart_clock_t clock);
int ZEB_UART_SetClockSource(zeb_uart_regs_t *uart, zeb_uart_clock_t clock);
zeb_uart_clock_t ZEB_UART_GetClockSource(zeb_uart_regs_t *uart);
int ZEB_UART_SetDataSize(zeb_uart_regs_t *uart, int dataSize);
int ZEB_UART_SetStopBits(zeb_uart_regs_t *uart, zeb_uart_stop_t stop);
int ZEB_UART_SetParity(zeb_uart_regs_t *uart, zeb_uart_parity_t parity);
int ZEB_UART_SetRXThreshold(zeb_uart_regs_t *uart, unsigned numBytes);
// Never waits: an empty FIFO gives E_UNDERFLOW at once. ZEB_UART_ReadCharacter is the blocking
// form.
int ZEB_UART_ReadCharacterRaw(zeb_uart_regs_t *uart);
// Never waits: a full FIFO gives E_OVERFLOW and the byte is not queued, so the caller has to try
// again.
int ZEB_UART_WriteCharacterRaw(zeb_uart_regs_t *uart, uint8_t character);
int ZEB_UART_ReadCharacter(zeb_uart_regs_t *uart);
int ZEB_UART_WriteCharacter(zeb_uart_regs_t *uart, uint8_t character);
unsigned ZEB_UART_GetRXFIFOAvailable(zeb_uart_regs_t *uart);
unsigned ZEB_UART_GetTXFIFOAvailable(zeb_uart_regs_t *uart);

int ZEB_UART_RevB_Init(zeb_uart_revb_regs_t *uart, unsigned baud, zeb_uart_clock_t clock);
// input_clock is in Hz, and baud must not be 0 because it is used as a divisor.
int ZEB_UART_RevB_SetFrequency(zeb_uart_revb_regs_t *uart, unsigned input_clock, unsigned baud);
// Takes a zeb_uart_revb_clock_t code from 0 to 3, not a zeb_uart_clock_t.
int ZEB_UART_RevB_SetClockSource(zeb_uart_revb_regs_t *uart, int clock_option);
int ZEB_UART_RevB_SetDataSize(zeb_uart_revb_regs_t *uart, int dataSize);
int ZEB_UART_RevB_SetStopBits(zeb_uart_revb_regs_t *uart, zeb_uart_stop_t stop);
int ZEB_UART_RevB_SetParity(zeb_uart_revb_regs_t *uart, zeb_uart_parity_t parity);
int ZEB_UART_RevB_SetRXThreshold(zeb_uart_revb_regs_t *uart, unsigned numBytes);
int ZEB_UART_RevB_ReadCharacterRaw(zeb_uart_revb_regs_t *uart);
int ZEB_UART_RevB_WriteCharacterRaw(zeb_uart_revb_regs_t *uart, uint8_t character);
unsigned ZEB_UART_RevB_GetRXFIFOAvailable(zeb_uart_revb_regs_t *uart);
unsigned ZEB_UART_RevB_GetTXFIFOAvailable(zeb_uart_revb_regs_t *uart);

#endif
