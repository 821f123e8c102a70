// Time-outs and the stopwatch, built on the device-level timer operations.
#include "periph/tmr.h"

void ZEB_TMR_Common_TO_Stop(zeb_tmr_regs_t *tmr)
{
    ZEB_TMR_Stop(tmr);
    ZEB_TMR_SetCount(tmr, 0);
}

unsigned ZEB_TMR_Common_TO_Elapsed(zeb_tmr_regs_t *tmr)
{
    // A timer whose input clock is unknown reads as no time at all.
    uint32_t time = 0;
    zeb_tmr_unit_t units = ZEB_TMR_UNIT_MICROSEC;
    ZEB_TMR_GetTime(tmr, tmr->cnt, &time, &units);

    switch (units) {
    case ZEB_TMR_UNIT_NANOSEC: return time / 1000;
    case ZEB_TMR_UNIT_MILLISEC: return time * 1000;
    case ZEB_TMR_UNIT_SEC: return time * 1000000;
    default: return time;
    }
}

// The stopwatch is the longest time-out there is; the count at the stop is
// the elapsed time.
void ZEB_TMR_Common_SW_Start(zeb_tmr_regs_t *tmr) { ZEB_TMR_TO_Start(tmr, 0xFFFFFFFF); }

unsigned ZEB_TMR_Common_SW_Stop(zeb_tmr_regs_t *tmr)
{
    const unsigned elapsed = ZEB_TMR_TO_Elapsed(tmr);
    ZEB_TMR_TO_Stop(tmr);
    return elapsed;
}
