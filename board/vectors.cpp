// The flash vector table: initial stack pointer, core exceptions, then the
// 104 device interrupts. Every entry is a weak default that stops there (each
// at its own address, so a debugger shows which one was taken); the board and
// the drivers override the ones they use or install handlers at run time.
#include "board/irq_list.h"
#include "board/system.h"

extern "C" uint32_t __StackTop;

#define ZEB_WEAK_DEFAULT(name)                                                                                         \
    extern "C" __attribute__((weak, noipa)) void name(void) { ZEB_DEFAULT_HANDLER_BODY(#name) }

ZEB_WEAK_DEFAULT(NMI_Handler)
ZEB_WEAK_DEFAULT(HardFault_Handler)
ZEB_WEAK_DEFAULT(MemManage_Handler)
ZEB_WEAK_DEFAULT(BusFault_Handler)
ZEB_WEAK_DEFAULT(UsageFault_Handler)
ZEB_WEAK_DEFAULT(SVC_Handler)
ZEB_WEAK_DEFAULT(DebugMon_Handler)
ZEB_WEAK_DEFAULT(PendSV_Handler)
ZEB_WEAK_DEFAULT(SysTick_Handler)
#define ZEB_IRQ_DEFAULT(irq) ZEB_WEAK_DEFAULT(irq##_IRQHandler)
ZEB_IRQ_LIST(ZEB_IRQ_DEFAULT)

#define ZEB_IRQ_ENTRY(irq) irq##_IRQHandler,

extern "C" __attribute__((section(".isr_vector"), used))
const zeb_vector_t __isr_vector[ZEB_VECTOR_COUNT] = {reinterpret_cast<zeb_vector_t>(&__StackTop),
                                                     Reset_Handler,
                                                     NMI_Handler,
                                                     HardFault_Handler,
                                                     MemManage_Handler,
                                                     BusFault_Handler,
                                                     UsageFault_Handler,
                                                     nullptr,
                                                     nullptr,
                                                     nullptr,
                                                     nullptr,
                                                     SVC_Handler,
                                                     DebugMon_Handler,
                                                     nullptr,
                                                     PendSV_Handler,
                                                     SysTick_Handler,
                                                     ZEB_IRQ_LIST(ZEB_IRQ_ENTRY)};
