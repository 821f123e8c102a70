// SysTick counts down at the core clock from LOAD to 0 and sets COUNTFLAG at
// every wrap (a read of CTRL clears it). A delay is a number of wraps still to
// come (`overflows`) and the counter value at which the wait ends after the
// last one (`endtick`). SysTick is started for the delay if it was idle and put
// back as it was found afterwards.
//
// An asynchronous delay longer than one SysTick period never completes: the
// SysTick vector keeps its default handler and ZEB_DelayCheck does not count
// wraps. Nothing in this firmware asks for one (every asynchronous caller
// waits 1000 us).
#include "periph/delay.h"

#include "board/system.h"

static volatile int overflows = -1;
static uint32_t endtick;
static uint32_t ctrl_save;
static zeb_delay_complete_t cbFunc;

static void ZEB_DelayInit(uint32_t us)
{
    zeb_systick_regs_t *st = ZEB_SYSTICK;
    uint32_t starttick = st->val;
    ctrl_save = st->ctrl & ~ZEB_F_SYSTICK_CTRL_COUNTFLAG;

    uint32_t reload;
    if (ctrl_save & ZEB_F_SYSTICK_CTRL_ENABLE) {
        reload = st->load + 1;
    } else {
        st->load = 0xFFFFFF;
        st->val = 0xFFFFFF;
        st->ctrl = ZEB_F_SYSTICK_CTRL_ENABLE | ZEB_F_SYSTICK_CTRL_CLKSOURCE;
        starttick = 0xFFFFFF;
        reload = 0x1000000;
    }

    const uint32_t ticks = (uint32_t)((uint64_t)us * SystemCoreClock / 1000000u);
    overflows = (int)(ticks / reload);
    const uint32_t last = ticks % reload;
    if (starttick > last) {
        endtick = starttick - last;
    } else {
        overflows = overflows + 1;
        endtick = starttick + reload - last;
    }
}

void ZEB_DelayAbort(void)
{
    if (cbFunc) {
        zeb_delay_complete_t cb = cbFunc;
        cbFunc = nullptr;
        cb(E_ABORT);
    }
    ZEB_SYSTICK->ctrl = ctrl_save;
    overflows = -1;
}

int ZEB_Delay(uint32_t us)
{
    if (overflows > 0) return E_BUSY;
    if (us == 0) return E_NO_ERROR;

    ZEB_DelayInit(us);
    zeb_systick_regs_t *st = ZEB_SYSTICK;
    while (overflows > 0) {
        if (st->ctrl & ZEB_F_SYSTICK_CTRL_COUNTFLAG) overflows = overflows - 1;
    }
    while (st->val > endtick) {}
    ZEB_DelayAbort();
    return E_NO_ERROR;
}

int ZEB_DelayAsync(uint32_t us, zeb_delay_complete_t callback)
{
    cbFunc = callback;
    if (overflows > 0) return E_BUSY;
    if (us == 0) return E_NO_ERROR;

    ZEB_DelayInit(us);
    if (overflows > 0) ZEB_SYSTICK->ctrl |= ZEB_F_SYSTICK_CTRL_TICKINT;
    return E_NO_ERROR;
}

int ZEB_DelayCheck(void)
{
    if (overflows < 0) {
        if (cbFunc) {
            zeb_delay_complete_t cb = cbFunc;
            cbFunc = nullptr;
            cb(E_NO_ERROR);
        }
        return E_NO_ERROR;
    }
    if (overflows != 0 || ZEB_SYSTICK->val > endtick) return E_BUSY;
    ZEB_DelayAbort();
    return E_NO_ERROR;
}
