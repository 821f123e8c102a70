// What a debugger's accesses see of the models: where a register is (so that
// an access to none answers the debugger with an error, not a stopped run),
// and reads without the side effects of the firmware's reads.
#include <gtest/gtest.h>

#include "sim/machine/board.h"

namespace {

constexpr uint32_t GPIO0 = 0x40008000, SCB_CPUID = 0xE000ED00, SCB_BFAR = 0xE000ED38;
constexpr uint32_t SYST_CSR = 0xE000E010, SYST_RVR = 0xE000E014, COUNTFLAG = 1u << 16;

TEST(DebugAccess, BlocksSayWhereTheirRegistersAre)
{
    sim::Board board;
    const struct {
        uint32_t addr;
        bool write, has;
    } cases[] = {
        {GPIO0, false, true},                                       // EN0
        {GPIO0 + 4, false, false},                                  // EN0_SET takes writes only
        {GPIO0 + 4, true, true},   {GPIO0 + 0xFC, false, false},    // no register there
        {SCB_CPUID, false, true},  {SCB_CPUID, true, false},        // read-only
        {SCB_BFAR, false, true},   {SYST_CSR + 0x10, false, false}, // past SysTick's CALIB
    };
    for (const auto &c : cases) {
        const sim::Device *d = board.bus().find(c.addr);
        ASSERT_NE(d, nullptr) << std::hex << c.addr;
        EXPECT_EQ(d->has_register(c.addr, c.write), c.has) << std::hex << c.addr << (c.write ? " write" : " read");
    }
}

TEST(DebugAccess, APeekLeavesAFlagThatTheFirmwaresReadClears)
{
    sim::Board board;
    sim::Bus &bus = board.bus();
    bus.write32(SYST_RVR, 99);
    bus.write32(SYST_CSR, 5); // enabled, on the core clock
    board.run_cycles(1000);   // ten wraps
    sim::Device &systick = *bus.find(SYST_CSR);
    EXPECT_TRUE(systick.peek32(SYST_CSR) & COUNTFLAG);
    EXPECT_TRUE(systick.peek32(SYST_CSR) & COUNTFLAG) << "peeking again: still set";
    EXPECT_TRUE(bus.read32(SYST_CSR) & COUNTFLAG) << "the firmware's read sees it";
    EXPECT_FALSE(bus.read32(SYST_CSR) & COUNTFLAG) << "and clears it";
}

TEST(DebugAccess, ABusFaultSetsBfarAndEscalatesUnlessShcsrEnablesBusFault)
{
    constexpr uint32_t SHCSR = 0xE000ED24, CFSR = 0xE000ED28, HFSR = 0xE000ED2C;
    constexpr uint32_t BUSFAULTENA = 1u << 17, PRECISERR = 1u << 9, BFARVALID = 1u << 15, IBUSERR = 1u << 8;
    sim::Board board;
    sim::Bus &bus = board.bus();
    EXPECT_EQ(board.scb().bus_fault(true, 0x60000000), 3u) << "HardFault";
    EXPECT_EQ(bus.read32(CFSR), PRECISERR | BFARVALID);
    EXPECT_EQ(bus.read32(SCB_BFAR), 0x60000000u);
    EXPECT_EQ(bus.read32(HFSR), 1u << 30) << "FORCED";
    bus.write32(CFSR, PRECISERR | BFARVALID);
    bus.write32(SHCSR, BUSFAULTENA);
    EXPECT_EQ(board.scb().bus_fault(false, 0x70000000), 5u) << "BusFault";
    EXPECT_EQ(bus.read32(CFSR), IBUSERR) << "a fetch: no BFAR";
    EXPECT_EQ(bus.read32(SCB_BFAR), 0x60000000u);
}

} // namespace
