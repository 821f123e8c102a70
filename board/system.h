// Start-up and system initialisation: core clock bookkeeping, run-time
// interrupt handlers, heap break.
#ifndef ZEB_SYSTEM_H
#define ZEB_SYSTEM_H

#include <sys/types.h>

#include "periph/zeb_device.h"

#ifdef __cplusplus
extern "C" {
#endif

// Core clock in Hz; the peripheral clock is half of it. Kept in its own
// word that the start-up neither copies nor clears.
extern uint32_t SystemCoreClock;
// The run-time vector table (RAM), 512-byte aligned as VTOR needs for 120 entries.
extern uint32_t ramVectorTable[ZEB_VECTOR_COUNT];
// The flash vector table.
extern const zeb_vector_t __isr_vector[ZEB_VECTOR_COUNT];

void SystemInit(void);
void SystemCoreClockUpdate(void);
void ZEB_NVIC_SetVector(IRQn_Type irqn, zeb_vector_t handler);
int PreInit(void);
void PinInit(void);
caddr_t _sbrk(int incr);

void Reset_Handler(void);

#ifdef __cplusplus
}
#endif

#endif
