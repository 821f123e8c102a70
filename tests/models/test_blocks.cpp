// Blocks alone on a one-block machine: raw register accesses at exact times,
// what their interrupt lines do.
#include <gtest/gtest.h>

#include "block_fixture.h"
#include "sim/machine/board.h"
#include "sim/models/gpio.h"
#include "sim/models/pulse_train.h"
#include "sim/models/tmr.h"

namespace {

using sim::kPsPerUs;

// ---- timer ---------------------------------------------------------------------

constexpr uint32_t CNT = 0x00, CMP = 0x04, INTFL = 0x0C, CTRL0 = 0x10, CTRL1 = 0x18;
constexpr uint32_t CLKEN_A = 1u << 14, EN_A = 1u << 15, IE_A = 1u << 8;

struct TimerBlock : OneBlock {
    sim::Clock pclk{"PCLK", 50000000};
    sim::Tmr tmr{0, sched, pclk, {&pclk, nullptr, nullptr, nullptr}, irq.line()};
    void SetUp() override { attach(tmr); }
};

TEST_F(TimerBlock, OneShotRaisesItsLineAtTheCompareCountUntilTheFlagIsCleared)
{
    wr(CMP, 100);
    wr(CTRL1, IE_A);
    wr(CTRL0, CLKEN_A); // the clock is ready two input clocks later
    at_us(1.0);
    wr(CTRL0, CLKEN_A | EN_A); // counting starts two input clocks later
    at_us(10.0);
    // 40 ns to start, then 100 counts at 50 MHz.
    const IrqProbe::Change rise{1000000 + 40000 + 2 * kPsPerUs, true};
    ASSERT_EQ(irq.changes, std::vector<IrqProbe::Change>{rise});
    EXPECT_EQ(rd(CNT) & 0xFFFF, 100u);
    EXPECT_EQ(rd(CTRL0) & EN_A, 0u) << "a one-shot switches itself off";
    wr(INTFL, 1);
    EXPECT_FALSE(irq.high());
}

TEST_F(TimerBlock, EnablingTheInterruptOnARaisedFlagRaisesTheLine)
{
    wr(CMP, 1);
    wr(CTRL0, CLKEN_A);
    at_us(1.0);
    wr(CTRL0, CLKEN_A | EN_A);
    at_us(2.0);
    EXPECT_FALSE(irq.high()) << "IE off";
    wr(CTRL1, IE_A);
    EXPECT_TRUE(irq.high()) << "a level, not an event";
}

// ---- GPIO port ---------------------------------------------------------------------

constexpr uint32_t INTEN = 0x34, INTEN_SET = 0x38, INTEN_CLR = 0x3C, INTFL_CLR = 0x48, OUT = 0x18, OUT_SET = 0x1C;

struct GpioBlock : OneBlock {
    sim::GpioPort port{0, irq.line()};
    void SetUp() override { attach(port); }
};

TEST_F(GpioBlock, LineFollowsFlagsAndEnables)
{
    struct Step {
        const char *what;
        uint32_t reg, value; // reg 0: raise flag `value` from the pins
        bool high;
    };
    const Step steps[] = {
        {"flag without enable", 0, 1u << 3, false},
        {"enable by the set form", INTEN_SET, 1u << 3, true},
        {"another pin's enable cleared", INTEN_CLR, 1u << 4, true},
        {"flag cleared", INTFL_CLR, 1u << 3, false},
        {"flag again", 0, 1u << 3, true},
        {"enable cleared", INTEN_CLR, 1u << 3, false},
    };
    for (const Step &s : steps) {
        if (s.reg)
            wr(s.reg, s.value);
        else
            port.raise_flags(s.value);
        EXPECT_EQ(irq.high(), s.high) << s.what;
    }
    EXPECT_EQ(rd(INTEN), 0u);
}

TEST_F(GpioBlock, SetFormChangesOnlyItsBitsAndCannotBeRead)
{
    wr(OUT, 0x5);
    wr(OUT_SET, 0x2);
    EXPECT_EQ(rd(OUT), 0x7u);
    EXPECT_EXIT(rd(OUT_SET), testing::ExitedWithCode(2), "GPIO0: read at 0x4001001C is not implemented");
}

// ---- register tables ---------------------------------------------------------------

// What a register's table says it does not take stops the run as an access
// to no register does, naming the block and the address: a write to a
// read-only register, a read of a write-only one, a 32-bit write to the
// SPI FIFO (its characters are 16 bits), an offset with no register.
TEST(RegisterTables, AnAccessARegisterDoesNotTakeStopsTheRun)
{
    const struct {
        bool write;
        uint32_t addr;
        const char *message;
    } kCases[] = {
        {true, 0x40042004, "UART0: write at 0x40042004 is not implemented"}, // STATUS
        {true, 0x40042018, "UART0: write at 0x40042018 is not implemented"}, // TXPEEK
        {false, 0x400BE000, "SPI0: read at 0x400BE000 is not implemented"},  // FIFO
        {true, 0x400BE000, "SPI0: 32-bit write at 0x400BE000 is not implemented"},
        {true, 0x400BE030, "SPI0: write at 0x400BE030 is not implemented"}, // STAT
        {false, 0x40010008, "TMR0: read at 0x40010008 is not implemented"}, // no register
    };
    for (const auto &c : kCases) {
        EXPECT_EXIT(
            {
                sim::Board board;
                board.bus().write32(0x40000024, 0); // GCR PCLKDIS0, PCLKDIS1: every gate open
                board.bus().write32(0x40000048, 0);
                if (c.write)
                    board.bus().write32(c.addr, 0);
                else
                    board.bus().read32(c.addr);
                exit(0);
            },
            testing::ExitedWithCode(2), c.message)
            << c.message;
    }
}

// ---- pulse train -----------------------------------------------------------------

constexpr uint32_t PT_ENABLE = 0x00, PT0_RATE_LENGTH = 0x20;

struct PulseTrainBlock : OneBlock {
    sim::Clock pclk{"PCLK", 50000000};
    sim::PulseTrain pt{sched, pclk};
    void SetUp() override { attach(pt); }
};

TEST_F(PulseTrainBlock, EnableReadsBackAndRunsOnlyAfterItCrossesIntoTheChannelsClock)
{
    const sim::Time in_effect = 3 * 20000; // three clocks of 50 MHz
    wr(PT0_RATE_LENGTH, 0x08000007);       // a 5 MHz square wave
    wr(PT_ENABLE, 1);
    sched.advance_to(in_effect - 1);
    EXPECT_EQ(rd(PT_ENABLE), 0u) << "written, not yet in effect";
    EXPECT_EQ(pt.clock_hz(0), 0.0);
    sched.advance_to(in_effect);
    EXPECT_EQ(rd(PT_ENABLE), 1u);
    EXPECT_EQ(pt.clock_hz(0), 5e6);

    // A disable is at once, and one written while an enable is on its way cancels it.
    wr(PT_ENABLE, 0);
    EXPECT_EQ(rd(PT_ENABLE), 0u);
    wr(PT_ENABLE, 1);
    wr(PT_ENABLE, 0);
    sched.advance_to(sched.now() + 10 * in_effect);
    EXPECT_EQ(rd(PT_ENABLE), 0u);
    EXPECT_EQ(pt.clock_hz(0), 0.0);
}

} // namespace
