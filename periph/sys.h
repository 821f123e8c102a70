// System control: peripheral clock gates, peripheral resets, oscillators and
// system clock selection, instruction cache, spin lock.
#ifndef ZEB_SYS_H
#define ZEB_SYS_H

#include "periph/gcr_regs.h"

// The values are the codes of the SYSCLK_SEL field, which is why they skip 1 and 2.
// ZEB_SYS_Clock_Select shifts them into the register unchanged.
typedef enum : uint8_t {
    ZEB_SYS_CLOCK_ISO = 0,
    ZEB_SYS_CLOCK_INRO = 3,
    ZEB_SYS_CLOCK_IPO = 4,
    ZEB_SYS_CLOCK_IBRO = 5,
    ZEB_SYS_CLOCK_ERTCO = 6,
    ZEB_SYS_CLOCK_EXTCLK = 7,
} zeb_sys_system_clock_t;

// Bit positions across three disable registers: 0 to 31 in pclkdis0, 32 to 63 in pclkdis1, and
// from 64 in the low-power block. ZEB_SYS_PERIPH_CLOCK_PT, 29, is thus bit 29 of pclkdis0.
typedef enum : uint8_t {
    ZEB_SYS_PERIPH_CLOCK_GPIO0 = 0,
    ZEB_SYS_PERIPH_CLOCK_GPIO1 = 1,
    ZEB_SYS_PERIPH_CLOCK_DMA = 5,
    ZEB_SYS_PERIPH_CLOCK_SPI1 = 6,
    ZEB_SYS_PERIPH_CLOCK_UART0 = 9,
    ZEB_SYS_PERIPH_CLOCK_UART1 = 10,
    ZEB_SYS_PERIPH_CLOCK_I2C0 = 13,
    ZEB_SYS_PERIPH_CLOCK_TMR0 = 15,
    ZEB_SYS_PERIPH_CLOCK_TMR1 = 16,
    ZEB_SYS_PERIPH_CLOCK_TMR2 = 17,
    ZEB_SYS_PERIPH_CLOCK_TMR3 = 18,
    ZEB_SYS_PERIPH_CLOCK_ADC = 23,
    ZEB_SYS_PERIPH_CLOCK_CNN = 25,
    ZEB_SYS_PERIPH_CLOCK_I2C1 = 28,
    ZEB_SYS_PERIPH_CLOCK_PT = 29,
    ZEB_SYS_PERIPH_CLOCK_UART2 = 33,
    ZEB_SYS_PERIPH_CLOCK_TRNG = 34,
    ZEB_SYS_PERIPH_CLOCK_SMPHR = 41,
    ZEB_SYS_PERIPH_CLOCK_OWIRE = 45,
    ZEB_SYS_PERIPH_CLOCK_CRC = 46,
    ZEB_SYS_PERIPH_CLOCK_AES = 47,
    ZEB_SYS_PERIPH_CLOCK_SPI0 = 48,
    ZEB_SYS_PERIPH_CLOCK_PCIF = 50,
    ZEB_SYS_PERIPH_CLOCK_I2S = 55,
    ZEB_SYS_PERIPH_CLOCK_I2C2 = 56,
    ZEB_SYS_PERIPH_CLOCK_WDT0 = 59,
    ZEB_SYS_PERIPH_CLOCK_CPU1 = 63,
    ZEB_SYS_PERIPH_CLOCK_GPIO2 = 64,
    ZEB_SYS_PERIPH_CLOCK_WDT1 = 65,
    ZEB_SYS_PERIPH_CLOCK_TMR4 = 66,
    ZEB_SYS_PERIPH_CLOCK_TMR5 = 67,
    ZEB_SYS_PERIPH_CLOCK_UART3 = 68,
    ZEB_SYS_PERIPH_CLOCK_LPCOMP = 70,
} zeb_sys_periph_clock_t;

// Numbered like the clocks but with different positions: SPI0 is clock 48 and reset 43, so the two
// enums must not be interchanged. The RESET0 and RESET1 names mark the register, and a RESET1
// value is 32 plus the bit: PT, 33, is bit 1 of rst1.
typedef enum : uint8_t {
    ZEB_SYS_RESET0_DMA = 0,
    ZEB_SYS_RESET0_WDT0 = 1,
    ZEB_SYS_RESET0_GPIO0 = 2,
    ZEB_SYS_RESET0_GPIO1 = 3,
    ZEB_SYS_RESET0_TMR0 = 5,
    ZEB_SYS_RESET0_TMR1 = 6,
    ZEB_SYS_RESET0_TMR2 = 7,
    ZEB_SYS_RESET0_TMR3 = 8,
    ZEB_SYS_RESET0_UART0 = 11,
    ZEB_SYS_RESET0_UART1 = 12,
    ZEB_SYS_RESET0_SPI1 = 13,
    ZEB_SYS_RESET0_I2C0 = 16,
    ZEB_SYS_RESET0_RTC = 17,
    ZEB_SYS_RESET0_SMPHR = 22,
    ZEB_SYS_RESET0_TRNG = 24,
    ZEB_SYS_RESET0_CNN = 25,
    ZEB_SYS_RESET0_ADC = 26,
    ZEB_SYS_RESET0_UART2 = 28,
    ZEB_SYS_RESET0_SOFT = 29,
    ZEB_SYS_RESET0_PERIPH = 30,
    ZEB_SYS_RESET0_SYS = 31,
    ZEB_SYS_RESET1_I2C1 = 32,
    ZEB_SYS_RESET1_PT = 33,
    ZEB_SYS_RESET1_OWM = 39,
    ZEB_SYS_RESET1_CRC = 41,
    ZEB_SYS_RESET1_AES = 42,
    ZEB_SYS_RESET1_SPI0 = 43,
    ZEB_SYS_RESET1_SMPHR = 48,
    ZEB_SYS_RESET1_I2S = 51,
    ZEB_SYS_RESET1_I2C2 = 52,
    ZEB_SYS_RESET1_DVS = 56,
    ZEB_SYS_RESET1_SIMO = 57,
    ZEB_SYS_RESET1_CPU1 = 63,
    // From here on the values address the low-power block, where reset and clock numbers agree.
    ZEB_SYS_RESET_GPIO2 = 64,
    ZEB_SYS_RESET_WDT1 = 65,
    ZEB_SYS_RESET_TMR4 = 66,
    ZEB_SYS_RESET_TMR5 = 67,
    ZEB_SYS_RESET_UART3 = 68,
    ZEB_SYS_RESET_LPCOMP = 70,
} zeb_sys_reset_t;

void ZEB_SYS_ClockEnable(zeb_sys_periph_clock_t clock);
void ZEB_SYS_ClockDisable(zeb_sys_periph_clock_t clock);
int ZEB_SYS_IsClockEnabled(zeb_sys_periph_clock_t clock);
// Blocks until the reset bit clears, with no time limit.
void ZEB_SYS_Reset_Periph(zeb_sys_reset_t reset);
// Starts a source without selecting it. For EXTCLK this only configures the pin, with no wait for
// a ready bit.
int ZEB_SYS_ClockSourceEnable(zeb_sys_system_clock_t clock);
// On success SystemCoreClock has been refreshed; dividers computed from the old value need to be
// set again.
int ZEB_SYS_Clock_Select(zeb_sys_system_clock_t clock);
int ZEB_SYS_Clock_Timeout(uint32_t ready);
void ZEB_ICC_Enable(zeb_icc_regs_t *icc);
// Does not wait for a holder. value must not be 0, since 0 marks the lock as free.
int ZEB_GetLock(uint32_t *lock, uint32_t value);
// Does not check who holds the lock, so only the holder may call it.
void ZEB_FreeLock(uint32_t *lock);

#endif
