// GPIO revision A: register operations of the ordinary ports 0..2.
#include "periph/gpio.h"

// Performs the register work for ports whose pins each own one bit in every register. Output
// levels, flags and function enables go through set and clear registers, where a write names just
// the affected pins. Supply, input enable and drive strength have no such pair here and are read,
// changed and written back. These functions do not check the configuration lock or start clocks;
// ZEB_GPIO_Config does both before calling them.
uint32_t ZEB_GPIO_RevA_InGet(zeb_gpio_reva_regs_t *port, uint32_t mask) { return port->in & mask; }
void ZEB_GPIO_RevA_OutSet(zeb_gpio_reva_regs_t *port, uint32_t mask) { port->out_set = mask; }
void ZEB_GPIO_RevA_OutClr(zeb_gpio_reva_regs_t *port, uint32_t mask) { port->out_clr = mask; }
uint32_t ZEB_GPIO_RevA_GetFlags(zeb_gpio_reva_regs_t *port) { return port->intfl; }
void ZEB_GPIO_RevA_ClearFlags(zeb_gpio_reva_regs_t *port, uint32_t flags) { port->intfl_clr = flags; }

int ZEB_GPIO_RevA_SetVSSEL(zeb_gpio_reva_regs_t *port, zeb_gpio_vssel_t vssel, uint32_t mask)
{
    switch (vssel) {
    case ZEB_GPIO_VSSEL_VDDIO: port->vssel &= ~mask; return E_NO_ERROR;
    case ZEB_GPIO_VSSEL_VDDIOH: port->vssel |= mask; return E_NO_ERROR;
    default: return E_BAD_PARAM;
    }
}

// The function is selected by the four enable bits of each pin; the order of
// the writes keeps a pin from passing through an unwanted function.
int ZEB_GPIO_RevA_SetAF(zeb_gpio_reva_regs_t *port, zeb_gpio_func_t func, uint32_t mask)
{
    port->inen |= mask;
    port->en0_set = mask;

    switch (func) {
    case ZEB_GPIO_FUNC_IN:
        port->outen_clr = mask;
        port->en0_set = mask;
        port->en1_clr = mask;
        port->en2_clr = mask;
        port->en3_clr = mask;
        break;
    case ZEB_GPIO_FUNC_OUT:
        port->outen_set = mask;
        port->en0_set = mask;
        port->en1_clr = mask;
        port->en2_clr = mask;
        port->en3_clr = mask;
        break;
    case ZEB_GPIO_FUNC_ALT1:
        port->en3_clr = mask;
        port->en2_clr = mask;
        port->en1_clr = mask;
        port->en0_clr = mask;
        break;
    case ZEB_GPIO_FUNC_ALT2:
        port->en3_clr = mask;
        port->en2_clr = mask;
        port->en1_set = mask;
        port->en0_clr = mask;
        break;
    case ZEB_GPIO_FUNC_ALT3:
        port->en3_clr = mask;
        port->en2_set = mask;
        port->en1_clr = mask;
        port->en0_clr = mask;
        break;
    case ZEB_GPIO_FUNC_ALT4:
        port->en3_clr = mask;
        port->en2_set = mask;
        port->en1_set = mask;
        port->en0_clr = mask;
        break;
    default: return E_BAD_PARAM;
    }
    return E_NO_ERROR;
}

int ZEB_GPIO_RevA_SetDriveStrength(zeb_gpio_reva_regs_t *port, zeb_gpio_drvstr_t drvstr, uint32_t mask)
{
    const unsigned level = drvstr <= ZEB_GPIO_DRVSTR_3 ? drvstr : 0;
    if (level & 1u)
        port->ds0 |= mask;
    else
        port->ds0 &= ~mask;
    if (level & 2u)
        port->ds1 |= mask;
    else
        port->ds1 &= ~mask;
    return E_NO_ERROR;
}
