// GPIO device layer: ports 0..2 forward to revision A; port 3 (P3.0, P3.1)
// is driven through the misc-control block and its flags live in the power
// sequencer.
#include "periph/gpio.h"

#include "periph/sys.h"

#define CFG(port, mask, func, vssel)                                                                                   \
    {                                                                                                                  \
        port, mask, ZEB_GPIO_FUNC_##func, ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_##vssel, ZEB_GPIO_DRVSTR_0                 \
    }
// Every record made by CFG has no pull and drive strength 0. Several records name the same pin for
// different functions, and configuring the later one takes the pin over: this one and
// gpio_cfg_tmr0b both hold P0.3.
const zeb_gpio_cfg_t gpio_cfg_extclk = CFG(ZEB_GPIO0, 0x00000008, ALT1, VDDIO);
const zeb_gpio_cfg_t gpio_cfg_uart0 = CFG(ZEB_GPIO0, 0x00000003, ALT1, VDDIO);
const zeb_gpio_cfg_t gpio_cfg_uart1 = CFG(ZEB_GPIO0, 0x00003000, ALT1, VDDIO);
const zeb_gpio_cfg_t gpio_cfg_uart2 = CFG(ZEB_GPIO1, 0x00000003, ALT1, VDDIO);
const zeb_gpio_cfg_t gpio_cfg_uart3 = CFG(ZEB_GPIO2, 0x000000C0, ALT2, VDDIO);
const zeb_gpio_cfg_t gpio_cfg_tmr0 = CFG(ZEB_GPIO0, 0x00000004, ALT1, VDDIO);
const zeb_gpio_cfg_t gpio_cfg_tmr0b = CFG(ZEB_GPIO0, 0x00000008, ALT1, VDDIO);
const zeb_gpio_cfg_t gpio_cfg_tmr1 = CFG(ZEB_GPIO0, 0x00004000, ALT1, VDDIO);
const zeb_gpio_cfg_t gpio_cfg_tmr1b = CFG(ZEB_GPIO0, 0x00008000, ALT1, VDDIO);
const zeb_gpio_cfg_t gpio_cfg_tmr2 = CFG(ZEB_GPIO0, 0x04000000, ALT1, VDDIO);
const zeb_gpio_cfg_t gpio_cfg_tmr2b = CFG(ZEB_GPIO0, 0x08000000, ALT1, VDDIO);
const zeb_gpio_cfg_t gpio_cfg_tmr3 = CFG(ZEB_GPIO1, 0x00000040, ALT1, VDDIO);
const zeb_gpio_cfg_t gpio_cfg_tmr3b = CFG(ZEB_GPIO1, 0x00000080, ALT1, VDDIO);
const zeb_gpio_cfg_t gpio_cfg_tmr4 = CFG(ZEB_GPIO2, 0x00000010, ALT2, VDDIO);
const zeb_gpio_cfg_t gpio_cfg_tmr5 = CFG(ZEB_GPIO2, 0x00000020, ALT2, VDDIO);
const zeb_gpio_cfg_t gpio_cfg_pt0 = CFG(ZEB_GPIO0, 0x00040000, ALT1, VDDIO);
const zeb_gpio_cfg_t gpio_cfg_pt1 = CFG(ZEB_GPIO0, 0x00080000, ALT1, VDDIO);
const zeb_gpio_cfg_t gpio_cfg_pt2 = CFG(ZEB_GPIO0, 0x00010000, ALT2, VDDIO);
const zeb_gpio_cfg_t gpio_cfg_pt3 = CFG(ZEB_GPIO0, 0x00020000, ALT2, VDDIO);
// The mask covers P0.20 to P0.27, so it includes the pins of gpio_cfg_tmr2 (P0.26) and
// gpio_cfg_tmr2b (P0.27). In the same way vsync shares P0.15 with gpio_cfg_tmr1b, and data bits 10
// and 11 share P1.6 and P1.7 with gpio_cfg_tmr3 and gpio_cfg_tmr3b.
const zeb_gpio_cfg_t gpio_cfg_pcif_P0_BITS_0_7 = CFG(ZEB_GPIO0, 0x0FF00000, ALT2, VDDIOH);
const zeb_gpio_cfg_t gpio_cfg_pcif_P0_BITS_8_9 = CFG(ZEB_GPIO0, 0xC0000000, ALT2, VDDIOH);
const zeb_gpio_cfg_t gpio_cfg_pcif_P1_BITS_10_11 = CFG(ZEB_GPIO1, 0x000000C0, ALT2, VDDIOH);
const zeb_gpio_cfg_t gpio_cfg_pcif_hsync = CFG(ZEB_GPIO1, 0x00000100, ALT1, VDDIOH);
const zeb_gpio_cfg_t gpio_cfg_pcif_vsync = CFG(ZEB_GPIO0, 0x00008000, ALT2, VDDIOH);
const zeb_gpio_cfg_t gpio_cfg_pcif_xclk = CFG(ZEB_GPIO1, 0x00000200, ALT1, VDDIOH);
#undef CFG

int ZEB_GPIO_GET_IDX(zeb_gpio_regs_t *port)
{
    if (port == ZEB_GPIO0) return 0;
    if (port == ZEB_GPIO1) return 1;
    if (port == ZEB_GPIO2) return 2;
    if (port == ZEB_GPIO3) return 3;
    return -1;
}

namespace {

// Port 3's two pins: bit 0 of a mask is P3.0, bit 1 is P3.1.
uint32_t port3_bits(uint32_t mask, uint32_t p30, uint32_t p31)
{
    // Mask bits above bit 1 are ignored. With the OE bits, mask 3 gives 0x02 | 0x20 = 0x22, and
    // mask 2 gives 0x20.
    return ((mask & 1u) ? p30 : 0) | ((mask & 2u) ? p31 : 0);
}

uint32_t port3_oe(uint32_t mask) { return port3_bits(mask, ZEB_F_MCR_GPIO3_CTRL_P30_OE, ZEB_F_MCR_GPIO3_CTRL_P31_OE); }
uint32_t port3_do(uint32_t mask) { return port3_bits(mask, ZEB_F_MCR_GPIO3_CTRL_P30_DO, ZEB_F_MCR_GPIO3_CTRL_P31_DO); }
uint32_t port3_pe(uint32_t mask) { return port3_bits(mask, ZEB_F_MCR_GPIO3_CTRL_P30_PE, ZEB_F_MCR_GPIO3_CTRL_P31_PE); }
uint32_t port3_outen(uint32_t mask)
{
    return port3_bits(mask, ZEB_F_MCR_OUTEN_PDOWN_OUT_EN, ZEB_F_MCR_OUTEN_SQWOUT_EN);
}

int port3_set_function(zeb_gpio_func_t func, uint32_t mask)
{
    zeb_mcr_regs_t *mcr = ZEB_MCR;
    switch (func) {
    case ZEB_GPIO_FUNC_IN:
        mcr->gpio3_ctrl &= ~port3_oe(mask);
        mcr->outen &= ~port3_outen(mask);
        return E_NO_ERROR;
    case ZEB_GPIO_FUNC_OUT:
        mcr->gpio3_ctrl |= port3_oe(mask);
        mcr->outen &= ~port3_outen(mask);
        return E_NO_ERROR;
    case ZEB_GPIO_FUNC_ALT1:
        mcr->gpio3_ctrl |= port3_oe(mask);
        mcr->outen |= port3_outen(mask);
        return E_NO_ERROR;
    default: return E_NOT_SUPPORTED;
    }
}

int port3_set_pad(zeb_gpio_pad_t pad, uint32_t mask)
{
    zeb_mcr_regs_t *mcr = ZEB_MCR;
    switch (pad) {
    case ZEB_GPIO_PAD_NONE: mcr->gpio3_ctrl |= port3_pe(mask); return E_NO_ERROR;
    case ZEB_GPIO_PAD_PULL_UP:
    case ZEB_GPIO_PAD_WEAK_PULL_UP:
        mcr->gpio3_ctrl |= port3_do(mask);
        mcr->gpio3_ctrl &= ~port3_pe(mask);
        return E_NO_ERROR;
    case ZEB_GPIO_PAD_PULL_DOWN:
    case ZEB_GPIO_PAD_WEAK_PULL_DOWN: mcr->gpio3_ctrl &= ~(port3_do(mask) | port3_pe(mask)); return E_NO_ERROR;
    default: return E_NOT_SUPPORTED;
    }
}

int set_pad(zeb_gpio_regs_t *port, zeb_gpio_pad_t pad, uint32_t mask)
{
    switch (pad) {
    case ZEB_GPIO_PAD_NONE:
        port->padctrl0 &= ~mask;
        port->padctrl1 &= ~mask;
        return E_NO_ERROR;
    case ZEB_GPIO_PAD_PULL_UP:
    case ZEB_GPIO_PAD_WEAK_PULL_UP:
        port->padctrl0 |= mask;
        port->padctrl1 &= ~mask;
        break;
    case ZEB_GPIO_PAD_PULL_DOWN:
    case ZEB_GPIO_PAD_WEAK_PULL_DOWN:
        port->padctrl0 &= ~mask;
        port->padctrl1 |= mask;
        break;
    default: return E_BAD_PARAM;
    }
    if (pad == ZEB_GPIO_PAD_WEAK_PULL_UP || pad == ZEB_GPIO_PAD_WEAK_PULL_DOWN)
        port->ps |= mask;
    else
        port->ps &= ~mask;
    return E_NO_ERROR;
}

} // namespace

// Bit n of portmask stands for port n: 5 starts the clocks of ports 0 and 2. Bit 3 starts no
// clock.
int ZEB_GPIO_Init(uint32_t portmask)
{
    if (portmask & 0x1) ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_GPIO0);
    if (portmask & 0x2) ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_GPIO1);
    if (portmask & 0x4) ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_GPIO2);
    return ZEB_GPIO_Common_Init();
}

int ZEB_GPIO_Config(const zeb_gpio_cfg_t *cfg)
{
    zeb_gpio_regs_t *port = cfg->port;
    const int idx = ZEB_GPIO_GET_IDX(port);
    const bool port3 = idx == 3;

    // The clock comes first because the register writes below need a running port. An unknown port
    // has index -1 and becomes mask 0 rather than a negative shift.
    ZEB_GPIO_Init(idx >= 0 ? 1u << idx : 0u);

    // A locked configuration leaves the pins as they are and still reports E_NO_ERROR, so success
    // does not prove that the record was applied.
    if (ZEB_GPIO_GetConfigLock() == ZEB_GPIO_CONFIG_LOCKED) return E_NO_ERROR;

    int err;
    if (port3) {
        // Port 3 has no supply selection to write, so a record asking for VDDIO is rejected before
        // its pins are touched.
        if (cfg->vssel != ZEB_GPIO_VSSEL_VDDIOH) return E_NOT_SUPPORTED;
        if ((err = port3_set_function(cfg->func, cfg->mask)) != E_NO_ERROR) return err;
        if ((err = port3_set_pad(cfg->pad, cfg->mask)) != E_NO_ERROR) return err;
    } else {
        // The supply is chosen before the function, so the pin is not handed over at the old
        // voltage. An error returns at once and keeps the steps already done.
        if ((err = ZEB_GPIO_RevA_SetVSSEL(port, cfg->vssel, cfg->mask)) != E_NO_ERROR) return err;
        if ((err = ZEB_GPIO_RevA_SetAF(port, cfg->func, cfg->mask)) != E_NO_ERROR) return err;
        if ((err = set_pad(port, cfg->pad, cfg->mask)) != E_NO_ERROR) return err;
    }

    if (cfg->func != ZEB_GPIO_FUNC_IN) return ZEB_GPIO_RevA_SetDriveStrength(port, cfg->drvstr, cfg->mask);
    return E_NO_ERROR;
}

// The result keeps the pin positions instead of shrinking to 0 or 1. For port 3, a control value
// of 0x88 has both IN bits set: mask 3 returns 3 and mask 2 returns 2.
uint32_t ZEB_GPIO_InGet(zeb_gpio_regs_t *port, uint32_t mask)
{
    if (port != ZEB_GPIO3) return ZEB_GPIO_RevA_InGet(port, mask);
    const uint32_t ctrl = ZEB_MCR->gpio3_ctrl;
    uint32_t in = 0;
    if ((mask & 1u) && (ctrl & ZEB_F_MCR_GPIO3_CTRL_P30_IN)) in |= 1u;
    if ((mask & 2u) && (ctrl & ZEB_F_MCR_GPIO3_CTRL_P31_IN)) in |= 2u;
    return in;
}

void ZEB_GPIO_OutSet(zeb_gpio_regs_t *port, uint32_t mask)
{
    if (port != ZEB_GPIO3)
        ZEB_GPIO_RevA_OutSet(port, mask);
    else
        ZEB_MCR->gpio3_ctrl |= port3_do(mask);
}

void ZEB_GPIO_OutClr(zeb_gpio_regs_t *port, uint32_t mask)
{
    if (port != ZEB_GPIO3)
        ZEB_GPIO_RevA_OutClr(port, mask);
    else
        ZEB_MCR->gpio3_ctrl &= ~port3_do(mask);
}

uint32_t ZEB_GPIO_GetFlags(zeb_gpio_regs_t *port)
{
    if (port != ZEB_GPIO3) return ZEB_GPIO_RevA_GetFlags(port);
    return ZEB_PWRSEQ->lpwkst3;
}

void ZEB_GPIO_ClearFlags(zeb_gpio_regs_t *port, uint32_t flags)
{
    if (port != ZEB_GPIO3)
        ZEB_GPIO_RevA_ClearFlags(port, flags);
    else
        ZEB_PWRSEQ->lpwkst3 = flags;
}

int ZEB_GPIO_SetVSSEL(zeb_gpio_regs_t *port, zeb_gpio_vssel_t vssel, uint32_t mask)
{
    if (port != ZEB_GPIO3) return ZEB_GPIO_RevA_SetVSSEL(port, vssel, mask);
    return vssel == ZEB_GPIO_VSSEL_VDDIOH ? E_NO_ERROR : E_NOT_SUPPORTED;
}

zeb_gpio_config_lock_t ZEB_GPIO_GetConfigLock(void) { return ZEB_GPIO_Common_GetConfigLock(); }

void ZEB_GPIO_Handler(unsigned port) { ZEB_GPIO_Common_Handler(port); }
