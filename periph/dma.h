// DMA controller: the table of channel resources, channel hand-out and the
// dispatch of channel interrupts to completion callbacks. A channel's user
// programs its transfer (addresses, count, control word) in the channel's
// registers directly.
#ifndef ZEB_DMA_H
#define ZEB_DMA_H

#include "periph/zeb_device.h"

typedef struct {
    zeb_reg_t ctrl;   // 0x00
    zeb_reg_t status; // 0x04
    zeb_reg_t src;    // 0x08
    zeb_reg_t dst;    // 0x0C
    zeb_reg_t cnt;    // 0x10
    zeb_reg_t srcrld; // 0x14
    zeb_reg_t dstrld; // 0x18
    zeb_reg_t cntrld; // 0x1C
} zeb_dma_ch_regs_t;
ZEB_REG_AT(zeb_dma_ch_regs_t, status, 0x04);
ZEB_REG_AT(zeb_dma_ch_regs_t, cnt, 0x10);
ZEB_REG_AT(zeb_dma_ch_regs_t, cntrld, 0x1C);

// The chip has four channel register sets and four channel interrupts.
#define ZEB_DMA_HW_CHANNELS 4

typedef struct {
    zeb_reg_t inten;                           // 0x000
    zeb_reg_t intfl;                           // 0x004
    zeb_reg_t rsv[62];                         // 0x008
    zeb_dma_ch_regs_t ch[ZEB_DMA_HW_CHANNELS]; // 0x100
} zeb_dma_regs_t;
typedef zeb_dma_regs_t zeb_dma_reva_regs_t;
ZEB_REG_AT(zeb_dma_regs_t, intfl, 0x004);
ZEB_REG_AT(zeb_dma_regs_t, ch, 0x100);
static_assert(sizeof(zeb_dma_ch_regs_t) == 0x20, "channel register sets are 0x20 apart");

#define ZEB_DMA ZEB_REGS(zeb_dma_regs_t, ZEB_DMA_BASE)

// Resource table size and controller count of the driver.
#define ZEB_DMA_CHANNELS 16
#define ZEB_DMA_INSTANCES 1

#define ZEB_F_DMA_INTEN_CH0 (1u << 0)
#define ZEB_F_DMA_INTEN_CH1 (1u << 1)
#define ZEB_F_DMA_INTEN_CH2 (1u << 2)
#define ZEB_F_DMA_INTEN_CH3 (1u << 3)
#define ZEB_F_DMA_INTFL_CH0 (1u << 0)
#define ZEB_F_DMA_INTFL_CH1 (1u << 1)
#define ZEB_F_DMA_INTFL_CH2 (1u << 2)
#define ZEB_F_DMA_INTFL_CH3 (1u << 3)

#define ZEB_F_DMA_CTRL_EN_POS 0
#define ZEB_F_DMA_CTRL_EN (1u << 0)
#define ZEB_F_DMA_CTRL_RLDEN (1u << 1)
#define ZEB_F_DMA_CTRL_PRI_POS 2
#define ZEB_F_DMA_CTRL_PRI (3u << 2)
#define ZEB_F_DMA_CTRL_REQUEST_POS 4
#define ZEB_F_DMA_CTRL_REQUEST (0x3Fu << 4)
#define ZEB_F_DMA_CTRL_TO_WAIT (1u << 10)
#define ZEB_F_DMA_CTRL_TO_PER_POS 11
#define ZEB_F_DMA_CTRL_TO_PER (7u << 11)
#define ZEB_F_DMA_CTRL_TO_CLKDIV_POS 14
#define ZEB_F_DMA_CTRL_TO_CLKDIV (3u << 14)
#define ZEB_F_DMA_CTRL_SRCWD_POS 16
#define ZEB_F_DMA_CTRL_SRCWD (3u << 16)
#define ZEB_F_DMA_CTRL_SRCINC (1u << 18)
#define ZEB_F_DMA_CTRL_DSTWD_POS 20
#define ZEB_F_DMA_CTRL_DSTWD (3u << 20)
#define ZEB_F_DMA_CTRL_DSTINC (1u << 22)
#define ZEB_F_DMA_CTRL_BURST_SIZE_POS 24
#define ZEB_F_DMA_CTRL_BURST_SIZE (0x1Fu << 24)
#define ZEB_F_DMA_CTRL_DIS_IE (1u << 30)
#define ZEB_F_DMA_CTRL_CTZ_IE (1u << 31)

#define ZEB_S_DMA_CTRL_PRI_HIGH (0u << 2)
#define ZEB_S_DMA_CTRL_PRI_MEDHIGH (1u << 2)
#define ZEB_S_DMA_CTRL_PRI_MEDLOW (2u << 2)
#define ZEB_S_DMA_CTRL_PRI_LOW (3u << 2)
#define ZEB_S_DMA_CTRL_SRCWD_BYTE (0u << 16)
#define ZEB_S_DMA_CTRL_SRCWD_HALFWORD (1u << 16)
#define ZEB_S_DMA_CTRL_SRCWD_WORD (2u << 16)
#define ZEB_S_DMA_CTRL_DSTWD_BYTE (0u << 20)
#define ZEB_S_DMA_CTRL_DSTWD_HALFWORD (1u << 20)
#define ZEB_S_DMA_CTRL_DSTWD_WORD (2u << 20)

#define ZEB_F_DMA_STATUS_STATUS (1u << 0)
#define ZEB_F_DMA_STATUS_IPEND (1u << 1)
#define ZEB_F_DMA_STATUS_CTZ_IF (1u << 2)
#define ZEB_F_DMA_STATUS_RLD_IF (1u << 3)
#define ZEB_F_DMA_STATUS_BUS_ERR (1u << 4)
#define ZEB_F_DMA_STATUS_TO_IF (1u << 6)

#define ZEB_F_DMA_CNT_CNT (0xFFFFFFu << 0)
#define ZEB_F_DMA_SRCRLD_ADDR (0x7FFFFFFFu << 0)
#define ZEB_F_DMA_DSTRLD_ADDR (0x7FFFFFFFu << 0)
#define ZEB_F_DMA_CNTRLD_CNT (0xFFFFFFu << 0)
#define ZEB_F_DMA_CNTRLD_EN (1u << 31)

typedef void (*zeb_dma_callback_t)(int ch, int error);

// One entry of the resource table, per channel number.
typedef struct {
    unsigned int valid;    // 1: the channel is taken
    unsigned int instance; // controller, always 0
    unsigned int id;       // channel number
    zeb_dma_ch_regs_t *regs;
    zeb_dma_callback_t cb;
} zeb_dma_channel_t;

// Controller index of a register block: 0 for ZEB_DMA, -1 otherwise.
int ZEB_DMA_GET_IDX(zeb_dma_regs_t *dma);

int ZEB_DMA_Init(void);
int ZEB_DMA_AcquireChannel(void);
int ZEB_DMA_SetCallback(int ch, void (*callback)(int, int));
int ZEB_DMA_ChannelClearFlags(int ch, int flags);
void ZEB_DMA_Handler(void);

int ZEB_DMA_RevA_Init(zeb_dma_reva_regs_t *dma);
int ZEB_DMA_RevA_AcquireChannel(zeb_dma_reva_regs_t *dma);
int ZEB_DMA_RevA_SetCallback(int ch, void (*callback)(int, int));
int ZEB_DMA_RevA_ChannelClearFlags(int ch, int flags);
void ZEB_DMA_RevA_Handler(zeb_dma_reva_regs_t *dma);

#endif
