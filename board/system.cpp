/*
 * Keeps the core clock figure, runs system initialisation, installs interrupt handlers at run time
 * and extends the heap. SystemInit selects the vector table in flash; the first ZEB_NVIC_SetVector
 * call after that moves it to RAM. _sbrk sets itself up on first use, so it needs no earlier call.
 */
#include "board/system.h"

#include <errno.h>

#include "board/board.h"
#include "periph/sys.h"

uint32_t SystemCoreClock __attribute__((section(".shared")));
uint32_t ramVectorTable[ZEB_VECTOR_COUNT] __attribute__((aligned(512)));

extern "C" char __HeapBase[];
extern "C" char __HeapLimit[];
static char *heap_end;

// A nonzero result from an override makes zeb_reset_continue skip both the data copy and the
// zeroing.
extern "C" __attribute__((weak)) int PreInit(void) { return 0; }
extern "C" __attribute__((weak)) void PinInit(void) {}

void SystemCoreClockUpdate(void)
{
    const uint32_t clkctrl = ZEB_GCR->clkctrl;
    uint32_t base;
    switch ((clkctrl & ZEB_F_GCR_CLKCTRL_SYSCLK_SEL) >> ZEB_F_GCR_CLKCTRL_SYSCLK_SEL_POS) {
    case 0: base = 60000000; break;  // ISO
    case 3: base = 30000; break;     // INRO
    case 4: base = 100000000; break; // IPO
    case 5: base = 7372800; break;   // IBRO
    case 6: base = 32768; break;     // ERTCO
    case 7: base = 75000000; break;  // EXTCLK
    default: base = 100000000; break;
    }
    // The divider is a power of two: IPO with a field of 1 gives 100000000 >> 1 = 50000000.
    SystemCoreClock = base >> ((clkctrl & ZEB_F_GCR_CLKCTRL_SYSCLK_DIV) >> ZEB_F_GCR_CLKCTRL_SYSCLK_DIV_POS);
}

void SystemInit(void)
{
    ZEB_SCB->vtor = ZEB_FLASH_MEM_BASE;
    ZEB_ICC_Enable(ZEB_ICC0);
    ZEB_SCB->cpacr |= SCB_CPACR_CP10_CP11_FULL;
    // The barriers make the floating-point access effective before later instructions run.
    zeb_dsb();
    zeb_isb();
    SystemCoreClockUpdate();
    PinInit();
    Board_Init();
}

void ZEB_NVIC_SetVector(IRQn_Type irqn, zeb_vector_t handler)
{
    const uint32_t table = zeb_bus_addr(ramVectorTable);
    if (ZEB_SCB->vtor != table) {
        // The flash table is the first thing in flash.
        const uint32_t *flash = (const uint32_t *)zeb_bus_ptr(ZEB_FLASH_MEM_BASE);
        // Filled before VTOR moves, so handlers from flash stay reachable.
        for (unsigned i = 0; i < ZEB_VECTOR_COUNT; i++) ramVectorTable[i] = flash[i];
        ZEB_SCB->vtor = table;
    }
    ramVectorTable[irqn + 16] = zeb_fn_addr(handler);
    // Zero bits written to ISER change nothing, so plain assignment suffices: irqn 37 sets bit 5
    // of word 1.
    if (irqn >= 0) ZEB_NVIC->iser[irqn / 32] = 1u << (irqn % 32);
}

caddr_t _sbrk(int incr)
{
    if (heap_end == nullptr) heap_end = __HeapBase;
    const uintptr_t next = (uintptr_t)heap_end + (uintptr_t)(intptr_t)incr;
    // On failure the break stays where it was.
    if (next > (uintptr_t)__HeapLimit) {
        errno = ENOMEM;
        return (caddr_t)-1;
    }
    char *prev = heap_end;
    heap_end = (char *)next;
    return (caddr_t)prev;
}
