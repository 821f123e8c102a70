// Parallel camera interface: samples the camera's pixel bus on the pixel
// clock, framed by HSYNC and VSYNC, into a receive FIFO of 32-bit words that
// the CPU reads or the DMA controller empties.
#ifndef ZEB_PCIF_H
#define ZEB_PCIF_H

#include "periph/zeb_device.h"

typedef struct {
    zeb_reg_t ver;             // 0x00
    zeb_reg_t fifo_size;       // 0x04
    zeb_reg_t ctrl;            // 0x08
    zeb_reg_t int_en;          // 0x0C
    zeb_reg_t int_fl;          // 0x10
    zeb_reg_t ds_timing_codes; // 0x14
    zeb_reg_t rsv[6];          // 0x18
    zeb_reg_t fifo_data;       // 0x30
} zeb_cameraif_regs_t;
typedef zeb_cameraif_regs_t zeb_cameraif_reva_regs_t;
ZEB_REG_AT(zeb_cameraif_regs_t, ctrl, 0x08);
ZEB_REG_AT(zeb_cameraif_regs_t, int_fl, 0x10);
ZEB_REG_AT(zeb_cameraif_regs_t, ds_timing_codes, 0x14);
ZEB_REG_AT(zeb_cameraif_regs_t, fifo_data, 0x30);

#define ZEB_BASE_PCIF ZEB_PCIF_BASE
#define ZEB_PCIF ZEB_REGS(zeb_cameraif_regs_t, ZEB_BASE_PCIF)

#define ZEB_F_CAMERAIF_VER_MINOR_POS 0
#define ZEB_F_CAMERAIF_VER_MINOR (0xFFu << 0)
#define ZEB_F_CAMERAIF_VER_MAJOR_POS 8
#define ZEB_F_CAMERAIF_VER_MAJOR (0xFFu << 8)
#define ZEB_F_CAMERAIF_FIFO_SIZE_FIFO_SIZE_POS 0
#define ZEB_F_CAMERAIF_FIFO_SIZE_FIFO_SIZE (0xFFu << 0)

#define ZEB_F_CAMERAIF_CTRL_READ_MODE_POS 0
#define ZEB_F_CAMERAIF_CTRL_READ_MODE (0x3u << 0)
#define ZEB_V_CAMERAIF_CTRL_READ_MODE_DIS 0u
#define ZEB_V_CAMERAIF_CTRL_READ_MODE_SINGLE_IMG 1u
#define ZEB_V_CAMERAIF_CTRL_READ_MODE_CONTINUOUS 2u
#define ZEB_S_CAMERAIF_CTRL_READ_MODE_DIS (0u << 0)
#define ZEB_S_CAMERAIF_CTRL_READ_MODE_SINGLE_IMG (1u << 0)
#define ZEB_S_CAMERAIF_CTRL_READ_MODE_CONTINUOUS (2u << 0)
#define ZEB_F_CAMERAIF_CTRL_DATA_WIDTH_POS 2
#define ZEB_F_CAMERAIF_CTRL_DATA_WIDTH (0x3u << 2)
#define ZEB_V_CAMERAIF_CTRL_DATA_WIDTH_8BIT 0u
#define ZEB_V_CAMERAIF_CTRL_DATA_WIDTH_10BIT 1u
#define ZEB_V_CAMERAIF_CTRL_DATA_WIDTH_12BIT 2u
#define ZEB_S_CAMERAIF_CTRL_DATA_WIDTH_8BIT (0u << 2)
#define ZEB_S_CAMERAIF_CTRL_DATA_WIDTH_10BIT (1u << 2)
#define ZEB_S_CAMERAIF_CTRL_DATA_WIDTH_12BIT (2u << 2)
#define ZEB_F_CAMERAIF_CTRL_DS_TIMING_EN_POS 4
#define ZEB_F_CAMERAIF_CTRL_DS_TIMING_EN (1u << 4)
#define ZEB_F_CAMERAIF_CTRL_FIFO_THRSH_POS 5
#define ZEB_F_CAMERAIF_CTRL_FIFO_THRSH (0x1Fu << 5)
#define ZEB_F_CAMERAIF_CTRL_RX_DMA_POS 16
#define ZEB_F_CAMERAIF_CTRL_RX_DMA (1u << 16)
#define ZEB_F_CAMERAIF_CTRL_RX_DMA_THRSH_POS 17
#define ZEB_F_CAMERAIF_CTRL_RX_DMA_THRSH (0xFu << 17)
#define ZEB_F_CAMERAIF_CTRL_THREE_CH_EN_POS 30
#define ZEB_F_CAMERAIF_CTRL_THREE_CH_EN (1u << 30)
#define ZEB_F_CAMERAIF_CTRL_PCIF_SYS_POS 31
#define ZEB_F_CAMERAIF_CTRL_PCIF_SYS (1u << 31)

#define ZEB_F_CAMERAIF_INT_EN_IMG_DONE_POS 0
#define ZEB_F_CAMERAIF_INT_EN_IMG_DONE (1u << 0)
#define ZEB_F_CAMERAIF_INT_EN_FIFO_FULL_POS 1
#define ZEB_F_CAMERAIF_INT_EN_FIFO_FULL (1u << 1)
#define ZEB_F_CAMERAIF_INT_EN_FIFO_THRESH_POS 2
#define ZEB_F_CAMERAIF_INT_EN_FIFO_THRESH (1u << 2)
#define ZEB_F_CAMERAIF_INT_EN_FIFO_NOT_EMPTY_POS 3
#define ZEB_F_CAMERAIF_INT_EN_FIFO_NOT_EMPTY (1u << 3)
#define ZEB_F_CAMERAIF_INT_FL_IMG_DONE_POS 0
#define ZEB_F_CAMERAIF_INT_FL_IMG_DONE (1u << 0)
#define ZEB_F_CAMERAIF_INT_FL_FIFO_FULL_POS 1
#define ZEB_F_CAMERAIF_INT_FL_FIFO_FULL (1u << 1)
#define ZEB_F_CAMERAIF_INT_FL_FIFO_THRESH_POS 2
#define ZEB_F_CAMERAIF_INT_FL_FIFO_THRESH (1u << 2)
#define ZEB_F_CAMERAIF_INT_FL_FIFO_NOT_EMPTY_POS 3
#define ZEB_F_CAMERAIF_INT_FL_FIFO_NOT_EMPTY (1u << 3)

#define ZEB_F_CAMERAIF_DS_TIMING_CODES_SAV_POS 0
#define ZEB_F_CAMERAIF_DS_TIMING_CODES_SAV (0xFFu << 0)
#define ZEB_F_CAMERAIF_DS_TIMING_CODES_EAV_POS 8
#define ZEB_F_CAMERAIF_DS_TIMING_CODES_EAV (0xFFu << 8)

#define PCIF_REVA_IE_MASK                                                                                              \
    (ZEB_F_CAMERAIF_INT_EN_IMG_DONE | ZEB_F_CAMERAIF_INT_EN_FIFO_FULL | ZEB_F_CAMERAIF_INT_EN_FIFO_THRESH |            \
     ZEB_F_CAMERAIF_INT_EN_FIFO_NOT_EMPTY)

// Pins to connect.
typedef enum : uint8_t {
    // This sets how many data pins are routed, while zeb_pcif_datawidth_t sets how the interface
    // samples them. They are separate types passed to separate calls, so both have to be chosen,
    // and the sampled width needs at least as many connected pins.
    ZEB_PCIF_GPIO_DATAWIDTH_8_BIT = 0,
    ZEB_PCIF_GPIO_DATAWIDTH_10_BIT = 1,
    ZEB_PCIF_GPIO_DATAWIDTH_12_BIT = 2,
} zeb_pcif_gpio_datawidth_t;

// DATA_WIDTH field.
typedef enum : uint8_t {
    // The values equal the raw DATA_WIDTH codes, so they must not be renumbered.
    ZEB_PCIF_DATAWIDTH_8_BIT = 0,
    ZEB_PCIF_DATAWIDTH_10_BIT = 1,
    ZEB_PCIF_DATAWIDTH_12_BIT = 2,
} zeb_pcif_datawidth_t;

// READ_MODE field.
typedef enum : uint8_t {
    // Numbering starts at 1 because 0 in the field means that reading is disabled.
    ZEB_PCIF_READMODE_SINGLE_MODE = 1,
    ZEB_PCIF_READMODE_CONTINUES_MODE = 2,
} zeb_pcif_readmode_t;

// DS_TIMING_EN bit.
typedef enum : uint8_t {
    // With 0 the frame is marked by the two sync pins; with 1 it is marked by start and end codes
    // embedded in the data.
    ZEB_PCIF_TIMINGSEL_HSYNC_and_VSYNC = 0,
    ZEB_PCIF_TIMINGSEL_SAV_and_EAV = 1,
} zeb_pcif_timingsel_t;

int ZEB_PCIF_Init(zeb_pcif_gpio_datawidth_t gpioDataWidth);
void ZEB_PCIF_SetDataWidth(zeb_pcif_datawidth_t datawidth);
void ZEB_PCIF_SetTimingSel(zeb_pcif_timingsel_t timingsel);
// The argument is a signed int although the field holds five bits, so callers should stay within 0
// to 31.
void ZEB_PCIF_SetThreshold(int fifo_thrsh);
void ZEB_PCIF_EnableInt(uint32_t flags);
void ZEB_PCIF_DisableInt(uint32_t flags);
// Call this last, once width, timing and threshold are set, so that capture does not begin with
// old settings.
void ZEB_PCIF_Start(zeb_pcif_readmode_t readmode);

void ZEB_PCIF_RevA_SetDatawidth(zeb_cameraif_reva_regs_t *pcif, zeb_pcif_datawidth_t datawidth);
void ZEB_PCIF_RevA_SetTimingSel(zeb_cameraif_reva_regs_t *pcif, zeb_pcif_timingsel_t timingsel);
void ZEB_PCIF_RevA_SetThreshold(zeb_cameraif_reva_regs_t *pcif, int fifo_thrsh);
void ZEB_PCIF_RevA_EnableInt(zeb_cameraif_reva_regs_t *pcif, uint32_t flags);
void ZEB_PCIF_RevA_DisableInt(zeb_cameraif_reva_regs_t *pcif, uint32_t flags);
void ZEB_PCIF_RevA_Start(zeb_cameraif_reva_regs_t *pcif, zeb_pcif_readmode_t readmode);

#endif
