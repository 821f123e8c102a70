// Timer device layer: instance checks, input clock choice, reset/clock/pins;
// the registers are programmed by the revision B layer, time-outs and the
// stopwatch by the common layer.
#include "periph/tmr.h"

#include "board/system.h"
#include "periph/gpio.h"
#include "periph/sys.h"
#include "periph/zeb_assert.h"

namespace {

// TMR0..TMR3 sit on the peripheral bus and can run from the fast oscillators;
// TMR4 and TMR5 are low-power timers with their own clock choices.
enum clock_family : uint8_t { FAMILY_MAIN, FAMILY_TMR4, FAMILY_TMR5 };

struct tmr_instance {
    uint32_t base;
    zeb_sys_reset_t reset;
    zeb_sys_periph_clock_t clock;
    const zeb_gpio_cfg_t *pin;   // output of the 32-bit timer or half A
    const zeb_gpio_cfg_t *pin_b; // output of half B
    clock_family family;
};

const tmr_instance instances[ZEB_TMR_INSTANCES] = {
    {ZEB_TMR0_BASE, ZEB_SYS_RESET0_TMR0, ZEB_SYS_PERIPH_CLOCK_TMR0, &gpio_cfg_tmr0, &gpio_cfg_tmr0b, FAMILY_MAIN},
    {ZEB_TMR1_BASE, ZEB_SYS_RESET0_TMR1, ZEB_SYS_PERIPH_CLOCK_TMR1, &gpio_cfg_tmr1, &gpio_cfg_tmr1b, FAMILY_MAIN},
    {ZEB_TMR2_BASE, ZEB_SYS_RESET0_TMR2, ZEB_SYS_PERIPH_CLOCK_TMR2, &gpio_cfg_tmr2, &gpio_cfg_tmr2b, FAMILY_MAIN},
    {ZEB_TMR3_BASE, ZEB_SYS_RESET0_TMR3, ZEB_SYS_PERIPH_CLOCK_TMR3, &gpio_cfg_tmr3, &gpio_cfg_tmr3b, FAMILY_MAIN},
    {ZEB_TMR4_BASE, ZEB_SYS_RESET_TMR4, ZEB_SYS_PERIPH_CLOCK_TMR4, &gpio_cfg_tmr4, &gpio_cfg_tmr4, FAMILY_TMR4},
    {ZEB_TMR5_BASE, ZEB_SYS_RESET_TMR5, ZEB_SYS_PERIPH_CLOCK_TMR5, &gpio_cfg_tmr5, &gpio_cfg_tmr5, FAMILY_TMR5},
};

// An oscillator as a timer's input clock: the oscillator to switch on, its
// frequency at the timer and the CLKSEL code that selects it.
struct input_clock {
    bool supported;
    zeb_sys_system_clock_t osc;
    uint32_t hz;
    uint8_t clksel;
};

constexpr input_clock NOT_SUPPORTED = {false, ZEB_SYS_CLOCK_ISO, 0, 0};

// Columns: ISO, IBRO, ERTCO, INRO, IBRO / 8 (zeb_tmr_clock_t 2..6). Any other
// choice runs the timer from the peripheral clock, CLKSEL 0.
const input_clock oscillators[3][5] = {
    {
        {true, ZEB_SYS_CLOCK_ISO, ZEB_TMR_ISO_FREQ, 1},
        {true, ZEB_SYS_CLOCK_IBRO, ZEB_TMR_IBRO_FREQ, 2},
        {true, ZEB_SYS_CLOCK_ERTCO, ZEB_TMR_ERTCO_FREQ, 3},
        NOT_SUPPORTED,
        NOT_SUPPORTED,
    },
    {
        NOT_SUPPORTED,
        {true, ZEB_SYS_CLOCK_IBRO, ZEB_TMR_IBRO_FREQ, 0},
        {true, ZEB_SYS_CLOCK_ERTCO, ZEB_TMR_ERTCO_FREQ, 1},
        {true, ZEB_SYS_CLOCK_INRO, ZEB_TMR_INRO_FREQ, 2},
        NOT_SUPPORTED,
    },
    {
        NOT_SUPPORTED,
        {true, ZEB_SYS_CLOCK_IBRO, ZEB_TMR_IBRO_FREQ, 0},
        NOT_SUPPORTED,
        {true, ZEB_SYS_CLOCK_INRO, ZEB_TMR_INRO_FREQ, 2},
        {true, ZEB_SYS_CLOCK_IBRO, ZEB_TMR_IBRO_FREQ / 8, 1},
    },
};

} // namespace

int ZEB_TMR_GET_IDX(zeb_tmr_regs_t *tmr)
{
    for (int i = 0; i < ZEB_TMR_INSTANCES; i++)
        if (tmr == ZEB_REGS(zeb_tmr_regs_t, instances[i].base)) return i;
    return -1;
}

int ZEB_TMR_Init(zeb_tmr_regs_t *tmr, zeb_tmr_cfg_t *cfg, bool init_pins)
{
    if (cfg == nullptr) return E_NULL_PTR;
    const int tmr_id = ZEB_TMR_GET_IDX(tmr);
    ZEB_ASSERT(tmr_id >= 0);
    const tmr_instance &inst = instances[tmr_id];

    // The input clock first: a choice this timer cannot make leaves it untouched.
    uint8_t clksel = 0;
    if (cfg->clock >= ZEB_TMR_ISO_CLK && cfg->clock <= ZEB_TMR_IBRO_DIV8_CLK) {
        const input_clock &in = oscillators[inst.family][cfg->clock - ZEB_TMR_ISO_CLK];
        if (!in.supported) return E_NOT_SUPPORTED;
        (void)ZEB_SYS_ClockSourceEnable(in.osc);
        ZEB_TMR_RevB_SetClockSourceFreq(tmr, (int)in.hz);
        clksel = in.clksel;
    } else {
        ZEB_TMR_RevB_SetClockSourceFreq(tmr, (int)(SystemCoreClock / 2));
    }

    if (inst.family == FAMILY_MAIN) {
        ZEB_SYS_Reset_Periph(inst.reset);
        ZEB_SYS_ClockEnable(inst.clock);
        if (init_pins) ZEB_GPIO_Config(cfg->bitMode == ZEB_TMR_BIT_MODE_16B ? inst.pin_b : inst.pin);
    } else {
        // The low-power timers always get their pin.
        ZEB_GPIO_Config(inst.pin);
        ZEB_SYS_Reset_Periph(inst.reset);
        ZEB_SYS_ClockEnable(inst.clock);
    }

    return ZEB_TMR_RevB_Init(tmr, cfg, clksel);
}

void ZEB_TMR_Start(zeb_tmr_regs_t *tmr) { ZEB_TMR_RevB_Start(tmr); }

void ZEB_TMR_Stop(zeb_tmr_regs_t *tmr) { ZEB_TMR_RevB_Stop(tmr); }

void ZEB_TMR_ClearFlags(zeb_tmr_regs_t *tmr) { ZEB_TMR_RevB_ClearFlags(tmr); }
void ZEB_TMR_SetCount(zeb_tmr_regs_t *tmr, uint32_t cnt) { ZEB_TMR_RevB_SetCount(tmr, cnt); }
void ZEB_TMR_TO_Start(zeb_tmr_regs_t *tmr, uint32_t us) { ZEB_TMR_RevB_TO_Start(tmr, us); }
void ZEB_TMR_TO_Stop(zeb_tmr_regs_t *tmr) { ZEB_TMR_Common_TO_Stop(tmr); }
unsigned ZEB_TMR_TO_Elapsed(zeb_tmr_regs_t *tmr) { return ZEB_TMR_Common_TO_Elapsed(tmr); }
void ZEB_TMR_SW_Start(zeb_tmr_regs_t *tmr) { ZEB_TMR_Common_SW_Start(tmr); }
unsigned ZEB_TMR_SW_Stop(zeb_tmr_regs_t *tmr) { return ZEB_TMR_Common_SW_Stop(tmr); }

int ZEB_TMR_GetTime(zeb_tmr_regs_t *tmr, uint32_t ticks, uint32_t *time, zeb_tmr_unit_t *units)
{
    return ZEB_TMR_RevB_GetTime(tmr, ticks, time, units);
}
