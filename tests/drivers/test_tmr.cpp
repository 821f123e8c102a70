// Timer driver against the timer, clock/reset and pin models: set-up order,
// input clock choices, the one-shot time-out, the stopwatch and the
// conversion of counts into time.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/system.h"
#include "fixture.h"
#include "periph/sys.h"
#include "periph/tmr.h"

namespace {

constexpr uint32_t GCR = 0x40000000, RST0 = GCR + 0x04, CLKCTRL = GCR + 0x08, PCLKDIS0 = GCR + 0x24;
constexpr uint32_t TMR0 = 0x40010000, TMR1 = 0x40011000;
// Offsets from a timer's base: TMR1 + CTRL1 is 0x40011018. The tests use the same offsets with the
// bases of TMR4 and TMR5.
constexpr uint32_t CNT = 0x00, CMP = 0x04, INTFL = 0x0C, CTRL0 = 0x10, CTRL1 = 0x18;

// ctrl0
constexpr uint32_t CLKDIV_A_6 = 6u << 4, CLKDIV_B_6 = 6u << 20, CLKEN_A = 1u << 14, EN_A = 1u << 15;
// ctrl1
constexpr uint32_t RUNNING_A = 1u << 2, CLKRDY_A = 1u << 3, IE_A = 1u << 8, CASCADE = 1u << 31;
// intfl
constexpr uint32_t IRQ_A = 1u << 0, IRQ_B = 1u << 16, WRDONE_A = 1u << 8, WRDONE_B = 1u << 24;
// GCR clkctrl oscillator enables
constexpr uint32_t ERTCO_EN = 1u << 17, ISO_EN = 1u << 18, IBRO_EN = 1u << 20;

// Where a fifth timer would follow TMR3: no timer lives there.
zeb_tmr_regs_t *const NOT_A_TIMER = ZEB_REGS(zeb_tmr_regs_t, 0x40014000);

// One fixture under several names: the aliases below give each group of tests its own suite name
// while sharing these helpers. The suite whose name ends in DeathTest is run by GoogleTest ahead
// of the others, whatever its place in the file.
class TmrTest : public BoardTest {
  protected:
    uint32_t reg(uint32_t addr) { return board.bus().read32(addr); }

    // Writes since start_trace() to the clock/reset block and one timer, in order.
    std::vector<std::string> bring_up_writes(uint32_t tmr)
    {
        std::vector<sim::Access> out;
        // The subtraction is unsigned, so one comparison checks both ends of a block. TMR0 + 0x10
        // less TMR0 is 0x10 and passes, while an address below the base wraps to a huge number and
        // is dropped. Writes to other timers are left out in the same way.
        for (const sim::Access &a : board.bus().log())
            if (a.kind == sim::Access::Write && (a.addr - GCR < 0x100 || a.addr - tmr < 0x100)) out.push_back(a);
        return lines(out);
    }

    // The value of the first read of addr since start_trace().
    uint32_t first_read(uint32_t addr)
    {
        for (const sim::Access &a : board.bus().log())
            if (a.kind == sim::Access::Read && a.addr == addr) return a.value;
        // A fatal ASSERT cannot be used in a function that returns a value, so a missing read is
        // recorded as a failure and the caller goes on with 0.
        ADD_FAILURE() << "no read of " << std::hex << addr;
        return 0;
    }

    // Run at 100 MHz, as the application does.
    void fast_clock() { ASSERT_EQ(ZEB_SYS_Clock_Select(ZEB_SYS_CLOCK_IPO), E_NO_ERROR); }
};

using TmrInit = TmrTest;
using TmrTimeout = TmrTest;
using TmrStopwatch = TmrTest;
using TmrGetTime = TmrTest;
using TmrDeathTest = TmrTest;

// The default compare value lets a one-shot run for 2^32 - 1 counts, over a minute even at 60 MHz
// undivided, so tests that only sample the counter never reach its end.
zeb_tmr_cfg_t config(zeb_tmr_clock_t clock, zeb_tmr_pres_t pres = ZEB_TMR_PRES_1,
                     zeb_tmr_bit_mode_t bits = ZEB_TMR_BIT_MODE_32, zeb_tmr_mode_t mode = ZEB_TMR_MODE_ONESHOT,
                     uint32_t cmp = 0xFFFFFFFF, unsigned pol = 0)
{
    // The initialiser follows the field order of the struct, not the parameter order: the mode
    // comes second here but fourth in the parameter list.
    return {pres, mode, bits, clock, cmp, pol};
}

// ---- set-up --------------------------------------------------------------------------

TEST_F(TmrInit, NullConfigIsRefusedWithoutAnAccess)
{
    start_trace();
    // Both entry points are called directly, so each has to turn down the null pointer itself. The
    // empty log also rules out a reset or a clock enable before the check.
    EXPECT_EQ(ZEB_TMR_Init(ZEB_TMR0, nullptr, false), E_NULL_PTR);
    EXPECT_EQ(ZEB_TMR_RevB_Init(ZEB_TMR0, nullptr, 0), E_NULL_PTR);
    EXPECT_TRUE(board.bus().log().empty());
}

// Each row sets one timer to one input clock and compares the selection bits, the recorded
// frequency and the oscillator enable. Rows that expect E_NOT_SUPPORTED give only the first four
// fields; the rest become zero and are not looked at.
TEST_F(TmrInit, InputClockChoicesOfEachTimer)
{
    constexpr int NS = E_NOT_SUPPORTED;
    struct Case {
        zeb_tmr_regs_t *tmr;
        uint32_t base;
        zeb_tmr_clock_t clock;
        int result;
        uint32_t clksel; // written into CLKSEL_A and CLKSEL_B
        int hz;          // recorded input frequency; 0: the peripheral clock
        uint32_t osc_en; // oscillator enable written to clkctrl, 0 for none
    } cases[] = {
        {ZEB_TMR0, TMR0, ZEB_TMR_APB_CLK, 0, 0, 0, 0},
        {ZEB_TMR0, TMR0, ZEB_TMR_EXT_CLK, 0, 0, 0, 0},
        {ZEB_TMR0, TMR0, ZEB_TMR_ISO_CLK, 0, 1, 60000000, ISO_EN},
        {ZEB_TMR0, TMR0, ZEB_TMR_IBRO_CLK, 0, 2, 7372800, IBRO_EN},
        {ZEB_TMR0, TMR0, ZEB_TMR_ERTCO_CLK, 0, 3, 32768, ERTCO_EN},
        {ZEB_TMR0, TMR0, ZEB_TMR_INRO_CLK, NS},
        {ZEB_TMR0, TMR0, ZEB_TMR_IBRO_DIV8_CLK, NS},
        {ZEB_TMR0, TMR0, zeb_tmr_clock_t(7), 0, 0, 0, 0},
        {ZEB_TMR4, ZEB_TMR4_BASE, ZEB_TMR_APB_CLK, 0, 0, 0, 0},
        {ZEB_TMR4, ZEB_TMR4_BASE, ZEB_TMR_ISO_CLK, NS},
        {ZEB_TMR4, ZEB_TMR4_BASE, ZEB_TMR_IBRO_CLK, 0, 0, 7372800, IBRO_EN},
        {ZEB_TMR4, ZEB_TMR4_BASE, ZEB_TMR_ERTCO_CLK, 0, 1, 32768, ERTCO_EN},
        {ZEB_TMR4, ZEB_TMR4_BASE, ZEB_TMR_INRO_CLK, 0, 2, 30000, 0},
        {ZEB_TMR4, ZEB_TMR4_BASE, ZEB_TMR_IBRO_DIV8_CLK, NS},
        {ZEB_TMR5, ZEB_TMR5_BASE, ZEB_TMR_APB_CLK, 0, 0, 0, 0},
        {ZEB_TMR5, ZEB_TMR5_BASE, ZEB_TMR_ISO_CLK, NS},
        {ZEB_TMR5, ZEB_TMR5_BASE, ZEB_TMR_IBRO_CLK, 0, 0, 7372800, IBRO_EN},
        {ZEB_TMR5, ZEB_TMR5_BASE, ZEB_TMR_ERTCO_CLK, NS},
        {ZEB_TMR5, ZEB_TMR5_BASE, ZEB_TMR_INRO_CLK, 0, 2, 30000, 0},
        {ZEB_TMR5, ZEB_TMR5_BASE, ZEB_TMR_IBRO_DIV8_CLK, 0, 1, 921600, IBRO_EN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "timer at 0x" << std::hex << c.base << ", clock " << std::dec
                                        << int(c.clock));
        zeb_tmr_cfg_t cfg = config(c.clock);
        // The trace restarts for each row, so the checks below see only the writes of this one
        // set-up.
        start_trace();
        ASSERT_EQ(ZEB_TMR_Init(c.tmr, &cfg, false), c.result);
        if (c.result == NS) {
            EXPECT_TRUE(board.bus().log().empty()) << "refused after touching the hardware";
            continue;
        }
        // The mask keeps bits 0-1 and 16-17, the selection fields of halves A and B. In 32-bit
        // mode both get the same value: a clksel of 2 must read back as 0x20002.
        EXPECT_EQ(reg(c.base + CTRL1) & 0x30003u, c.clksel | c.clksel << 16);
        EXPECT_EQ(ZEB_TMR_RevB_GetClockSourceFreq(c.tmr), c.hz ? c.hz : int(SystemCoreClock / 2));
        const std::vector<sim::Access> clkctrl = writes(CLKCTRL, 4);
        if (c.osc_en) {
            // Exactly one write is required before indexing it. Only the wanted bit is then
            // tested, because the register holds other bits as well.
            ASSERT_EQ(clkctrl.size(), 1u);
            EXPECT_TRUE(clkctrl[0].value & c.osc_en);
        } else {
            EXPECT_TRUE(clkctrl.empty());
        }
    }
}

TEST_F(TmrInit, HalfBIsProgrammedSixteenBitsUp)
{
    // A prescaler of 8 is 2 to the power 3, hence the 3 in the divider field. Compare value, count
    // and control bits all move up by 16 bits: 0x1234 is written as 0x12340000 and the starting
    // count of 1 as 1 << 16.
    zeb_tmr_cfg_t cfg = config(ZEB_TMR_APB_CLK, ZEB_TMR_PRES_8, ZEB_TMR_BIT_MODE_16B, ZEB_TMR_MODE_ONESHOT, 0x1234, 1);
    start_trace();
    ASSERT_EQ(ZEB_TMR_Init(ZEB_TMR1, &cfg, false), E_NO_ERROR);
    const uint32_t CLKDIV_B_3 = 3u << 20, CLKEN_B = 1u << 30, POL_B = 1u << 24;
    // The log keeps a write even when the value does not change, so the one-shot step appears as a
    // repeat of the step before it. Merging or reordering register writes in the driver changes
    // this list.
    EXPECT_EQ(lines(writes(TMR1)), (std::vector<std::string>{
                                       W(TMR1 + CTRL1, 0),                            // halves apart
                                       W(TMR1 + INTFL, IRQ_A | IRQ_B),                // flags cleared
                                       W(TMR1 + CTRL1, 0),                            // CLKSEL_B 0
                                       W(TMR1 + CTRL0, CLKDIV_B_3),                   // divide by 8
                                       W(TMR1 + CTRL0, CLKDIV_B_3 | CLKEN_B),         // clock on
                                       W(TMR1 + CTRL0, CLKDIV_B_3 | CLKEN_B),         // one-shot
                                       W(TMR1 + CTRL0, CLKDIV_B_3 | CLKEN_B | POL_B), // polarity
                                       W(TMR1 + CNT, 1u << 16),                       // count 1
                                       W(TMR1 + CMP, 0x12340000),                     // compare
                                       W(TMR1 + CTRL1, 1u << 19),                     // OUTEN_B off
                                   }));

    // Half B counts at 60 MHz / 2 / 8 and stops at 0x1234; half A stays put.
    ZEB_TMR_Start(ZEB_TMR1);
    // One count takes 2 x 8 = 16 core cycles, and 0x1234 is 4660 counts, so the run is 74560
    // cycles plus 100 to be clearly past the end.
    board.run_cycles(0x1234 * 16 + 100);
    // The full 32 bits are compared: the upper half rests at the compare value, and the zero lower
    // half shows that half A never counted.
    EXPECT_EQ(reg(TMR1 + CNT), 0x12340000u);
    EXPECT_EQ(reg(TMR1 + INTFL) & (IRQ_A | IRQ_B), IRQ_B);

    // Other modes of half B are refused once the clock and prescaler are set.
    cfg.mode = ZEB_TMR_MODE_PWM;
    start_trace();
    EXPECT_EQ(ZEB_TMR_Init(ZEB_TMR1, &cfg, false), E_NOT_SUPPORTED);
    const std::vector<sim::Access> w = writes(TMR1);
    ASSERT_FALSE(w.empty());
    // The last write holds the divider without CLKEN_B, so the refusal comes before the step that
    // switches the timer's clock on. The check for an empty list above is needed because back() on
    // an empty vector is undefined.
    EXPECT_EQ(lines({w.back()}), std::vector<std::string>{W(TMR1 + CTRL0, CLKDIV_B_3)});
}

// The driver's clock table and the timer's inputs agree: a count taken over
// some virtual time converts back into that time. The conversion to
// nanoseconds divides by whole kilohertz, so a 32768 Hz count reads 2.4% long.
TEST_F(TmrInit, CountsAtTheChosenInputClock)
{
    struct Case {
        zeb_tmr_regs_t *tmr;
        uint32_t base;
        zeb_tmr_clock_t clock;
        zeb_tmr_pres_t pres;
        double hz; // input clock
        unsigned div;
    } cases[] = {
        {ZEB_TMR1, TMR1, ZEB_TMR_APB_CLK, ZEB_TMR_PRES_16, 50e6, 16},
        {ZEB_TMR1, TMR1, ZEB_TMR_ISO_CLK, ZEB_TMR_PRES_1, 60e6, 1},
        {ZEB_TMR1, TMR1, ZEB_TMR_IBRO_CLK, ZEB_TMR_PRES_4, 7372800, 4},
        {ZEB_TMR1, TMR1, ZEB_TMR_ERTCO_CLK, ZEB_TMR_PRES_1, 32768, 1},
        {ZEB_TMR4, ZEB_TMR4_BASE, ZEB_TMR_INRO_CLK, ZEB_TMR_PRES_1, 30000, 1},
        {ZEB_TMR5, ZEB_TMR5_BASE, ZEB_TMR_IBRO_DIV8_CLK, ZEB_TMR_PRES_2, 921600, 2},
    };
    // This gives a 100 MHz core clock and a 50 MHz peripheral clock, which the first row's 50e6
    // depends on.
    fast_clock();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "timer at 0x" << std::hex << c.base << ", clock " << std::dec
                                        << int(c.clock));
        zeb_tmr_cfg_t cfg = config(c.clock, c.pres);
        ASSERT_EQ(ZEB_TMR_Init(c.tmr, &cfg, false), E_NO_ERROR);
        ZEB_TMR_Start(c.tmr);
        EXPECT_TRUE(reg(c.base + CTRL1) & RUNNING_A);

        const double rate = c.hz / c.div;
        const uint32_t c0 = reg(c.base + CNT);
        const double t0 = now_us();
        board.run_cycles(200000); // 2 ms
        const uint32_t counts = reg(c.base + CNT) - c0;
        // The elapsed time is taken from the virtual clock on both sides, not assumed to be 2000
        // us. One count of tolerance covers the partial counts at the ends: 2 ms at 32768 Hz is
        // 65.5 counts, so 65 or 66 may be read.
        const double us = now_us() - t0;
        EXPECT_NEAR(counts, us * rate / 1e6, 1.0);

        uint32_t time;
        zeb_tmr_unit_t units;
        ASSERT_EQ(ZEB_TMR_GetTime(c.tmr, counts, &time, &units), E_NO_ERROR);
        ASSERT_EQ(units, ZEB_TMR_UNIT_NANOSEC);
        // Repeats the conversion's whole-number division: 32768 Hz becomes 32 kHz, and the
        // expected time is scaled by 32.768 / 32 = 1.024.
        const double khz = double(uint32_t(c.hz) / 1000);
        // The tolerance is the length of one count in microseconds plus one percent, about 30.8 us
        // at 32768 Hz.
        EXPECT_NEAR(time / 1000.0, us * (c.hz / 1000) / khz, 1.01e6 / rate);
    }
}

// ---- time-out ------------------------------------------------------------------------

TEST_F(TmrTimeout, ZeroMicrosecondsLeavesTheTimerAlone)
{
    // The timer has to be running beforehand; on an idle one, a call that stopped it would leave
    // no difference in the count.
    ZEB_TMR_SW_Start(ZEB_TMR1);
    const uint32_t before = reg(TMR1 + CNT);
    start_trace();
    ZEB_TMR_TO_Start(ZEB_TMR1, 0);
    EXPECT_TRUE(board.bus().log().empty());
    board.run_cycles(1000);
    EXPECT_GT(reg(TMR1 + CNT), before) << "the running timer was stopped";
}

TEST_F(TmrTimeout, OneShotEndsAtTheCompareValue)
{
    fast_clock();
    ZEB_TMR_TO_Start(ZEB_TMR1, 100); // 5000 counts of the 50 MHz peripheral clock
    EXPECT_EQ(reg(TMR1 + CMP), 5000u);
    EXPECT_EQ(reg(TMR1 + CTRL0) & 0xF0u, 0u) << "no prescaler needed";

    // run_cycles takes core cycles, two for each count of the peripheral clock, so 5000 cycles are
    // 2500 counts.
    board.run_cycles(5000); // 50 us
    const unsigned elapsed = ZEB_TMR_TO_Elapsed(ZEB_TMR1);
    EXPECT_GE(elapsed, 50u);
    EXPECT_LE(elapsed, 51u);
    // 9800 cycles in all, or about 4900 counts: just short of the compare value.
    board.run_cycles(4800);
    EXPECT_LT(reg(TMR1 + CNT), 5000u);
    EXPECT_FALSE(reg(TMR1 + INTFL) & IRQ_A);

    // Now 10200 cycles, about 5100 counts, so the end has been passed and the counter must hold at
    // 5000.
    board.run_cycles(400);
    EXPECT_EQ(reg(TMR1 + CNT), 5000u);
    EXPECT_TRUE(reg(TMR1 + INTFL) & IRQ_A);
    EXPECT_FALSE(reg(TMR1 + CTRL0) & EN_A) << "a one-shot timer switches itself off";
    board.run_cycles(10000);
    EXPECT_EQ(reg(TMR1 + CNT), 5000u);
    EXPECT_FALSE(board.nvic().pending(TMR1_IRQn)) << "interrupt not enabled";

    // With the timer's interrupt enabled, the end makes TMR1's IRQ pending.
    ZEB_TMR_TO_Start(ZEB_TMR1, 100);
    EXPECT_FALSE(reg(TMR1 + INTFL) & IRQ_A) << "a new start begins without the flag";
    // Set after the start, because bring-up resets the timer and rewrites ctrl1, as the stopwatch
    // trace below shows.
    ZEB_TMR1->ctrl1 |= IE_A;
    board.run_cycles(10000);
    EXPECT_TRUE(board.nvic().pending(TMR1_IRQn));
}

// ---- stopwatch -----------------------------------------------------------------------

TEST_F(TmrStopwatch, StartProgramsAOneShotOf64ClockCounts)
{
    fast_clock();
    // Read before the start, since the expected gate write is this earlier value with only bit 15
    // cleared.
    const uint32_t pclkdis0 = reg(PCLKDIS0);
    start_trace();
    ZEB_TMR_SW_Start(ZEB_TMR0);

    // 50 MHz x (2^32 - 1) us needs a divider of 64 to fit 32 bits.
    const uint32_t div = CLKDIV_A_6 | CLKDIV_B_6, cmp = 3355443199u;
    // The compare value is 50 x 4294967295 / 64, rounded down. Dividing by 32 would give about 6.7
    // billion, too large for the register. CLKRDY_A turns up in the later ctrl1 writes because the
    // driver changes the value it reads back, and the bit is set once the clock is on.
    EXPECT_EQ(bring_up_writes(TMR0), (std::vector<std::string>{
                                         W(TMR0 + CTRL0, 0),                  // stop (still gated: no effect)
                                         W(RST0, 1u << 5),                    // reset pulse
                                         W(PCLKDIS0, pclkdis0 & ~(1u << 15)), // clock gate on
                                         W(TMR0 + CTRL1, CASCADE),            // one 32-bit timer
                                         W(TMR0 + INTFL, IRQ_A | IRQ_B),      // flags cleared
                                         W(TMR0 + CTRL1, CASCADE),            // CLKSEL 0: peripheral clock
                                         W(TMR0 + CTRL0, div),                // divide by 64
                                         W(TMR0 + CTRL0, div | CLKEN_A),      // clock on
                                         W(TMR0 + CTRL0, div | CLKEN_A),      // one-shot
                                         W(TMR0 + CTRL0, div | CLKEN_A),      // polarity 0
                                         W(TMR0 + CNT, 1),                    // count from 1
                                         W(TMR0 + CMP, cmp),                  // compare
                                         W(TMR0 + CTRL1, CASCADE | CLKRDY_A), // output off
                                         W(TMR0 + CTRL1, CASCADE | CLKRDY_A), // cascade again
                                         W(TMR0 + INTFL, IRQ_A | IRQ_B | WRDONE_A | WRDONE_B),
                                         W(TMR0 + CTRL0, div | CLKEN_A | EN_A), // running
                                     }));
    EXPECT_TRUE(reg(TMR0 + CTRL1) & RUNNING_A);
    EXPECT_EQ(ZEB_TMR_RevB_GetClockSourceFreq(ZEB_TMR0), 50000000);
}

// A count lasts 64 / 50 MHz = 1280 ns. Over 1000 us that is about 781 counts, so a reading can be
// off by up to one count, the 1.28 us allowed below.
TEST_F(TmrStopwatch, MeasuresVirtualTimeIn1280nsCounts)
{
    // The second run passes 2^32 ns: the reading moves from nanoseconds to
    // microseconds with the same result.
    for (const uint64_t us : {1000ull, 5000000ull}) {
        SCOPED_TRACE(us);
        fast_clock();
        ZEB_TMR_SW_Start(ZEB_TMR0);
        board.run_cycles(us * 100);
        start_trace();
        const unsigned elapsed = ZEB_TMR_SW_Stop(ZEB_TMR0);

        // Uses the very count the driver read when stopping, so the conversion can be checked
        // exactly. It works only because the trace begins after the run, making that read the
        // first in the log.
        const uint64_t count = first_read(TMR0 + CNT);
        EXPECT_EQ(elapsed, count * 1280 / 1000);
        EXPECT_NEAR(double(elapsed), double(us), 1.28);
        // Stopped, then the count cleared.
        EXPECT_EQ(lines(writes(TMR0)),
                  (std::vector<std::string>{W(TMR0 + CTRL0, CLKDIV_A_6 | CLKDIV_B_6 | CLKEN_A), W(TMR0 + CNT, 0)}));
        // Time goes on after the stop to show that the cleared counter stays at 0.
        board.run_cycles(100000);
        EXPECT_EQ(reg(TMR0 + CNT), 0u);
    }
}

TEST_F(TmrStopwatch, SecondStartStopsAndStartsOver)
{
    fast_clock();
    ZEB_TMR_SW_Start(ZEB_TMR0);
    board.run_cycles(100000);
    start_trace();
    ZEB_TMR_SW_Start(ZEB_TMR0);
    const std::vector<std::string> w = bring_up_writes(TMR0);
    ASSERT_GE(w.size(), 2u);
    // The gate is already on this time, so the stop keeps the divider and clock bits and drops
    // only EN_A, unlike the plain 0 of a first start.
    EXPECT_EQ(w[0], W(TMR0 + CTRL0, CLKDIV_A_6 | CLKDIV_B_6 | CLKEN_A)) << "stopped first";
    EXPECT_EQ(w[1], W(RST0, 1u << 5)) << "then reset";
    // The first run had reached about 780 counts, so a value below 3 can only come from a restart.
    EXPECT_LT(reg(TMR0 + CNT), 3u) << "counting from 1 again";
}

// ---- counts as time ------------------------------------------------------------------

TEST_F(TmrGetTime, FinestUnitThatFits)
{
    // The time is ticks x 2^clkdiv / hz, rounded down. With clkdiv 6 at 50 MHz, 3355443 ticks give
    // 4294967040 ns, which still fits 32 bits; one tick more does not, and the result becomes
    // 4294968 us.
    struct Case {
        uint32_t ticks;
        unsigned clkdiv;
        int hz;
        int result;
        uint32_t time;
        zeb_tmr_unit_t units;
    } cases[] = {
        {1000, 6, 50000000, E_NO_ERROR, 1280000, ZEB_TMR_UNIT_NANOSEC},
        {3355443, 6, 50000000, E_NO_ERROR, 4294967040u, ZEB_TMR_UNIT_NANOSEC},
        {3355444, 6, 50000000, E_NO_ERROR, 4294968, ZEB_TMR_UNIT_MICROSEC},
        {0xFFFFFFFF, 0, 50000000, E_NO_ERROR, 85899345, ZEB_TMR_UNIT_MICROSEC},
        {0xFFFFFFFF, 12, 50000000, E_NO_ERROR, 351843720, ZEB_TMR_UNIT_MILLISEC},
        {0xFFFFFFFF, 15, 32768, E_NO_ERROR, 0xFFFFFFFF, ZEB_TMR_UNIT_SEC},
        {0xFFFFFFFF, 15, 30000, E_INVALID, 77, zeb_tmr_unit_t(9)}, // over 2^32 s: outputs untouched
    };
    // No set-up call runs here, so the clock gate must be opened by hand or the write to ctrl0
    // below would have no effect.
    ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_TMR1);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ticks << " counts, CLKDIV_A " << c.clkdiv << ", " << c.hz << " Hz");
        board.bus().write32(TMR1 + CTRL0, c.clkdiv << 4);
        // The conversion takes the divider from the register but the input frequency from the
        // driver's own record, so the two are set separately.
        ZEB_TMR_RevB_SetClockSourceFreq(ZEB_TMR1, c.hz);
        uint32_t time = 77;
        zeb_tmr_unit_t units = zeb_tmr_unit_t(9);
        EXPECT_EQ(ZEB_TMR_GetTime(ZEB_TMR1, c.ticks, &time, &units), c.result);
        EXPECT_EQ(time, c.time);
        EXPECT_EQ(units, c.units);
    }
}

TEST_F(TmrGetTime, TimerNeverSetUpHasNoClock)
{
    // TMR2 is set up by no test, so its recorded clock is still empty.
    start_trace();
    // The recorded clock outlives a single test, so a new test that sets up TMR2 could break this
    // one.
    EXPECT_EQ(ZEB_TMR_RevB_GetClockSourceFreq(ZEB_TMR2), E_BAD_STATE);
    uint32_t time = 77;
    zeb_tmr_unit_t units = ZEB_TMR_UNIT_SEC;
    EXPECT_EQ(ZEB_TMR_GetTime(ZEB_TMR2, 1000, &time, &units), E_BAD_STATE);
    EXPECT_EQ(time, 77u);
    EXPECT_EQ(units, ZEB_TMR_UNIT_SEC);
    EXPECT_TRUE(board.bus().log().empty());
}

// ---- unknown instances ---------------------------------------------------------------

TEST_F(TmrDeathTest, UnknownInstanceAsserts)
{
    // The assertion prints on the console, which in this test program is the
    // process's stdout; in the child it goes unbuffered to stderr, where the
    // check looks.
    const auto console_to_stderr = [] {
        // Text buffered before the switch must go to the old stdout, or it would mix with the
        // output that the check reads.
        fflush(stdout);
        dup2(2, 1);
        setvbuf(stdout, nullptr, _IONBF, 0);
    };
    zeb_tmr_cfg_t cfg = config(ZEB_TMR_APB_CLK);
    // The statement runs in a child process, so the parent's stdout is not redirected and each
    // check has to redirect again. The config is valid, so the null check cannot return before the
    // assertion.
    EXPECT_EXIT(
        {
            console_to_stderr();
            ZEB_TMR_Init(NOT_A_TIMER, &cfg, false);
        },
        ::testing::ExitedWithCode(1), "ZEB_ASSERT tmr\\.cpp #[0-9]+: \\(tmr_id >= 0\\)");
    // The expected file name differs from the one above: Init checks the instance in tmr.cpp,
    // while for Start the assertion comes from tmr_revb.cpp.
    EXPECT_EXIT(
        {
            console_to_stderr();
            ZEB_TMR_Start(NOT_A_TIMER);
        },
        ::testing::ExitedWithCode(1), "ZEB_ASSERT tmr_revb\\.cpp #[0-9]+: \\(tmr_id >= 0\\)");
}

} // namespace
