// Global clock and reset control (GCR), low-power GCR, instruction cache and
// the SIMO regulator: register blocks and fields.
#ifndef ZEB_GCR_REGS_H
#define ZEB_GCR_REGS_H

#include "periph/zeb_device.h"

// Lays structs over four hardware blocks, so that a driver reaches a register as a field of a
// pointer made from the block's base address. Reserved arrays fill the holes between the named
// registers, which makes field order and array lengths part of the hardware contract. The field
// macros give masks already shifted into place for those registers, and the pointer macros at the
// end join each struct to its base.
typedef struct {
    zeb_reg_t sysctrl;  // 0x00
    zeb_reg_t rst0;     // 0x04
    zeb_reg_t clkctrl;  // 0x08
    zeb_reg_t pm;       // 0x0C
    zeb_reg_t rsv0[2];  // 0x10
    zeb_reg_t pclkdiv;  // 0x18
    zeb_reg_t rsv1[2];  // 0x1C
    zeb_reg_t pclkdis0; // 0x24
    // Seven words cover 0x28 to 0x43: 0x28 + 7 * 4 = 0x44, where rst1 must land.
    zeb_reg_t rsv2[7];  // 0x28
    zeb_reg_t rst1;     // 0x44
    zeb_reg_t pclkdis1; // 0x48
} zeb_gcr_regs_t;
ZEB_REG_AT(zeb_gcr_regs_t, rst0, 0x04);
ZEB_REG_AT(zeb_gcr_regs_t, clkctrl, 0x08);
ZEB_REG_AT(zeb_gcr_regs_t, pclkdiv, 0x18);
ZEB_REG_AT(zeb_gcr_regs_t, pclkdis0, 0x24);
ZEB_REG_AT(zeb_gcr_regs_t, rst1, 0x44);
ZEB_REG_AT(zeb_gcr_regs_t, pclkdis1, 0x48);

#define ZEB_F_GCR_CLKCTRL_SYSCLK_DIV_POS 6
#define ZEB_F_GCR_CLKCTRL_SYSCLK_DIV (7u << 6)
// A raw selector is shifted by the _POS value after the mask has cleared the old one: selector 3
// becomes 3 << 9 = 0x600.
#define ZEB_F_GCR_CLKCTRL_SYSCLK_SEL_POS 9
#define ZEB_F_GCR_CLKCTRL_SYSCLK_SEL (7u << 9)
#define ZEB_F_GCR_CLKCTRL_SYSCLK_RDY (1u << 13)
#define ZEB_F_GCR_CLKCTRL_ERTCO_EN (1u << 17)
#define ZEB_F_GCR_CLKCTRL_ISO_EN (1u << 18)
#define ZEB_F_GCR_CLKCTRL_IPO_EN (1u << 19)
#define ZEB_F_GCR_CLKCTRL_IBRO_EN (1u << 20)
#define ZEB_F_GCR_CLKCTRL_IBRO_VS (1u << 21)
#define ZEB_F_GCR_CLKCTRL_ERTCO_RDY (1u << 25)
#define ZEB_F_GCR_CLKCTRL_ISO_RDY (1u << 26)
#define ZEB_F_GCR_CLKCTRL_IPO_RDY (1u << 27)
#define ZEB_F_GCR_CLKCTRL_IBRO_RDY (1u << 28)
#define ZEB_F_GCR_CLKCTRL_INRO_RDY (1u << 29)

#define ZEB_F_GCR_PCLKDIV_CNNCLKDIV (7u << 14)
#define ZEB_F_GCR_PCLKDIV_CNNCLKSEL (1u << 17)
#define ZEB_S_GCR_PCLKDIV_CNNCLKSEL_PCLK 0u
// This value is already in field position: 0x10000 is 4 << 14, so it is ORed in unshifted once
// CNNCLKDIV (bits 14 to 16) is cleared.
#define ZEB_S_GCR_PCLKDIV_CNNCLKDIV_DIV1 0x10000u

typedef struct {
    zeb_reg_t rsv0[2]; // 0x00
    zeb_reg_t rst;     // 0x08
    zeb_reg_t pclkdis; // 0x0C
} zeb_lpgcr_regs_t;
ZEB_REG_AT(zeb_lpgcr_regs_t, rst, 0x08);
ZEB_REG_AT(zeb_lpgcr_regs_t, pclkdis, 0x0C);

typedef struct {
    zeb_reg_t info;       // 0x000
    zeb_reg_t sz;         // 0x004
    zeb_reg_t rsv0[62];   // 0x008
    zeb_reg_t ctrl;       // 0x100
    zeb_reg_t rsv1[383];  // 0x104
    zeb_reg_t invalidate; // 0x700
} zeb_icc_regs_t;
ZEB_REG_AT(zeb_icc_regs_t, ctrl, 0x100);
ZEB_REG_AT(zeb_icc_regs_t, invalidate, 0x700);

#define ZEB_F_ICC_CTRL_EN (1u << 0)
#define ZEB_F_ICC_CTRL_RDY (1u << 16)

// The SIMO regulator: only the output-C voltage register is used.
typedef struct {
    zeb_reg_t rsv0[3]; // 0x00
    zeb_reg_t vrego_c; // 0x0C
} zeb_simo_regs_t;
ZEB_REG_AT(zeb_simo_regs_t, vrego_c, 0x0C);

#define ZEB_F_SIMO_VREGO_C_VSETC (0x7Fu << 0)
#define ZEB_F_SIMO_VREGO_C_RANGEC (1u << 7)

#define ZEB_GCR ZEB_REGS(zeb_gcr_regs_t, ZEB_GCR_BASE)
#define ZEB_LPGCR ZEB_REGS(zeb_lpgcr_regs_t, ZEB_LPGCR_BASE)
#define ZEB_ICC0 ZEB_REGS(zeb_icc_regs_t, ZEB_ICC0_BASE)
#define ZEB_SIMO ZEB_REGS(zeb_simo_regs_t, ZEB_SIMO_BASE)

#endif
