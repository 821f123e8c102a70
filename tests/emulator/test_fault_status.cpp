// The fault status the emulated core leaves in the SCB when it takes a usage
// fault: CFSR's bit for the cause, HFSR.FORCED when SHCSR leaves UsageFault
// off (the fault escalates to HardFault), both cleared by writing 1.
#include <gtest/gtest.h>

#include "sim/machine/board.h"

namespace {

constexpr uint32_t SHCSR = 0xE000ED24, CFSR = 0xE000ED28, HFSR = 0xE000ED2C;
constexpr uint32_t USGFAULTENA = 1u << 18, UNALIGNED = 1u << 24, DIVBYZERO = 1u << 25, FORCED = 1u << 30;

TEST(FaultStatus, AUsageFaultSetsItsCfsrBitAndEscalatesUnlessShcsrEnablesUsageFault)
{
    sim::Board board;
    sim::Bus &bus = board.bus();
    EXPECT_EQ(board.scb().usage_fault(sim::Scb::kUnaligned), 3u) << "HardFault";
    EXPECT_EQ(bus.read32(CFSR), UNALIGNED);
    EXPECT_EQ(bus.read32(HFSR), FORCED);

    bus.write32(CFSR, UNALIGNED);
    bus.write32(HFSR, FORCED);
    EXPECT_EQ(bus.read32(CFSR), 0u) << "write 1 to clear";
    EXPECT_EQ(bus.read32(HFSR), 0u);

    bus.write32(SHCSR, USGFAULTENA);
    EXPECT_EQ(board.scb().usage_fault(sim::Scb::kDivByZero), 6u) << "UsageFault";
    EXPECT_EQ(bus.read32(CFSR), DIVBYZERO);
    EXPECT_EQ(bus.read32(HFSR), 0u);
}

} // namespace
