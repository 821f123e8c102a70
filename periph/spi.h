// SPI ports SPI1 and SPI0 as bus masters: port set-up (reset, clock, pins,
// slave selects), serial clock divider, character size and data width.
// Transactions are run by the port's user directly on the registers (the
// display's polled transport).
#ifndef ZEB_SPI_H
#define ZEB_SPI_H

#include <stdbool.h>

#include "periph/zeb_device.h"

// One register block per port. The data FIFO at 0x00 takes 32-, 16- or 8-bit
// stores; a 16-bit store to fifo16[0] pushes one character of up to 16 bits.
typedef struct zeb_spi_regs {
    union {
        zeb_reg_t fifo32;
        zeb_reg16_t fifo16[2];
        zeb_reg8_t fifo8[4];
    };                 // 0x00
    zeb_reg_t ctrl0;   // 0x04
    zeb_reg_t ctrl1;   // 0x08
    zeb_reg_t ctrl2;   // 0x0C
    zeb_reg_t sstime;  // 0x10
    zeb_reg_t clkctrl; // 0x14
    zeb_reg_t rsv0;    // 0x18
    zeb_reg_t dma;     // 0x1C
    zeb_reg_t intfl;   // 0x20
    zeb_reg_t inten;   // 0x24
    zeb_reg_t wkfl;    // 0x28
    zeb_reg_t wken;    // 0x2C
    zeb_reg_t stat;    // 0x30
} zeb_spi_regs_t;
typedef zeb_spi_regs_t zeb_spi_reva_regs_t;
ZEB_REG_AT(zeb_spi_regs_t, fifo16, 0x00);
ZEB_REG_AT(zeb_spi_regs_t, ctrl0, 0x04);
ZEB_REG_AT(zeb_spi_regs_t, ctrl1, 0x08);
ZEB_REG_AT(zeb_spi_regs_t, ctrl2, 0x0C);
ZEB_REG_AT(zeb_spi_regs_t, sstime, 0x10);
ZEB_REG_AT(zeb_spi_regs_t, clkctrl, 0x14);
ZEB_REG_AT(zeb_spi_regs_t, dma, 0x1C);
ZEB_REG_AT(zeb_spi_regs_t, intfl, 0x20);
ZEB_REG_AT(zeb_spi_regs_t, inten, 0x24);
ZEB_REG_AT(zeb_spi_regs_t, wken, 0x2C);
ZEB_REG_AT(zeb_spi_regs_t, stat, 0x30);
static_assert(sizeof(zeb_spi_regs_t) == 0x34, "SPI register block size");

#define ZEB_SPI0 ZEB_REGS(zeb_spi_regs_t, ZEB_SPI0_BASE)
#define ZEB_SPI1 ZEB_REGS(zeb_spi_regs_t, ZEB_SPI1_BASE)

#define ZEB_SPI_INSTANCES 2
#define ZEB_SPI_FIFO_DEPTH 32
#define ZEB_SPI_SS_INSTANCES 4

#define ZEB_F_SPI_CTRL0_EN (1u << 0)
#define ZEB_F_SPI_CTRL0_MST_MODE (1u << 1)
#define ZEB_F_SPI_CTRL0_SS_IO (1u << 4)
#define ZEB_F_SPI_CTRL0_START (1u << 5)
#define ZEB_F_SPI_CTRL0_SS_CTRL (1u << 8)
#define ZEB_F_SPI_CTRL0_SS_ACTIVE_POS 16
#define ZEB_F_SPI_CTRL0_SS_ACTIVE (0xFu << 16)
#define ZEB_S_SPI_CTRL0_SS_ACTIVE_SS0 (0x1u << 16)
#define ZEB_S_SPI_CTRL0_SS_ACTIVE_SS1 (0x2u << 16)
#define ZEB_S_SPI_CTRL0_SS_ACTIVE_SS2 (0x4u << 16)
#define ZEB_S_SPI_CTRL0_SS_ACTIVE_SS3 (0x8u << 16)

#define ZEB_F_SPI_CTRL1_TX_NUM_CHAR_POS 0
#define ZEB_F_SPI_CTRL1_TX_NUM_CHAR (0xFFFFu << 0)
#define ZEB_F_SPI_CTRL1_RX_NUM_CHAR_POS 16
#define ZEB_F_SPI_CTRL1_RX_NUM_CHAR (0xFFFFu << 16)

#define ZEB_F_SPI_CTRL2_CLKPHA (1u << 0)
#define ZEB_F_SPI_CTRL2_CLKPOL (1u << 1)
#define ZEB_F_SPI_CTRL2_NUMBITS_POS 8
#define ZEB_F_SPI_CTRL2_NUMBITS (0xFu << 8)
#define ZEB_F_SPI_CTRL2_DATA_WIDTH_POS 12
#define ZEB_F_SPI_CTRL2_DATA_WIDTH (0x3u << 12)
#define ZEB_S_SPI_CTRL2_DATA_WIDTH_MONO (0x0u << 12)
#define ZEB_S_SPI_CTRL2_DATA_WIDTH_DUAL (0x1u << 12)
#define ZEB_S_SPI_CTRL2_DATA_WIDTH_QUAD (0x2u << 12)
#define ZEB_F_SPI_CTRL2_THREE_WIRE (1u << 15)
#define ZEB_F_SPI_CTRL2_SS_POL_POS 16
#define ZEB_F_SPI_CTRL2_SS_POL (0xFFu << 16)

#define ZEB_F_SPI_SSTIME_PRE_POS 0
#define ZEB_F_SPI_SSTIME_PRE (0xFFu << 0)
#define ZEB_F_SPI_SSTIME_POST_POS 8
#define ZEB_F_SPI_SSTIME_POST (0xFFu << 8)
#define ZEB_F_SPI_SSTIME_INACT_POS 16
#define ZEB_F_SPI_SSTIME_INACT (0xFFu << 16)

#define ZEB_F_SPI_CLKCTRL_LO_POS 0
#define ZEB_F_SPI_CLKCTRL_LO (0xFFu << 0)
#define ZEB_F_SPI_CLKCTRL_HI_POS 8
#define ZEB_F_SPI_CLKCTRL_HI (0xFFu << 8)
#define ZEB_F_SPI_CLKCTRL_CLKDIV_POS 16
#define ZEB_F_SPI_CLKCTRL_CLKDIV (0xFu << 16)

#define ZEB_F_SPI_DMA_TX_THD_VAL (0x1Fu << 0)
#define ZEB_F_SPI_DMA_TX_FIFO_EN (1u << 6)
#define ZEB_F_SPI_DMA_TX_FLUSH (1u << 7)
#define ZEB_F_SPI_DMA_TX_LVL_POS 8
#define ZEB_F_SPI_DMA_TX_LVL (0x3Fu << 8)
#define ZEB_F_SPI_DMA_DMA_TX_EN (1u << 15)
#define ZEB_F_SPI_DMA_RX_THD_VAL (0x1Fu << 16)
#define ZEB_F_SPI_DMA_RX_FIFO_EN (1u << 22)
#define ZEB_F_SPI_DMA_RX_FLUSH (1u << 23)
#define ZEB_F_SPI_DMA_RX_LVL_POS 24
#define ZEB_F_SPI_DMA_RX_LVL (0x3Fu << 24)
#define ZEB_F_SPI_DMA_DMA_RX_EN (1u << 31)

#define ZEB_F_SPI_INTFL_TX_THD (1u << 0)
#define ZEB_F_SPI_INTFL_TX_EM (1u << 1)
#define ZEB_F_SPI_INTFL_RX_THD (1u << 2)
#define ZEB_F_SPI_INTFL_RX_FULL (1u << 3)
#define ZEB_F_SPI_INTFL_SSA (1u << 4)
#define ZEB_F_SPI_INTFL_SSD (1u << 5)
#define ZEB_F_SPI_INTFL_FAULT (1u << 8)
#define ZEB_F_SPI_INTFL_ABORT (1u << 9)
#define ZEB_F_SPI_INTFL_MST_DONE (1u << 11)
#define ZEB_F_SPI_INTFL_TX_OV (1u << 12)
#define ZEB_F_SPI_INTFL_TX_UN (1u << 13)
#define ZEB_F_SPI_INTFL_RX_OV (1u << 14)
#define ZEB_F_SPI_INTFL_RX_UN (1u << 15)

#define ZEB_F_SPI_STAT_BUSY (1u << 0)

// The pins to bring out.
typedef struct {
    bool clock;
    bool ss0;
    bool ss1;
    bool ss2;
    bool miso;
    bool mosi;
    bool sdio2;
    bool sdio3;
    bool vddioh; // the pins run at the VDDIOH supply
} zeb_spi_pins_t;

typedef enum : uint8_t {
    SPI_WIDTH_3WIRE = 0,
    SPI_WIDTH_STANDARD = 1,
    SPI_WIDTH_DUAL = 2,
    SPI_WIDTH_QUAD = 3,
} zeb_spi_width_t;

// Per-port state of the revision A1 layer. Only ssDeassert, last_size and
// hw_ss_control are used after set-up; transactions, DMA and interrupts are
// not driven by this system.
typedef struct {
    void *req;
    int started;
    unsigned last_size;
    unsigned ssDeassert;
    unsigned defaultTXData;
    int channelTx;
    int channelRx;
    int mtMode;
    int mtFirstTrans;
    bool txrx_req;
    uint8_t req_done;
    uint8_t async;
    bool hw_ss_control;
} spi_req_reva_state_t;

// Instance index: 0 for SPI1, 1 for SPI0, -1 for any other address.
int ZEB_SPI_GET_IDX(zeb_spi_regs_t *spi);

int ZEB_SPI_Init(zeb_spi_regs_t *spi, int masterMode, int quadModeUsed, int numSlaves, unsigned int ssPolarity,
                 unsigned int hz, zeb_spi_pins_t pins);
int ZEB_SPI_GetPeripheralClock(zeb_spi_regs_t *spi);
int ZEB_SPI_SetFrequency(zeb_spi_regs_t *spi, unsigned int hz);
int ZEB_SPI_SetDataSize(zeb_spi_regs_t *spi, int dataSize);
int ZEB_SPI_SetWidth(zeb_spi_regs_t *spi, zeb_spi_width_t spiWidth);

int ZEB_SPI_RevA1_Init(zeb_spi_reva_regs_t *spi, int masterMode, int quadModeUsed, int numSlaves,
                       unsigned int ssPolarity, unsigned int hz);
int ZEB_SPI_RevA1_SetFrequency(zeb_spi_reva_regs_t *spi, unsigned int hz);
int ZEB_SPI_RevA1_SetDataSize(zeb_spi_reva_regs_t *spi, int dataSize);
int ZEB_SPI_RevA1_SetWidth(zeb_spi_reva_regs_t *spi, zeb_spi_width_t spiWidth);

#endif
