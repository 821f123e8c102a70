#include "periph/sys.h"

#include "board/system.h"
#include "periph/delay.h"
#include "periph/gpio.h"

namespace {

// Clock-disable / reset registers by bit number: 0..31 GCR word 0,
// 32..63 GCR word 1, 64 and up the low-power GCR.
zeb_reg_t &pclkdis_reg(unsigned bit)
{
    // Number 48 (SPI0) lands in pclkdis1 at bit 16.
    if (bit < 32) return ZEB_GCR->pclkdis0;
    if (bit < 64) return ZEB_GCR->pclkdis1;
    return ZEB_LPGCR->pclkdis;
}

zeb_reg_t &rst_reg(unsigned bit)
{
    if (bit < 32) return ZEB_GCR->rst0;
    if (bit < 64) return ZEB_GCR->rst1;
    return ZEB_LPGCR->rst;
}

struct clock_source_bits {
    uint32_t enable; // 0: always on
    uint32_t ready;
};

// Enable and ready bits of the oscillators; false for values that name no
// oscillator (1, 2, EXTCLK and above).
bool oscillator_bits(zeb_sys_system_clock_t clock, clock_source_bits *bits)
{
    switch (clock) {
    case ZEB_SYS_CLOCK_ISO: *bits = {ZEB_F_GCR_CLKCTRL_ISO_EN, ZEB_F_GCR_CLKCTRL_ISO_RDY}; return true;
    case ZEB_SYS_CLOCK_INRO: *bits = {0, ZEB_F_GCR_CLKCTRL_INRO_RDY}; return true;
    case ZEB_SYS_CLOCK_IPO: *bits = {ZEB_F_GCR_CLKCTRL_IPO_EN, ZEB_F_GCR_CLKCTRL_IPO_RDY}; return true;
    case ZEB_SYS_CLOCK_IBRO: *bits = {ZEB_F_GCR_CLKCTRL_IBRO_EN, ZEB_F_GCR_CLKCTRL_IBRO_RDY}; return true;
    case ZEB_SYS_CLOCK_ERTCO: *bits = {ZEB_F_GCR_CLKCTRL_ERTCO_EN, ZEB_F_GCR_CLKCTRL_ERTCO_RDY}; return true;
    default: return false;
    }
}

} // namespace

void ZEB_SYS_ClockEnable(zeb_sys_periph_clock_t clock) { pclkdis_reg(clock) &= ~(1u << (clock % 32)); }

void ZEB_SYS_ClockDisable(zeb_sys_periph_clock_t clock) { pclkdis_reg(clock) |= 1u << (clock % 32); }

int ZEB_SYS_IsClockEnabled(zeb_sys_periph_clock_t clock) { return (pclkdis_reg(clock) & (1u << (clock % 32))) ? 0 : 1; }

void ZEB_SYS_Reset_Periph(zeb_sys_reset_t reset)
{
    zeb_reg_t &reg = rst_reg(reset);
    const uint32_t bit = 1u << (reset % 32);
    reg = bit;
    while (reg & bit) {}
}

// ready is a bit mask within clkctrl. The bit is tested before the delay, so a clock that is ready
// at the last moment still counts as success.
int ZEB_SYS_Clock_Timeout(uint32_t ready)
{
    ZEB_DelayAsync(1000, nullptr);
    for (;;) {
        if (ZEB_GCR->clkctrl & ready) {
            // Ends the delay early, so that it does not stay pending after success.
            ZEB_DelayAbort();
            return E_NO_ERROR;
        }
        if (ZEB_DelayCheck() != E_BUSY) return E_TIME_OUT;
    }
}

int ZEB_SYS_ClockSourceEnable(zeb_sys_system_clock_t clock)
{
    if (clock == ZEB_SYS_CLOCK_EXTCLK) return ZEB_GPIO_Config(&gpio_cfg_extclk);
    clock_source_bits bits;
    if (!oscillator_bits(clock, &bits)) return E_BAD_PARAM;
    // INRO has no enable bit and goes straight to the wait.
    if (bits.enable) ZEB_GCR->clkctrl |= bits.enable;
    return ZEB_SYS_Clock_Timeout(bits.ready);
}

int ZEB_SYS_Clock_Select(zeb_sys_system_clock_t clock)
{
    const uint32_t saved = ZEB_GCR->clkctrl;
    uint32_t sel = clock;
    if (clock == ZEB_SYS_CLOCK_EXTCLK) {
        int err = ZEB_GPIO_Config(&gpio_cfg_extclk);
        if (err != E_NO_ERROR) return err;
        sel = 7;
    } else {
        clock_source_bits bits;
        if (!oscillator_bits(clock, &bits)) return E_BAD_PARAM;
        // A source that is already enabled is taken as ready and not waited for.
        if (bits.enable && !(ZEB_GCR->clkctrl & bits.enable)) {
            ZEB_GCR->clkctrl |= bits.enable;
            if (ZEB_SYS_Clock_Timeout(bits.ready) != E_NO_ERROR) return E_TIME_OUT;
        }
    }

    // Replaces the selection in a single write. Clearing the field first would briefly select 0,
    // which is ISO.
    ZEB_GCR->clkctrl = (ZEB_GCR->clkctrl & ~ZEB_F_GCR_CLKCTRL_SYSCLK_SEL) | (sel << ZEB_F_GCR_CLKCTRL_SYSCLK_SEL_POS);

    if (ZEB_SYS_Clock_Timeout(ZEB_F_GCR_CLKCTRL_SYSCLK_RDY) != E_NO_ERROR) {
        // Only the selection is put back; an oscillator started above stays on.
        ZEB_GCR->clkctrl = (ZEB_GCR->clkctrl & ~ZEB_F_GCR_CLKCTRL_SYSCLK_SEL) | (saved & ZEB_F_GCR_CLKCTRL_SYSCLK_SEL);
        return E_TIME_OUT;
    }
    // Reached only after a completed switch, so on failure SystemCoreClock still describes the
    // restored source.
    SystemCoreClockUpdate();
    return E_NO_ERROR;
}

void ZEB_ICC_Enable(zeb_icc_regs_t *icc)
{
    icc->ctrl &= ~ZEB_F_ICC_CTRL_EN;
    icc->invalidate = 1;
    while (!(icc->ctrl & ZEB_F_ICC_CTRL_RDY)) {}
    icc->ctrl |= ZEB_F_ICC_CTRL_EN;
    while (!(icc->ctrl & ZEB_F_ICC_CTRL_RDY)) {}
}

int ZEB_GetLock(uint32_t *lock, uint32_t value)
{
    for (;;) {
        // A lock that is held returns E_BUSY at once; the loop repeats only when the exclusive
        // store fails.
        if (zeb_ldrex(lock) != 0) return E_BUSY;
        if (zeb_strex(lock, value) == 0) break;
    }
    // Keeps accesses to the protected data from moving ahead of taking the lock.
    zeb_dmb();
    return E_NO_ERROR;
}

void ZEB_FreeLock(uint32_t *lock)
{
    // Makes writes done under the lock visible before the lock reads as free.
    zeb_dmb();
    *lock = 0;
}
