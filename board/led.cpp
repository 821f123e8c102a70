// The board's two LEDs light when their pin is driven low.
#include "board/board.h"

// The order gives the indexes their meaning: LED1 is entry 0 on pin 2, LED2 is entry 1 on pin 3.
const zeb_gpio_cfg_t led_pin[] = {
    {ZEB_GPIO0, ZEB_GPIO_PIN_2, ZEB_GPIO_FUNC_OUT, ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_VDDIOH, ZEB_GPIO_DRVSTR_0},
    {ZEB_GPIO0, ZEB_GPIO_PIN_3, ZEB_GPIO_FUNC_OUT, ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_VDDIOH, ZEB_GPIO_DRVSTR_0},
};
const unsigned int num_leds = sizeof(led_pin) / sizeof(led_pin[0]);

int LED_Init(void)
{
    int result = E_NO_ERROR;
    // A failure does not stop the loop, so the other LED is still set up and the error is reported
    // at the end.
    for (unsigned int i = 0; i < num_leds; i++) {
        ZEB_GPIO_OutSet(led_pin[i].port, led_pin[i].mask); // dark before it becomes an output
        if (ZEB_GPIO_Config(&led_pin[i]) != E_NO_ERROR) result = E_UNKNOWN;
    }
    return result;
}

void LED_On(unsigned int idx)
{
    // Checked before the table is indexed, as idx comes straight from the caller.
    ZEB_ASSERT_AT(idx < num_leds, 46);
    ZEB_GPIO_OutClr(led_pin[idx].port, led_pin[idx].mask);
}

void LED_Off(unsigned int idx)
{
    ZEB_ASSERT_AT(idx < num_leds, 57);
    ZEB_GPIO_OutSet(led_pin[idx].port, led_pin[idx].mask);
}
