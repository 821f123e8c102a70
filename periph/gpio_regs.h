// GPIO port register block, and the misc-control / power-sequencer registers
// that hold port 3's two pins.
#ifndef ZEB_GPIO_REGS_H
#define ZEB_GPIO_REGS_H

#include "periph/zeb_device.h"

typedef struct {
    zeb_reg_t en0;       // 0x00
    zeb_reg_t en0_set;   // 0x04
    zeb_reg_t en0_clr;   // 0x08
    zeb_reg_t outen;     // 0x0C
    zeb_reg_t outen_set; // 0x10
    zeb_reg_t outen_clr; // 0x14
    zeb_reg_t out;       // 0x18
    zeb_reg_t out_set;   // 0x1C
    zeb_reg_t out_clr;   // 0x20
    zeb_reg_t in;        // 0x24
    zeb_reg_t intmode;   // 0x28
    zeb_reg_t intpol;    // 0x2C
    zeb_reg_t inen;      // 0x30
    zeb_reg_t inten;     // 0x34
    zeb_reg_t inten_set; // 0x38
    zeb_reg_t inten_clr; // 0x3C
    zeb_reg_t intfl;     // 0x40
    zeb_reg_t rsv44;     // 0x44
    zeb_reg_t intfl_clr; // 0x48
    zeb_reg_t wken;      // 0x4C
    zeb_reg_t wken_set;  // 0x50
    zeb_reg_t wken_clr;  // 0x54
    zeb_reg_t rsv58;     // 0x58
    zeb_reg_t dualedge;  // 0x5C
    zeb_reg_t padctrl0;  // 0x60
    zeb_reg_t padctrl1;  // 0x64
    zeb_reg_t en1;       // 0x68
    zeb_reg_t en1_set;   // 0x6C
    zeb_reg_t en1_clr;   // 0x70
    zeb_reg_t en2;       // 0x74
    zeb_reg_t en2_set;   // 0x78
    zeb_reg_t en2_clr;   // 0x7C
    zeb_reg_t en3;       // 0x80 (revision A view)
    zeb_reg_t en3_set;   // 0x84
    zeb_reg_t en3_clr;   // 0x88
    zeb_reg_t rsv8c[7];  // 0x8C
    zeb_reg_t hysen;     // 0xA8
    zeb_reg_t srsel;     // 0xAC
    zeb_reg_t ds0;       // 0xB0
    zeb_reg_t ds1;       // 0xB4
    zeb_reg_t ps;        // 0xB8
    zeb_reg_t rspbc;     // 0xBC
    zeb_reg_t vssel;     // 0xC0
} zeb_gpio_regs_t;
typedef zeb_gpio_regs_t zeb_gpio_reva_regs_t;
ZEB_REG_AT(zeb_gpio_regs_t, in, 0x24);
ZEB_REG_AT(zeb_gpio_regs_t, intfl_clr, 0x48);
ZEB_REG_AT(zeb_gpio_regs_t, dualedge, 0x5C);
ZEB_REG_AT(zeb_gpio_regs_t, en3_clr, 0x88);
ZEB_REG_AT(zeb_gpio_regs_t, hysen, 0xA8);
ZEB_REG_AT(zeb_gpio_regs_t, vssel, 0xC0);

// Misc control block: port 3 pins live in gpio3_ctrl; outen routes them.
typedef struct {
    zeb_reg_t eccen;      // 0x00
    zeb_reg_t ipo_mtrim;  // 0x04
    zeb_reg_t outen;      // 0x08
    zeb_reg_t cmp_ctrl;   // 0x0C
    zeb_reg_t ctrl;       // 0x10
    zeb_reg_t rsv[3];     // 0x14
    zeb_reg_t gpio3_ctrl; // 0x20
} zeb_mcr_regs_t;
ZEB_REG_AT(zeb_mcr_regs_t, outen, 0x08);
ZEB_REG_AT(zeb_mcr_regs_t, gpio3_ctrl, 0x20);

#define ZEB_F_MCR_GPIO3_CTRL_P30_DO (1u << 0)
#define ZEB_F_MCR_GPIO3_CTRL_P30_OE (1u << 1)
#define ZEB_F_MCR_GPIO3_CTRL_P30_PE (1u << 2)
#define ZEB_F_MCR_GPIO3_CTRL_P30_IN (1u << 3)
#define ZEB_F_MCR_GPIO3_CTRL_P31_DO (1u << 4)
#define ZEB_F_MCR_GPIO3_CTRL_P31_OE (1u << 5)
#define ZEB_F_MCR_GPIO3_CTRL_P31_PE (1u << 6)
#define ZEB_F_MCR_GPIO3_CTRL_P31_IN (1u << 7)
#define ZEB_F_MCR_OUTEN_SQWOUT_EN (1u << 0)
#define ZEB_F_MCR_OUTEN_PDOWN_OUT_EN (1u << 1)

// Power sequencer: only port 3's wake-up flags are used.
typedef struct {
    zeb_reg_t rsv[7];  // 0x00
    zeb_reg_t lpwkst3; // 0x1C
} zeb_pwrseq_regs_t;
ZEB_REG_AT(zeb_pwrseq_regs_t, lpwkst3, 0x1C);

#define ZEB_MCR ZEB_REGS(zeb_mcr_regs_t, ZEB_MCR_BASE)
#define ZEB_PWRSEQ ZEB_REGS(zeb_pwrseq_regs_t, ZEB_PWRSEQ_BASE)

#define ZEB_GPIO0 ZEB_REGS(zeb_gpio_regs_t, ZEB_GPIO0_BASE)
#define ZEB_GPIO1 ZEB_REGS(zeb_gpio_regs_t, ZEB_GPIO1_BASE)
#define ZEB_GPIO2 ZEB_REGS(zeb_gpio_regs_t, ZEB_GPIO2_BASE)
#define ZEB_GPIO3 ZEB_REGS(zeb_gpio_regs_t, ZEB_GPIO3_BASE)

#endif
