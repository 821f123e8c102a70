// Timer revision B: the register programming, and the input clock each timer
// was set up with (for turning counts into time).
#include "board/system.h"
#include "periph/tmr.h"
#include "periph/zeb_assert.h"

static zeb_tmr_revb_clksrc_freq_t tmr_clksrc[ZEB_TMR_INSTANCES];
static bool g_is_clock_locked[ZEB_TMR_INSTANCES];

namespace {

// Index of the timer; any other register block stops the system.
int checked_id(zeb_tmr_revb_regs_t *tmr)
{
    const int tmr_id = ZEB_TMR_GET_IDX(tmr);
    ZEB_ASSERT(tmr_id >= 0);
    return tmr_id;
}

// The register bits of the halves a bit mode uses.
uint32_t halves(zeb_tmr_bit_mode_t mode)
{
    switch (mode) {
    case ZEB_TMR_BIT_MODE_32: return 0xFFFFFFFFu;
    case ZEB_TMR_BIT_MODE_16A: return 0x0000FFFFu;
    case ZEB_TMR_BIT_MODE_16B: return 0xFFFF0000u;
    default: return 0;
    }
}

} // namespace

int ZEB_TMR_RevB_Init(zeb_tmr_revb_regs_t *tmr, zeb_tmr_cfg_t *cfg, uint8_t clk_src)
{
    const int tmr_id = checked_id(tmr);
    if (cfg == nullptr) return E_NULL_PTR;

    if (cfg->bitMode == ZEB_TMR_BIT_MODE_32)
        tmr->ctrl1 |= ZEB_F_TMR_CTRL1_CASCADE;
    else
        tmr->ctrl1 &= ~ZEB_F_TMR_CTRL1_CASCADE;

    tmr->intfl |= ZEB_F_TMR_INTFL_IRQ_A | ZEB_F_TMR_INTFL_IRQ_B;

    const uint32_t used = halves(cfg->bitMode);
    if (!g_is_clock_locked[tmr_id]) {
        const uint32_t field = used & (ZEB_F_TMR_CTRL1_CLKSEL_A | ZEB_F_TMR_CTRL1_CLKSEL_B);
        const uint32_t sel =
            ((uint32_t)clk_src << ZEB_F_TMR_CTRL1_CLKSEL_A_POS) | ((uint32_t)clk_src << ZEB_F_TMR_CTRL1_CLKSEL_B_POS);
        tmr->ctrl1 = (tmr->ctrl1 & ~field) | (sel & field);
    }

    // The prescaler code is already in CLKDIV_A's position.
    const uint32_t div_field = used & (ZEB_F_TMR_CTRL0_CLKDIV_A | ZEB_F_TMR_CTRL0_CLKDIV_B);
    const uint32_t div = (uint32_t)(cfg->pres & 0xF0) * 0x10001u;
    tmr->ctrl0 = (tmr->ctrl0 & ~div_field) | (div & div_field);

    if (cfg->bitMode == ZEB_TMR_BIT_MODE_16B && cfg->mode != ZEB_TMR_MODE_ONESHOT &&
        cfg->mode != ZEB_TMR_MODE_CONTINUOUS && cfg->mode != ZEB_TMR_MODE_COMPARE)
        return E_NOT_SUPPORTED;
    if (cfg->mode > ZEB_TMR_MODE_DUAL_EDGE) return E_NO_ERROR;

    ZEB_TMR_RevB_ConfigGeneric(tmr, cfg);
    return E_NO_ERROR;
}

void ZEB_TMR_RevB_ConfigGeneric(zeb_tmr_revb_regs_t *tmr, zeb_tmr_cfg_t *cfg)
{
    checked_id(tmr);
    if (cfg == nullptr) return;
    const unsigned off = cfg->bitMode == ZEB_TMR_BIT_MODE_16B ? 16 : 0;

    tmr->ctrl0 |= ZEB_F_TMR_CTRL0_CLKEN_A << off;
    while (!(tmr->ctrl1 & (ZEB_F_TMR_CTRL1_CLKRDY_A << off))) {}

    tmr->ctrl0 |= (uint32_t)cfg->mode << off;
    tmr->ctrl0 |= ((uint32_t)cfg->pol << ZEB_F_TMR_CTRL0_POL_A_POS) << off;

    // The count lives in the timer's clock domain: wait until it took the write.
    tmr->cnt = 1u << off;
    while (!(tmr->intfl & (ZEB_F_TMR_INTFL_WRDONE_A << off))) {}

    tmr->cmp = cfg->cmp_cnt << off;
    tmr->ctrl1 &= ~(ZEB_F_TMR_CTRL1_OUTEN_A << off);
}

void ZEB_TMR_RevB_Start(zeb_tmr_revb_regs_t *tmr)
{
    checked_id(tmr);
    if (tmr->ctrl0 & ZEB_F_TMR_CTRL0_CLKEN_A) {
        tmr->ctrl0 |= ZEB_F_TMR_CTRL0_EN_A;
        while (!(tmr->ctrl1 & ZEB_F_TMR_CTRL1_CLKEN_A)) {}
    }
    if (tmr->ctrl0 & ZEB_F_TMR_CTRL0_CLKEN_B) {
        tmr->ctrl0 |= ZEB_F_TMR_CTRL0_EN_B;
        while (!(tmr->ctrl1 & ZEB_F_TMR_CTRL1_CLKEN_B)) {}
    }
}

void ZEB_TMR_RevB_Stop(zeb_tmr_revb_regs_t *tmr)
{
    checked_id(tmr);
    tmr->ctrl0 &= ~(ZEB_F_TMR_CTRL0_EN_A | ZEB_F_TMR_CTRL0_EN_B);
}

void ZEB_TMR_RevB_ClearFlags(zeb_tmr_revb_regs_t *tmr)
{
    checked_id(tmr);
    tmr->intfl |= ZEB_F_TMR_INTFL_IRQ_A | ZEB_F_TMR_INTFL_IRQ_B;
}

void ZEB_TMR_RevB_SetCount(zeb_tmr_revb_regs_t *tmr, uint32_t cnt)
{
    checked_id(tmr);
    tmr->cnt = cnt;
    while (!(tmr->intfl & ZEB_F_TMR_INTFL_WRDONE_A)) {}
}

// A one-shot 32-bit time-out of `us` microseconds on the peripheral clock,
// with the smallest prescaler that keeps the compare value in 32 bits.
void ZEB_TMR_RevB_TO_Start(zeb_tmr_revb_regs_t *tmr, uint32_t us)
{
    checked_id(tmr);
    if (us == 0) return;

    uint64_t ticks = (uint64_t)(SystemCoreClock / 2) * us / 1000000u;
    unsigned shift = 0;
    while (ticks > 0xFFFFFFFFu) {
        ticks >>= 1;
        shift++;
    }

    zeb_tmr_cfg_t cfg = {
        (zeb_tmr_pres_t)(shift << 4), ZEB_TMR_MODE_ONESHOT, ZEB_TMR_BIT_MODE_32, ZEB_TMR_APB_CLK, (uint32_t)ticks, 0};
    ZEB_TMR_Stop(tmr);
    ZEB_TMR_Init(tmr, &cfg, false);
    tmr->ctrl1 |= ZEB_F_TMR_CTRL1_CASCADE;
    ZEB_TMR_ClearFlags(tmr);
    ZEB_TMR_Start(tmr);
}

// Counts of half A as time, in the finest unit whose value fits in 32 bits.
int ZEB_TMR_RevB_GetTime(zeb_tmr_revb_regs_t *tmr, uint32_t ticks, uint32_t *time, zeb_tmr_unit_t *units)
{
    checked_id(tmr);
    // Without a recorded input clock there is nothing to convert with.
    const int freq = ZEB_TMR_RevB_GetClockSourceFreq(tmr);
    if (freq < 0) return freq;
    const uint32_t prescale = 1u << ((tmr->ctrl0 & ZEB_F_TMR_CTRL0_CLKDIV_A) >> ZEB_F_TMR_CTRL0_CLKDIV_A_POS);

    const uint64_t t = (uint64_t)ticks * prescale;
    const uint64_t f = (uint32_t)freq;
    const struct {
        uint64_t mul, div;
        zeb_tmr_unit_t unit;
    } forms[] = {
        {1000000, f / 1000, ZEB_TMR_UNIT_NANOSEC},
        {1000000, f, ZEB_TMR_UNIT_MICROSEC},
        {1000, f, ZEB_TMR_UNIT_MILLISEC},
        {1, f, ZEB_TMR_UNIT_SEC},
    };
    for (const auto &form : forms) {
        // A product beyond 64 bits divided by a 32-bit frequency cannot fit
        // in 32 bits; a clock below 1 kHz has no nanosecond form.
        if (form.div == 0 || t > UINT64_MAX / form.mul) continue;
        const uint64_t q = t * form.mul / form.div;
        if ((q >> 32) == 0) {
            *time = (uint32_t)q;
            *units = form.unit;
            return E_NO_ERROR;
        }
    }
    return E_INVALID;
}

void ZEB_TMR_RevB_SetClockSourceFreq(zeb_tmr_revb_regs_t *tmr, int freq)
{
    const int tmr_id = checked_id(tmr);
    if (g_is_clock_locked[tmr_id]) return;
    tmr_clksrc[tmr_id].configured = true;
    tmr_clksrc[tmr_id].freq = (uint32_t)freq;
}

int ZEB_TMR_RevB_GetClockSourceFreq(zeb_tmr_revb_regs_t *tmr)
{
    const int tmr_id = checked_id(tmr);
    if (!tmr_clksrc[tmr_id].configured) return E_BAD_STATE;
    return (int)tmr_clksrc[tmr_id].freq;
}
