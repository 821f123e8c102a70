// Virtual time: the core clock's cycle count against time, and the event
// queue's order and cancellation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/engine/clock.h"
#include "sim/engine/time.h"

namespace {

// The first time at which `cycle` periods of hz have passed, from first principles.
sim::Time start_of(uint64_t cycle, uint64_t hz)
{
    const __uint128_t ps = __uint128_t(cycle) * 1000000000000ull;
    return sim::Time((ps + hz - 1) / hz);
}

// Steps of every size the CPU takes (an access, poll strides, long delays),
// with events between them that leave time off a cycle boundary.
TEST(CycleCounter, RunCyclesLandsOnCycleStartsAtAnyRate)
{
    for (uint64_t hz : {100000000ull, 60000000ull, 7372800ull, 32768ull}) {
        sim::Scheduler sched;
        sim::Clock clk("SYS", hz);
        sim::CycleCounter cc(sched, clk);
        uint64_t cycle = 0;
        const uint64_t steps[] = {4, 1, 4, 32, 12, 1024, 4, 16, 17, 100000, 4, 3};
        for (int round = 0; round < 50; round++) {
            for (uint64_t n : steps) {
                cc.run_cycles(n);
                cycle += n;
                ASSERT_EQ(sched.now(), start_of(cycle, hz)) << hz << " Hz, cycle " << cycle;
                ASSERT_EQ(cc.cycles(), cycle);
            }
            // An event half a period away moves time between two cycle starts.
            sched.after(start_of(1, hz) / 2 + 1, [] {});
            sched.run_next();
            ASSERT_EQ(cc.cycles(), cycle);
            cc.run_cycles(4);
            cycle += 4;
            ASSERT_EQ(sched.now(), start_of(cycle, hz)) << hz << " Hz after an event";
        }
    }
}

TEST(CycleCounter, ARateChangeCountsOnFromItsTime)
{
    sim::Scheduler sched;
    sim::Clock clk("SYS", 60000000);
    sim::CycleCounter cc(sched, clk);
    cc.run_cycles(1000);
    const sim::Time t0 = sched.now();
    clk.set_hz(100000000);
    cc.run_cycles(7);
    EXPECT_EQ(sched.now(), t0 + 70000);
    EXPECT_EQ(cc.cycles(), 1007u);
}

// Rounded down, on both sides of where n * 10^12 stops fitting in 64 bits.
TEST(CyclesToPs, ExactOnBothSidesOfSixtyFourBits)
{
    struct Case {
        uint64_t n, hz;
        sim::Time ps;
    };
    const Case cases[] = {{1, 3, 333333333333ull},
                          {18446744, 7, 2635249142857142857ull},
                          {18446745, 7, 2635249285714285714ull},
                          {1099511627777ull, 60000000, 18325193796283333ull},
                          {1000000000, 100000000, 10000000000000ull}};
    for (const Case &c : cases) EXPECT_EQ(sim::cycles_to_ps(c.n, c.hz), c.ps) << c.n << " periods at " << c.hz << " Hz";
}

TEST(Scheduler, RunsInTimeOrderThenOrderMadeAndSkipsCancelled)
{
    sim::Scheduler sched;
    std::string ran;
    sched.at(30, [&] { ran += 'c'; });
    const auto b = sched.at(20, [&] { ran += 'b'; });
    sched.at(20, [&] { ran += 'B'; });
    sched.at(10, [&] { ran += 'a'; });
    sched.cancel(b);
    EXPECT_EQ(sched.next_time(), 10u);
    sched.advance_to(20);
    EXPECT_EQ(ran, "aB");
    EXPECT_EQ(sched.now(), 20u);
    EXPECT_EQ(sched.next_time(), 30u);
    sched.advance_to(25);
    EXPECT_EQ(ran, "aB");
    sched.advance_to(40);
    EXPECT_EQ(ran, "aBc");
    EXPECT_EQ(sched.next_time(), sim::kNever);
}

// A block that re-arms a timeout on every write leaves many cancelled events
// behind; the live ones still run, in order, and the cancelled never.
TEST(Scheduler, ManyCancelledEventsNeverRun)
{
    sim::Scheduler sched;
    std::vector<int> ran;
    sim::Scheduler::EventId pending = 0;
    for (int i = 0; i < 1000; i++) {
        sched.cancel(pending);
        pending = sched.at(sim::Time(5000 - i), [&ran, i] { ran.push_back(-i); });
        if (i % 100 == 0) sched.at(sim::Time(10000 + i), [&ran, i] { ran.push_back(i); });
    }
    EXPECT_EQ(sched.next_time(), 4001u);
    while (sched.run_next()) {}
    EXPECT_EQ(ran, (std::vector<int>{-999, 0, 100, 200, 300, 400, 500, 600, 700, 800, 900}));
}

} // namespace
