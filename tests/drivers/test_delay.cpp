// Microsecond delays against the SysTick model.
#include "board/system.h"
#include "fixture.h"
#include "periph/delay.h"
#include "periph/sys.h"

namespace {

// Times the delay driver in core cycles and watches the SysTick accesses it makes on the bus.
// Blocking delays are bounded on both sides: at least the time asked for, and beyond it only the
// poll's overshoot and some set-up. Asynchronous ones advance through ZEB_DelayCheck, which
// notices the end, runs the callback and drops it; an abort runs the callback itself. SysTick has
// to come back as it was found: stopped if it was idle, otherwise still running with its own
// reload.
constexpr uint32_t ST_CTRL = 0xE000E010, ST_LOAD = 0xE000E014, ST_VAL = 0xE000E018;

class Delay : public BoardTest {
  protected:
    // With the IPO selected a microsecond is 100 core clocks, the factor behind the cycle counts
    // below. A failed ASSERT here keeps the test body from running at another speed.
    void SetUp() override { ASSERT_EQ(ZEB_SYS_Clock_Select(ZEB_SYS_CLOCK_IPO), E_NO_ERROR); }
    uint64_t cycles() const { return board.cycles(); }
};

TEST_F(Delay, ZeroReturnsAtOnceAndLeavesSysTickAlone)
{
    start_trace();
    EXPECT_EQ(ZEB_Delay(0), E_NO_ERROR);
    EXPECT_TRUE(board.bus().log().empty());
}

TEST_F(Delay, WaitsTheRequestedTimeAndStopsSysTickAgain)
{
    for (uint32_t us : {1u, 40u, 1000u, 100000u, 1000000u}) {
        const uint64_t c0 = cycles();
        EXPECT_EQ(ZEB_Delay(us), E_NO_ERROR);
        const double waited = double(cycles() - c0);
        const double want = us * 100.0;
        EXPECT_GE(waited, want) << us;
        // The poll loop's own granularity: a sixteenth of the wait at most,
        // plus the set-up and tear-down accesses.
        EXPECT_LE(waited, want * 1.07 + 300) << us;
        EXPECT_FALSE(board.systick().running()) << us;
    }
}

TEST_F(Delay, ShortWaitWithIdleSysTickRunsDownFromTheTop)
{
    start_trace();
    EXPECT_EQ(ZEB_Delay(100), E_NO_ERROR); // 10000 core clocks
    const auto &log = board.bus().log();
    // Started at the top of the 24-bit range...
    EXPECT_NE(std::find(log.begin(), log.end(), sim::Access{sim::Access::Write, ST_LOAD, 0xFFFFFF}), log.end());
    // Control value 5 is enable plus core clock without the interrupt bit, so the wait can only
    // end by polling.
    EXPECT_NE(std::find(log.begin(), log.end(), sim::Access{sim::Access::Write, ST_CTRL, 5}), log.end());
    // ...and the last VAL read that ended the wait is at or below the end tick.
    uint32_t last_val = 0;
    // Keeps overwriting, so the last VAL read in the trace remains. It may be at most 16777215 -
    // 10000 = 16767215.
    for (const auto &a : log)
        if (a.kind == sim::Access::Read && a.addr == ST_VAL) last_val = a.value;
    EXPECT_LE(last_val, 0xFFFFFFu - 10000u);
    EXPECT_EQ(log.back(), (sim::Access{sim::Access::Write, ST_CTRL, 0}));
}

TEST_F(Delay, RunningSysTickKeepsItsReloadAndKeepsRunning)
{
    board.bus().write32(ST_LOAD, 99999); // a 1 ms tick someone else set up
    board.bus().write32(ST_VAL, 0);
    board.bus().write32(ST_CTRL, 5);
    // Starts the wait in the middle of a period, so the 250000 clocks cross at least two reloads
    // at 100000 and the driver has to count with the foreign period, not the 24-bit range.
    board.run_cycles(1234);
    const uint64_t c0 = cycles();
    EXPECT_EQ(ZEB_Delay(2500), E_NO_ERROR); // two and a half periods of 100000
    EXPECT_GE(cycles() - c0, 250000u);
    EXPECT_LE(cycles() - c0, 250000u * 1.07 + 300);
    EXPECT_TRUE(board.systick().running());
    EXPECT_EQ(board.bus().read32(ST_LOAD), 99999u);
    // The mask leaves out bit 16, the wrap flag, which may be set after the reloads.
    EXPECT_EQ(board.bus().read32(ST_CTRL) & 7, 5u);
}

TEST_F(Delay, CheckWithoutADelayReportsDone) { EXPECT_EQ(ZEB_DelayCheck(), E_NO_ERROR); }

TEST_F(Delay, AsyncIsBusyUntilItsTimeHasPassedThenDoneOnce)
{
    const uint64_t c0 = cycles();
    ASSERT_EQ(ZEB_DelayAsync(1000, nullptr), E_NO_ERROR);
    int busy = 0;
    while (ZEB_DelayCheck() == E_BUSY) busy++;
    const uint64_t waited = cycles() - c0;
    EXPECT_GT(busy, 0);
    EXPECT_GE(waited, 100000u);
    EXPECT_LE(waited, 106500u);
    EXPECT_FALSE(board.systick().running()) << "SysTick restored";
    EXPECT_EQ(ZEB_DelayCheck(), E_NO_ERROR);
}

// The tests reset g_calls but not g_status, so a status counts only once g_calls has reached 1.
int g_status = 99, g_calls = 0;
void record(int status)
{
    g_status = status;
    g_calls++;
}

TEST_F(Delay, ZeroAsyncKeepsTheCallbackForTheNextCheck)
{
    g_calls = 0;
    EXPECT_EQ(ZEB_DelayAsync(0, record), E_NO_ERROR);
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(ZEB_DelayCheck(), E_NO_ERROR);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_status, E_NO_ERROR);
    EXPECT_EQ(ZEB_DelayCheck(), E_NO_ERROR);
    EXPECT_EQ(g_calls, 1) << "the callback is cleared after use";
}

TEST_F(Delay, AbortEndsTheDelayAndTellsTheCallback)
{
    g_calls = 0;
    ASSERT_EQ(ZEB_DelayAsync(1000, record), E_NO_ERROR);
    EXPECT_TRUE(board.systick().running());
    ZEB_DelayAbort();
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_status, E_ABORT);
    EXPECT_FALSE(board.systick().running());
    EXPECT_EQ(ZEB_DelayCheck(), E_NO_ERROR);
}

TEST_F(Delay, OneSecondPassesFiveWrapsOfTheCounter)
{
    // 100000000 clocks = 5 x 2^24 + 16113920: five wraps, then down to 663295.
    start_trace();
    const uint64_t c0 = cycles();
    ASSERT_EQ(ZEB_Delay(1000000), E_NO_ERROR);
    int wraps_seen = 0;
    // Reading CTRL clears bit 16, so a wrap is counted once, and only if the driver reads CTRL
    // before the next one.
    for (const auto &a : board.bus().log())
        if (a.kind == sim::Access::Read && a.addr == ST_CTRL && (a.value & (1u << 16))) wraps_seen++;
    EXPECT_EQ(wraps_seen, 5);
    EXPECT_GE(cycles() - c0, 100000000u);
}

} // namespace
