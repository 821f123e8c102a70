// Pulse-train device layer: clock, reset and clock scale of the generator,
// and the output pin of each channel.
#include "periph/pt.h"

#include "periph/gpio.h"
#include "periph/sys.h"
#include "periph/zeb_assert.h"

void ZEB_PT_Init(zeb_clk_scale_t clk_scale)
{
    ZEB_ASSERT(clk_scale <= 128);

    ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_PT);
    ZEB_SYS_Reset_Periph(ZEB_SYS_RESET1_PT);

    // The generator runs from the system clock divider.
    ZEB_GCR->clkctrl &= ~ZEB_F_GCR_CLKCTRL_SYSCLK_DIV;
    if (clk_scale <= ZEB_PT_CLK_DIV128) ZEB_GCR->clkctrl |= (uint32_t)clk_scale << ZEB_F_GCR_CLKCTRL_SYSCLK_DIV_POS;

    ZEB_PT_RevA_Init(ZEB_PTG);
}

// A configuration the generator refuses is reported to the caller (after the
// channel's pin has been set up, as for an accepted one), rather than being
// turned into success.
int ZEB_PT_Config(zeb_pt_cfg_t *cfg)
{
    if (cfg == nullptr) return E_BAD_PARAM;

    const int err = ZEB_PT_RevA_Config(ZEB_PTG, cfg);

    static const zeb_gpio_cfg_t *const pins[4] = {&gpio_cfg_pt0, &gpio_cfg_pt1, &gpio_cfg_pt2, &gpio_cfg_pt3};
    if (cfg->channel >= 4) return E_BAD_PARAM;
    ZEB_GPIO_Config(pins[cfg->channel]);
    return err;
}

int ZEB_PT_SqrWaveConfig(unsigned int channel, uint32_t freq)
{
    return ZEB_PT_RevA_SqrWaveConfig(ZEB_PTG, channel, freq);
}
void ZEB_PT_Start(unsigned int pts) { ZEB_PT_RevA_Start(ZEB_PTG, pts); }
uint32_t ZEB_PT_IsActive(uint32_t pts) { return ZEB_PT_RevA_IsActive(ZEB_PTG, pts); }
