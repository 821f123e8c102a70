// The evaluation board: console, LEDs, push buttons, camera power, and the
// board's own interrupt handlers.
#ifndef ZEB_BOARD_H
#define ZEB_BOARD_H

#include "periph/gpio.h"
#include "periph/uart.h"
#include "periph/zeb_assert.h"

#define CONSOLE_UART 0
#define CONSOLE_BAUD 115200
#define TS_SPI_FREQ 1000000

// These are pin levels rather than truth values, because the LEDs light on a low pin.
#define LED_ON 0
#define LED_OFF 1
// Indexes into led_pin; LED_On and LED_Off assert that the index is below num_leds.
#define LED1 0
#define LED2 1
#define LED_GREEN LED1
#define LED_RED LED2

#define POWER_OFF 0
#define POWER_ON 1

// With LOW, PB_Get returns 1 when the pin reads zero; with HIGH it passes the masked pin value
// through.
typedef enum : uint8_t {
    PB_POLARITY_LOW = 0,
    PB_POLARITY_HIGH = 1,
} pb_polarity_t;

#ifdef __cplusplus
extern "C" {
#endif

extern zeb_uart_regs_t *const ConsoleUart;
extern const zeb_gpio_cfg_t led_pin[];
extern const unsigned int num_leds;
extern const zeb_gpio_cfg_t pb_pin[];
extern const unsigned int num_pbs;
// Null until PB_Init has run, and PB_Get indexes it without a check, so PB_Init must come first.
extern pb_polarity_t *g_pb_polarity;

int Board_Init(void);
int LED_Init(void);
void LED_On(unsigned int idx);
void LED_Off(unsigned int idx);
int PB_Init(void);
int PB_Get(unsigned int pb);
int Camera_Power(int on);

void NMI_Handler(void);
void GPIO0_IRQHandler(void);
void GPIO2_IRQHandler(void);

#ifdef __cplusplus
}
#endif

#endif
