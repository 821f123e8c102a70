// The ZANTRO microcontroller: memory map, peripheral base addresses and
// interrupt numbers.
#ifndef ZEB_DEVICE_H
#define ZEB_DEVICE_H

#include "periph/zeb_core.h"
#include "periph/zeb_errors.h"

// 512 KiB of flash, so its last byte is at 0x1007FFFF.
#define ZEB_FLASH_MEM_BASE 0x10000000u
#define ZEB_FLASH_MEM_SIZE 0x00080000u
#define ZEB_SRAM_MEM_BASE 0x20000000u
#define ZEB_SRAM_MEM_SIZE 0x00020000u

// These are chip addresses: host code must reach them through ZEB_REGS, which maps them into the
// simulator's window, because a plain cast works only on the chip.
#define ZEB_GCR_BASE 0x40000000u
#define ZEB_SIMO_BASE 0x40004400u
#define ZEB_GCFR_BASE 0x40005800u
#define ZEB_PWRSEQ_BASE 0x40006800u
#define ZEB_MCR_BASE 0x40006C00u
#define ZEB_GPIO0_BASE 0x40008000u
#define ZEB_GPIO1_BASE 0x40009000u
#define ZEB_PCIF_BASE 0x4000E000u
#define ZEB_TMR0_BASE 0x40010000u
#define ZEB_TMR1_BASE 0x40011000u
#define ZEB_TMR2_BASE 0x40012000u
#define ZEB_TMR3_BASE 0x40013000u
#define ZEB_DMA_BASE 0x40028000u
#define ZEB_ICC0_BASE 0x4002A000u
#define ZEB_PT_GLOBAL_BASE 0x4003C000u
// Starts 0x20 bytes into the ZEB_PT_GLOBAL_BASE page, so a register struct for the global block
// may span at most eight words.
#define ZEB_PT0_BASE 0x4003C020u
#define ZEB_UART0_BASE 0x40042000u
#define ZEB_UART1_BASE 0x40043000u
#define ZEB_UART2_BASE 0x40044000u
#define ZEB_SPI1_BASE 0x40046000u
#define ZEB_LPGCR_BASE 0x40080000u
#define ZEB_GPIO2_BASE 0x40080400u
#define ZEB_GPIO3_BASE 0x40080600u
// Timers 4 and 5 lie 0x400 apart, timers 0 to 3 0x1000 apart, so a base cannot be computed from
// the timer number.
#define ZEB_TMR4_BASE 0x40080C00u
#define ZEB_TMR5_BASE 0x40081000u
#define ZEB_UART3_BASE 0x40081400u
#define ZEB_SPI0_BASE 0x400BE000u

// Interrupt numbers; the vector index is the number + 16.
typedef enum {
    // Negative numbers are core exceptions with no bit in the NVIC enable registers; -14 gives
    // vector 2.
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    MemoryManagement_IRQn = -12,
    BusFault_IRQn = -11,
    UsageFault_IRQn = -10,
    SVCall_IRQn = -5,
    DebugMonitor_IRQn = -4,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
    PF_IRQn = 0,
    WDT0_IRQn = 1,
    RTC_IRQn = 3,
    TRNG_IRQn = 4,
    TMR0_IRQn = 5,
    TMR1_IRQn = 6,
    TMR2_IRQn = 7,
    TMR3_IRQn = 8,
    TMR4_IRQn = 9,
    TMR5_IRQn = 10,
    I2C0_IRQn = 13,
    UART0_IRQn = 14,
    UART1_IRQn = 15,
    SPI1_IRQn = 16,
    ADC_IRQn = 20,
    FLC0_IRQn = 23,
    GPIO0_IRQn = 24,
    GPIO1_IRQn = 25,
    GPIO2_IRQn = 26,
    DMA0_IRQn = 28,
    DMA1_IRQn = 29,
    DMA2_IRQn = 30,
    DMA3_IRQn = 31,
    // Numbers from 32 up use later NVIC words: 34 is bit 2 of iser[1], vector 50.
    UART2_IRQn = 34,
    I2C1_IRQn = 36,
    WUT_IRQn = 53,
    GPIOWAKE_IRQn = 54,
    SPI0_IRQn = 56,
    WDT1_IRQn = 57,
    PT_IRQn = 59,
    I2C2_IRQn = 62,
    RISCV_IRQn = 63,
    OWM_IRQn = 67,
    ECC_IRQn = 82,
    DVS_IRQn = 83,
    SIMO_IRQn = 84,
    UART3_IRQn = 88,
    PCIF_IRQn = 91,
    AES_IRQn = 97,
    I2S_IRQn = 99,
    CNN_FIFO_IRQn = 100,
    CNN_IRQn = 101,
    LPCMP_IRQn = 103,
} IRQn_Type;

// Must stay above the highest number in IRQn_Type, now 103.
#define ZEB_IRQ_EXT_COUNT 104
// 120 entries take 480 bytes, so VTOR needs the table aligned on 512, the next power of two.
#define ZEB_VECTOR_COUNT (16 + ZEB_IRQ_EXT_COUNT)

#endif
