// Start-up: core clock bookkeeping, run-time vector table, heap break,
// SystemInit.
#include <errno.h>

#include "board/system.h"
#include "fixture.h"
#include "periph/sys.h"

// Declared as arrays so that the bare names give the addresses of the heap's two ends, which the
// Sbrk test compares as pointers.
extern "C" char __HeapBase[];
extern "C" char __HeapLimit[];

namespace {

using System = BoardTest;

TEST_F(System, CoreClockFollowsSourceAndDivider)
{
    struct Case {
        uint32_t sel, div, hz;
    } cases[] = {
        {4, 0, 100000000}, {5, 1, 3686400}, {0, 0, 60000000}, {3, 0, 30000},     {6, 0, 32768},
        {7, 0, 75000000},  {0, 3, 7500000}, {4, 7, 781250},   {1, 0, 100000000}, {2, 1, 50000000},
    };
    for (const Case &c : cases) {
        // clkctrl is written directly: the bookkeeping only reads the fields.
        board.gcr().never_ready(sim::Gcr::kSysclkRdy); // keep the core where it is
        // The source goes in from bit 9 and the divider into bits 6 to 8, as a power of two:
        // source 0 with divider 3 gives 60 MHz / 8 = 7.5 MHz.
        board.bus().write32(0x40000008, (c.sel << 9) | (c.div << 6));
        SystemCoreClockUpdate();
        EXPECT_EQ(SystemCoreClock, c.hz) << "SYSCLK_SEL " << c.sel << " SYSCLK_DIV " << c.div;
    }
}

void handler_a() {}
void handler_b() {}

TEST_F(System, FirstHandlerMovesTheTableToRamOnce)
{
    ASSERT_EQ(board.scb().vtor(), 0x10000000u);
    // Entry 15 is the SysTick vector. It is read before the move so that the RAM copy can be held
    // against it.
    const uint32_t flash_systick = board.bus().mem_read32(0x10000000 + 15 * 4);

    ZEB_NVIC_SetVector(CNN_IRQn, handler_a);
    const uint32_t ram = zeb_bus_addr(ramVectorTable);
    EXPECT_EQ(board.scb().vtor(), ram);
    // The first 16 entries belong to the core exceptions, so interrupt 101 sits at index 117.
    EXPECT_EQ(ramVectorTable[16 + CNN_IRQn], zeb_fn_addr(handler_a));
    EXPECT_EQ(ramVectorTable[15], flash_systick) << "the rest copied from flash";
    // Entry 0 of a Cortex-M table is the initial stack pointer, not a handler, and has to be
    // copied along with the rest.
    EXPECT_EQ(ramVectorTable[0], 0x20020000u);
    EXPECT_TRUE(board.nvic().enabled(CNN_IRQn));

    // A second handler goes into the same table; the first stays.
    ramVectorTable[16 + TMR3_IRQn] = 0x1234; // would be overwritten by a second copy
    ZEB_NVIC_SetVector(PCIF_IRQn, handler_b);
    EXPECT_EQ(ramVectorTable[16 + CNN_IRQn], zeb_fn_addr(handler_a));
    EXPECT_EQ(ramVectorTable[16 + PCIF_IRQn], zeb_fn_addr(handler_b));
    EXPECT_EQ(ramVectorTable[16 + TMR3_IRQn], 0x1234u);
    EXPECT_TRUE(board.nvic().enabled(PCIF_IRQn));
}

TEST_F(System, EnablesTheIrqInItsWordAndBit)
{
    start_trace();
    ZEB_NVIC_SetVector(DMA0_IRQn, handler_a); // 28: word 0
    ZEB_NVIC_SetVector(CNN_IRQn, handler_a);  // 101: word 3, bit 5
    const auto w = writes(0xE000E100, 0x20);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], (sim::Access{sim::Access::Write, 0xE000E100, 1u << 28}));
    // Interrupt 101 is 3 * 32 + 5, so its enable bit lies in the word at 0xE000E100 + 3 * 4.
    EXPECT_EQ(w[1], (sim::Access{sim::Access::Write, 0xE000E10C, 1u << 5}));
}

TEST_F(System, CoreExceptionChangesOnlyTheTableEntry)
{
    // Moves the table to RAM before the trace starts, so that the trace covers the core exception
    // alone.
    ZEB_NVIC_SetVector(CNN_IRQn, handler_a);
    start_trace();
    ZEB_NVIC_SetVector(SysTick_IRQn, handler_b);
    EXPECT_EQ(ramVectorTable[15], zeb_fn_addr(handler_b));
    // SysTick has a negative interrupt number and no enable bit; the range spans the set-enable to
    // clear-pending registers.
    EXPECT_TRUE(writes(0xE000E100, 0x200).empty());
}

TEST_F(System, SystemInitPointsVtorAtFlashAndOpensTheFpu)
{
    ZEB_NVIC_SetVector(CNN_IRQn, handler_a); // leave VTOR elsewhere first
    SystemInit();
    EXPECT_EQ(board.scb().vtor(), 0x10000000u);
    // Full access to coprocessors 10 and 11, which together are the FPU.
    EXPECT_EQ(board.scb().cpacr(), 0x00F00000u);
    EXPECT_TRUE(board.icc().enabled());
    EXPECT_EQ(SystemCoreClock, 60000000u);
    // Board_Init ran: the console UART is up at 115200 baud.
    EXPECT_EQ(board.uart(0).baud(), 115200u);
}

TEST(Sbrk, GrowsWithinTheHeapAndRefusesToPassItsLimit)
{
    // Earlier allocations may have moved the break, so the test measures from wherever it stands.
    char *const base = reinterpret_cast<char *>(_sbrk(0));
    ASSERT_GE(base, __HeapBase);
    ASSERT_LE(base, __HeapLimit);
    EXPECT_EQ(reinterpret_cast<char *>(_sbrk(0)), base) << "sbrk(0) is the current break";

    const int room = int(__HeapLimit - base);
    errno = 0;
    EXPECT_EQ(_sbrk(room + 1), reinterpret_cast<caddr_t>(-1));
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(reinterpret_cast<char *>(_sbrk(0)), base) << "break unchanged after a refusal";

    EXPECT_EQ(reinterpret_cast<char *>(_sbrk(16)), base);
    EXPECT_EQ(reinterpret_cast<char *>(_sbrk(0)), base + 16);
    EXPECT_EQ(reinterpret_cast<char *>(_sbrk(room - 16)), base + 16) << "exactly up to the limit";
    EXPECT_EQ(_sbrk(1), reinterpret_cast<caddr_t>(-1));
    // A call returns the break from before the change, here the limit; the negative step gives
    // back all that the test took.
    EXPECT_EQ(reinterpret_cast<char *>(_sbrk(-room)), __HeapLimit);
}

} // namespace
