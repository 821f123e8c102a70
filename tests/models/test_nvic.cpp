// The NVIC and the core's view of it: interrupt lines are level-sensitive.
#include <gtest/gtest.h>

#include "sim/engine/cpu.h"
#include "sim/engine/run.h"
#include "sim/models/cortex_m4.h"

namespace {

// Drives one interrupt line into the NVIC model and looks at the result from both sides: the
// enable and pending registers read and written over the bus, and the exception the core would
// take next. SetUp must attach the two models to the bus before registers can be reached. No
// firmware handler runs; the tests play its part by acknowledging the exception and lowering the
// line.
constexpr uint32_t kNvic = 0xE000E100, kScb = 0xE000ED00;
constexpr uint32_t ISER = 0x000, ISPR = 0x100, ICPR = 0x180;
constexpr int kIrq = 33; // word 1, bit 1

struct NvicTest : testing::Test {
    sim::Scheduler sched;
    sim::Run run{sched};
    sim::Clock core{"SYS", 100000000};
    sim::CycleCounter cycles{sched, core};
    sim::Bus bus{{0xE000E000, 0x1000}};
    sim::Nvic nvic;
    sim::CoreInterrupts ic{nvic, scb};
    sim::Cpu cpu{run, sched, cycles, ic};
    sim::Scb scb{cpu};
    sim::IrqLine line = nvic.line(kIrq);

    void SetUp() override
    {
        bus.attach(kNvic, &nvic);
        bus.attach(kScb, &scb);
    }
    bool pending_bit() { return bus.read32(kNvic + ISPR + 4) >> 1 & 1; }
    void enable() { bus.write32(kNvic + ISER + 4, 1u << 1); }
};

TEST_F(NvicTest, LineHeldHighIsTakenAgainAfterEachEntry)
{
    enable();
    line.set(true);
    ASSERT_EQ(ic.next_exception(), 16 + kIrq);
    ic.acknowledge(16 + kIrq); // the handler runs, but leaves its flag set
    EXPECT_EQ(ic.next_exception(), 16 + kIrq) << "still high: taken again";
    ic.acknowledge(16 + kIrq);
    line.set(false); // this time the handler clears its flag
    EXPECT_EQ(ic.next_exception(), -1);
}

TEST_F(NvicTest, PendingLatchesARiseWhileDisabled)
{
    line.set(true);
    line.set(false);
    EXPECT_TRUE(pending_bit()) << "the rise is remembered";
    EXPECT_EQ(ic.next_exception(), -1) << "not enabled";
    enable();
    EXPECT_EQ(ic.next_exception(), 16 + kIrq);
}

TEST_F(NvicTest, ClearingPendingDoesNotHoldAgainstAHighLine)
{
    line.set(true);
    bus.write32(kNvic + ICPR + 4, 1u << 1);
    EXPECT_TRUE(pending_bit()) << "the line is still high";
    line.set(false);
    bus.write32(kNvic + ICPR + 4, 1u << 1);
    EXPECT_FALSE(pending_bit());
}

TEST_F(NvicTest, RegistersHaveTheirNames)
{
    EXPECT_STREQ(nvic.reg_name(kNvic + ICPR + 4), "ICPR");
    EXPECT_STREQ(scb.reg_name(kScb + 0x08), "VTOR");
    EXPECT_EQ(nvic.reg_name(kNvic + 0x1FC), nullptr);
}

} // namespace
