// GPIO: pin configuration, input/output, pin interrupt dispatch, and the pin
// tables of the alternate functions other drivers use.
#ifndef ZEB_GPIO_H
#define ZEB_GPIO_H

#include "periph/gpio_regs.h"

// Defines the vocabulary and the layers of pin handling. A driver passes a constant pin record to
// ZEB_GPIO_Config, then reads or drives pins with a port pointer and a bit mask. The public
// functions choose between the RevA operations and the special path of port 3, while the Common
// functions keep callbacks and the lock for all ports. An interrupt enters through
// ZEB_GPIO_Handler with a port index and ends in the registered callbacks.
#define ZEB_CFG_GPIO_INSTANCES 4
#define ZEB_CFG_GPIO_PINS_PORT 32

// These are masks, not pin numbers. ZEB_GPIO_PIN_3 is 8 and suits a mask argument, while
// ZEB_GPIO_Common_RegisterCallback takes the plain index 3.
#define ZEB_GPIO_PIN_0 (1u << 0)
#define ZEB_GPIO_PIN_1 (1u << 1)
#define ZEB_GPIO_PIN_2 (1u << 2)
#define ZEB_GPIO_PIN_3 (1u << 3)
#define ZEB_GPIO_PIN_4 (1u << 4)
#define ZEB_GPIO_PIN_5 (1u << 5)
#define ZEB_GPIO_PIN_6 (1u << 6)
#define ZEB_GPIO_PIN_7 (1u << 7)

// The values are labels and not register codes; the switch in each port's function setter turns
// them into enable bits. Port 3 accepts only the first three.
typedef enum : uint8_t {
    ZEB_GPIO_FUNC_IN = 0,
    ZEB_GPIO_FUNC_OUT = 1,
    ZEB_GPIO_FUNC_ALT1 = 2,
    ZEB_GPIO_FUNC_ALT2 = 3,
    ZEB_GPIO_FUNC_ALT3 = 4,
    ZEB_GPIO_FUNC_ALT4 = 5,
} zeb_gpio_func_t;

typedef enum : uint8_t {
    ZEB_GPIO_PAD_NONE = 0,
    ZEB_GPIO_PAD_PULL_UP = 1,
    ZEB_GPIO_PAD_PULL_DOWN = 2,
    ZEB_GPIO_PAD_WEAK_PULL_UP = 3,
    ZEB_GPIO_PAD_WEAK_PULL_DOWN = 4,
} zeb_gpio_pad_t;

typedef enum : uint8_t {
    ZEB_GPIO_VSSEL_VDDIO = 0,
    ZEB_GPIO_VSSEL_VDDIOH = 1,
} zeb_gpio_vssel_t;

typedef enum : uint8_t {
    ZEB_GPIO_DRVSTR_0 = 0,
    ZEB_GPIO_DRVSTR_1 = 1,
    ZEB_GPIO_DRVSTR_2 = 2,
    ZEB_GPIO_DRVSTR_3 = 3,
} zeb_gpio_drvstr_t;

typedef enum : uint8_t {
    ZEB_GPIO_CONFIG_UNLOCKED = 0,
    ZEB_GPIO_CONFIG_LOCKED = 1,
} zeb_gpio_config_lock_t;

// One record gives every pin in mask the same settings, so pins that need different functions or
// supplies need separate records.
typedef struct {
    zeb_gpio_regs_t *port;
    uint32_t mask;
    zeb_gpio_func_t func;
    zeb_gpio_pad_t pad;
    zeb_gpio_vssel_t vssel;
    zeb_gpio_drvstr_t drvstr;
} zeb_gpio_cfg_t;
#if ZEB_ON_CHIP
// A 4-byte pointer, a 4-byte mask and four one-byte enums make 12. The uint8_t base of the enums
// is what keeps this size; a host with 8-byte pointers gets a larger record, so the check is
// limited to the chip.
static_assert(sizeof(zeb_gpio_cfg_t) == 12, "pin records are 12 bytes on the chip");
#endif

// Runs inside ZEB_GPIO_Common_Handler, after the port's flags have been cleared, and receives the
// pointer given at registration. That pointer must stay valid as long as the callback is
// registered.
typedef void (*zeb_gpio_callback_fn)(void *cbdata);

extern const zeb_gpio_cfg_t gpio_cfg_extclk;
extern const zeb_gpio_cfg_t gpio_cfg_uart0;
extern const zeb_gpio_cfg_t gpio_cfg_uart1;
extern const zeb_gpio_cfg_t gpio_cfg_uart2;
extern const zeb_gpio_cfg_t gpio_cfg_uart3;
extern const zeb_gpio_cfg_t gpio_cfg_tmr0;
extern const zeb_gpio_cfg_t gpio_cfg_tmr0b;
extern const zeb_gpio_cfg_t gpio_cfg_tmr1;
extern const zeb_gpio_cfg_t gpio_cfg_tmr1b;
extern const zeb_gpio_cfg_t gpio_cfg_tmr2;
extern const zeb_gpio_cfg_t gpio_cfg_tmr2b;
extern const zeb_gpio_cfg_t gpio_cfg_tmr3;
extern const zeb_gpio_cfg_t gpio_cfg_tmr3b;
extern const zeb_gpio_cfg_t gpio_cfg_tmr4;
extern const zeb_gpio_cfg_t gpio_cfg_tmr5;
extern const zeb_gpio_cfg_t gpio_cfg_pt0;
extern const zeb_gpio_cfg_t gpio_cfg_pt1;
extern const zeb_gpio_cfg_t gpio_cfg_pt2;
extern const zeb_gpio_cfg_t gpio_cfg_pt3;
extern const zeb_gpio_cfg_t gpio_cfg_pcif_P0_BITS_0_7;
extern const zeb_gpio_cfg_t gpio_cfg_pcif_P0_BITS_8_9;
extern const zeb_gpio_cfg_t gpio_cfg_pcif_P1_BITS_10_11;
extern const zeb_gpio_cfg_t gpio_cfg_pcif_hsync;
extern const zeb_gpio_cfg_t gpio_cfg_pcif_vsync;
extern const zeb_gpio_cfg_t gpio_cfg_pcif_xclk;

int ZEB_GPIO_Init(uint32_t portmask);
int ZEB_GPIO_Config(const zeb_gpio_cfg_t *cfg);
uint32_t ZEB_GPIO_InGet(zeb_gpio_regs_t *port, uint32_t mask);
void ZEB_GPIO_OutSet(zeb_gpio_regs_t *port, uint32_t mask);
void ZEB_GPIO_OutClr(zeb_gpio_regs_t *port, uint32_t mask);
uint32_t ZEB_GPIO_GetFlags(zeb_gpio_regs_t *port);
void ZEB_GPIO_ClearFlags(zeb_gpio_regs_t *port, uint32_t flags);
int ZEB_GPIO_SetVSSEL(zeb_gpio_regs_t *port, zeb_gpio_vssel_t vssel, uint32_t mask);
zeb_gpio_config_lock_t ZEB_GPIO_GetConfigLock(void);
void ZEB_GPIO_Handler(unsigned port);
// Port index 0..3 of a port block, -1 for an address that is no port.
int ZEB_GPIO_GET_IDX(zeb_gpio_regs_t *port);

// Revision A register operations (ports 0..2).
uint32_t ZEB_GPIO_RevA_InGet(zeb_gpio_reva_regs_t *port, uint32_t mask);
void ZEB_GPIO_RevA_OutSet(zeb_gpio_reva_regs_t *port, uint32_t mask);
void ZEB_GPIO_RevA_OutClr(zeb_gpio_reva_regs_t *port, uint32_t mask);
uint32_t ZEB_GPIO_RevA_GetFlags(zeb_gpio_reva_regs_t *port);
void ZEB_GPIO_RevA_ClearFlags(zeb_gpio_reva_regs_t *port, uint32_t flags);
int ZEB_GPIO_RevA_SetVSSEL(zeb_gpio_reva_regs_t *port, zeb_gpio_vssel_t vssel, uint32_t mask);
int ZEB_GPIO_RevA_SetAF(zeb_gpio_reva_regs_t *port, zeb_gpio_func_t func, uint32_t mask);
int ZEB_GPIO_RevA_SetDriveStrength(zeb_gpio_reva_regs_t *port, zeb_gpio_drvstr_t drvstr, uint32_t mask);

// State shared by every port.
int ZEB_GPIO_Common_Init(void);
void ZEB_GPIO_Common_Handler(unsigned port);
zeb_gpio_config_lock_t ZEB_GPIO_Common_GetConfigLock(void);
// Call this after the first ZEB_GPIO_Init or ZEB_GPIO_Config, because the first initialization
// empties the callback table. Passing a null fn removes the callback.
void ZEB_GPIO_Common_RegisterCallback(unsigned port, unsigned pin, zeb_gpio_callback_fn fn, void *param);

#endif
