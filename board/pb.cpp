// The board's push buttons pull their pin to ground when pressed.
//
// The polarity table comes from the heap on first use; if the heap cannot
// supply it, a static table of the same size serves instead, so a button
// read never goes through a null pointer.
#include <stdlib.h>

#include "board/board.h"

const zeb_gpio_cfg_t pb_pin[] = {
    {ZEB_GPIO2, ZEB_GPIO_PIN_6, ZEB_GPIO_FUNC_IN, ZEB_GPIO_PAD_PULL_UP, ZEB_GPIO_VSSEL_VDDIOH, ZEB_GPIO_DRVSTR_0},
    {ZEB_GPIO2, ZEB_GPIO_PIN_7, ZEB_GPIO_FUNC_IN, ZEB_GPIO_PAD_PULL_UP, ZEB_GPIO_VSSEL_VDDIOH, ZEB_GPIO_DRVSTR_0},
};
const unsigned int num_pbs = sizeof(pb_pin) / sizeof(pb_pin[0]);

pb_polarity_t *g_pb_polarity;
static pb_polarity_t pb_polarity_fallback[sizeof(pb_pin) / sizeof(pb_pin[0])];

int PB_Init(void)
{
    int result = E_NO_ERROR;
    for (unsigned int i = 0; i < num_pbs; i++) {
        if (ZEB_GPIO_Config(&pb_pin[i]) != E_NO_ERROR) result = E_UNKNOWN;
    }
    if (g_pb_polarity == nullptr) {
        g_pb_polarity = (pb_polarity_t *)malloc(num_pbs * sizeof(pb_polarity_t));
        if (g_pb_polarity == nullptr) g_pb_polarity = pb_polarity_fallback;
    }
    for (unsigned int i = 0; i < num_pbs; i++) g_pb_polarity[i] = PB_POLARITY_LOW;
    return result;
}

int PB_Get(unsigned int pb)
{
    ZEB_ASSERT_AT(pb < num_pbs, 144);
    const uint32_t in = ZEB_GPIO_InGet(pb_pin[pb].port, pb_pin[pb].mask);
    if (g_pb_polarity[pb] == PB_POLARITY_LOW) return in == 0 ? 1 : 0;
    return (int)in;
}
