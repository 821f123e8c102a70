// Pulse train revision A: channel registers from a configuration.
#include "board/system.h"
#include "periph/pt.h"
#include "periph/zeb_assert.h"

void ZEB_PT_RevA_Init(zeb_ptg_reva_regs_t *ptg)
{
    ptg->enable = 0;
    // Writing back the bits just read acknowledges the flags that are pending.
    ptg->stop_intfl = (uint32_t)ptg->stop_intfl;
    ptg->ready_intfl = (uint32_t)ptg->ready_intfl;
}

int ZEB_PT_RevA_Config(zeb_ptg_reva_regs_t *ptg, zeb_pt_cfg_t *cfg)
{
    if (cfg == nullptr || cfg->bps == 0) return E_BAD_PARAM;

    const uint32_t ptClock = SystemCoreClock / 2;
    if (ptClock == 0) return E_UNINITIALIZED;
    if (cfg->bps > ptClock) return E_BAD_STATE;

    uint32_t rate = ptClock / cfg->bps;

    ptg->enable &= ~(cfg->channel < 32 ? 1u << cfg->channel : 0u);

    if (cfg->bps > 1000000) rate += 2;

    zeb_pt_regs_t *temp = nullptr;
    switch (cfg->channel) {
    case 0: temp = ZEB_PT0; break;
    case 1: temp = ZEB_PT1; break;
    case 2: temp = ZEB_PT2; break;
    case 3: temp = ZEB_PT3; break;
    }
    ZEB_ASSERT(temp != NULL);

    temp->rate_length =
        (rate & ZEB_F_PT_RATE_LENGTH_RATE_CONTROL) | ((uint32_t)cfg->ptLength << ZEB_F_PT_RATE_LENGTH_MODE_POS);
    temp->train = cfg->pattern;
    temp->loop = (((uint32_t)cfg->loopDelay << ZEB_F_PT_LOOP_DELAY_POS) & ZEB_F_PT_LOOP_DELAY) | cfg->loop;
    return E_NO_ERROR;
}

int ZEB_PT_RevA_SqrWaveConfig(zeb_ptg_reva_regs_t *ptg, unsigned int channel, uint32_t freq)
{
    (void)ptg;
    zeb_pt_cfg_t sqwcfg;
    sqwcfg.channel = channel;
    // One period takes two bits, high and low, so 1000 Hz needs 2000 bps.
    sqwcfg.bps = 2 * freq;
    sqwcfg.pattern = 0;
    sqwcfg.ptLength = ZEB_V_PT_RATE_LENGTH_MODE_SQUARE_WAVE;
    sqwcfg.loop = 0;
    sqwcfg.loopDelay = 0;
    // Going through ZEB_PT_Config also sets up the channel's pin.
    return ZEB_PT_Config(&sqwcfg);
}

void ZEB_PT_RevA_Start(zeb_ptg_reva_regs_t *ptg, unsigned int pts)
{
    ptg->enable |= pts;
    // The enable bits cross into the generator's clock domain.
    while ((ptg->enable & pts) != pts) {}
}

// Reports 1 as soon as one of the channels in pts is enabled, not only when they all are.
uint32_t ZEB_PT_RevA_IsActive(zeb_ptg_reva_regs_t *ptg, uint32_t pts) { return (ptg->enable & pts) ? 1 : 0; }
