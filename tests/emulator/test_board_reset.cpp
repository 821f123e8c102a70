// The board's reset (the debugger's `monitor reset` runs it before the
// core's): registers the firmware wrote read their power-on values again,
// and what the blocks had scheduled does not happen.
#include <gtest/gtest.h>

#include "sim/machine/board.h"

namespace {

struct Written {
    const char *what;
    uint32_t addr, value, after_reset;
};

// The GCR's gates first: the blocks behind them read as 0 while gated.
constexpr uint32_t kPclkdis0 = 0x40000024;
constexpr Written kWritten[] = {
    {"GCR PCLKDIS0 (clock gates)", kPclkdis0, 0, 0xFFFFFFFF},
    {"NVIC ISER0", 0xE000E100, 1u << 5, 0},
    {"SCB VTOR", 0xE000ED08, 0x20000000, 0x10000000},
    {"SCB CCR", 0xE000ED14, 0x218, 0x200},
    {"SysTick LOAD", 0xE000E014, 1000, 0},
    {"SysTick CTRL", 0xE000E010, 7, 0},
    {"TMR0 CMP", 0x40010004, 1234, 0},
    {"GPIO0 OUTEN", 0x4000800C, 0x30, 0},
};

TEST(BoardReset, WrittenRegistersReadTheirPowerOnValuesAndNothingScheduledHappens)
{
    sim::Board board;
    sim::Bus &bus = board.bus();
    for (const Written &w : kWritten) {
        bus.write32(w.addr, w.value);
        ASSERT_NE(bus.read32(w.addr), w.after_reset) << w.what << " took the write";
    }
    // SysTick wraps every 1001 core cycles: its interrupt is due.
    board.run_cycles(1500);
    ASSERT_TRUE(board.scb().systick_pending);

    board.reset();
    EXPECT_FALSE(board.scb().systick_pending);
    EXPECT_FALSE(board.gcr().clock_on(9)) << "UART0's gate is off again";
    for (const Written &w : kWritten) {
        EXPECT_EQ(bus.read32(w.addr), w.after_reset) << w.what;
        if (w.addr == kPclkdis0) bus.write32(kPclkdis0, 0); // the rest are read through open gates
    }
    board.run_cycles(5000);
    EXPECT_FALSE(board.scb().systick_pending) << "the wrap scheduled before the reset was cancelled";
    EXPECT_EQ(board.nvic().next_ready(), -1);
}

} // namespace
