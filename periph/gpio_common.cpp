// State shared by all GPIO ports: per-pin interrupt callbacks and the
// configuration lock.
#include "periph/gpio.h"
#include "periph/zeb_assert.h"

// Keeps one callback and one argument per pin and runs them when a port interrupts. The first
// initialization empties the callback table and later ones leave it alone, so registration must
// follow the first. The handler takes a snapshot of the port's flags, clears them and walks the
// bits from pin 0 upward.
static zeb_gpio_callback_fn callback[ZEB_CFG_GPIO_INSTANCES][ZEB_CFG_GPIO_PINS_PORT];
static void *cbparam[ZEB_CFG_GPIO_INSTANCES][ZEB_CFG_GPIO_PINS_PORT];
static uint8_t initialized;
static zeb_gpio_config_lock_t cfg_lock = ZEB_GPIO_CONFIG_UNLOCKED;

int ZEB_GPIO_Common_Init(void)
{
    // ZEB_GPIO_Config comes through here on each call, so without this guard configuring one pin
    // would drop the callbacks of all the others.
    if (!initialized) {
        for (unsigned p = 0; p < ZEB_CFG_GPIO_INSTANCES; p++)
            for (unsigned i = 0; i < ZEB_CFG_GPIO_PINS_PORT; i++) callback[p][i] = nullptr;
        initialized = 1;
    }
    return E_NO_ERROR;
}

void ZEB_GPIO_Common_RegisterCallback(unsigned port, unsigned pin, zeb_gpio_callback_fn fn, void *param)
{
    ZEB_ASSERT(port < ZEB_CFG_GPIO_INSTANCES && pin < ZEB_CFG_GPIO_PINS_PORT);
    callback[port][pin] = fn;
    cbparam[port][pin] = param;
}

void ZEB_GPIO_Common_Handler(unsigned port)
{
    ZEB_ASSERT_AT(port < ZEB_CFG_GPIO_INSTANCES, 78);

    static zeb_gpio_regs_t *const ports[ZEB_CFG_GPIO_INSTANCES] = {ZEB_GPIO0, ZEB_GPIO1, ZEB_GPIO2, ZEB_GPIO3};
    uint32_t stat = ZEB_GPIO_GetFlags(ports[port]);
    // Clearing before the callbacks run means that an event arriving during a callback sets its
    // flag anew instead of being wiped afterwards.
    ZEB_GPIO_ClearFlags(ports[port], stat);

    // The loop ends once no set bits remain: stat 0x5 visits pins 0, 1 and 2 and calls those of 0
    // and 2. Flags without a callback are just cleared.
    for (unsigned pin = 0; stat != 0; pin++, stat >>= 1) {
        if ((stat & 1u) && callback[port][pin]) callback[port][pin](cbparam[port][pin]);
    }
}

zeb_gpio_config_lock_t ZEB_GPIO_Common_GetConfigLock(void) { return cfg_lock; }
