// The virtual board's core: interrupts, sleep, masking, time, and the faults
// it reports instead of inventing values.
#include <algorithm>

#include "board/system.h"
#include "fixture.h"
#include "periph/gpio.h"
#include "periph/sys.h"

namespace {

std::vector<std::string> g_events;
void gpio0_handler()
{
    g_events.push_back("gpio0");
    ZEB_GPIO_ClearFlags(ZEB_GPIO0, ZEB_GPIO_GetFlags(ZEB_GPIO0));
}
void cnn_handler() { g_events.push_back("cnn"); }
// Reads pin 1 twice; how many core cycles that took.
uint64_t g_handler_cycles = 0;
void reading_handler()
{
    const uint64_t c0 = sim::Board::current()->cycles();
    (void)ZEB_GPIO0->in.value();
    (void)ZEB_GPIO0->in.value();
    g_handler_cycles = sim::Board::current()->cycles() - c0;
}
void nesting_handler()
{
    // Raise another interrupt of the same priority from inside a handler.
    sim::Board::current()->nvic().set_pending(CNN_IRQn);
    (void)ZEB_GPIO_GetFlags(ZEB_GPIO0); // a register access: a point where interrupts could be taken
    g_events.push_back("gpio0 done");
    ZEB_GPIO_ClearFlags(ZEB_GPIO0, ZEB_GPIO_GetFlags(ZEB_GPIO0));
}

// Clears the pin-0 flag on its n-th run (never when 0).
unsigned g_runs = 0, g_clear_on_run = 0;
void lingering_handler()
{
    if (++g_runs == g_clear_on_run) ZEB_GPIO_ClearFlags(ZEB_GPIO0, ZEB_GPIO_GetFlags(ZEB_GPIO0));
}

class Core : public BoardTest {
  protected:
    void SetUp() override
    {
        g_events.clear();
        ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_GPIO0);
        ZEB_GPIO0->inten_set = 1; // pin 0 may interrupt
        ZEB_NVIC_SetVector(GPIO0_IRQn, gpio0_handler);
        ZEB_NVIC_SetVector(CNN_IRQn, cnn_handler);
    }
    // The pin-0 edge detector fires at `us` from now.
    void edge_at(double us)
    {
        board.scheduler().after(sim::Time(us * double(sim::kPsPerUs)), [this] { board.gpio(0).raise_flags(1); });
    }
};

TEST_F(Core, WfiSleepsUntilAModelRaisesAnInterrupt)
{
    const double t0 = now_us();
    edge_at(500);
    zeb_wfi();
    EXPECT_EQ(g_events, std::vector<std::string>{"gpio0"});
    EXPECT_NEAR(now_us() - t0, 500, 1);
}

// The host's zeb_wait_set is spared the reads that cannot see a change and
// ends at the virtual time of the chip's loop, which makes them all: changes
// among the first reads, on a read's cycle, in the poll strides, on each side
// of the idle jump, and with an unrelated event or an interrupt handler on
// the way.
TEST_F(Core, WaitSetSkipsTheReadsThatCannotSeeAChangeAndKeepsTime)
{
    struct Case {
        double change_us;
        double other_us; // an unrelated event (0: none)
        bool interrupt;  // and pin 0's interrupt with it
    };
    // At the core's 60 MHz: 0.2 us is a read's start (12 cycles), 4.5 us
    // falls between the read that finds the poll idle and the next one.
    const Case cases[] = {{0.05, 0, false}, {0.2, 0, false}, {0.5, 0, false}, {1.7, 0, false}, {4.5, 0, false},
                          {20, 0, false},   {3, 1.0, false}, {3, 0, true},    {40, 0.33, true}};
    constexpr uint32_t kIn = ZEB_GPIO0_BASE + 0x24;
    ZEB_GPIO0->inen |= 2; // pin 1 reads its level (pin 0 interrupts)
    ZEB_NVIC->iser[0] = 1u << GPIO0_IRQn;
    for (const Case &c : cases) {
        uint64_t took[2]; // core cycles
        size_t reads[2];  // of IN, as the model saw them
        for (const bool helper : {false, true}) {
            board.gpio(0).drive(1, false);
            (void)ZEB_GPIO0->out.value(); // the wait's first read is no repeat
            const uint64_t c0 = board.cycles();
            board.scheduler().after(sim::Time(c.change_us * double(sim::kPsPerUs)), [this, c] {
                board.gpio(0).drive(1, true);
                if (c.interrupt) board.gpio(0).raise_flags(1);
            });
            if (c.other_us > 0) board.scheduler().after(sim::Time(c.other_us * double(sim::kPsPerUs)), [] {});
            start_trace();
            if (helper) {
                zeb_wait_set(&ZEB_GPIO0->in, 2);
            } else {
                while (!(ZEB_GPIO0->in & 2)) {}
            }
            took[helper] = board.cycles() - c0;
            const auto &log = board.bus().log();
            reads[helper] =
                size_t(std::count_if(log.begin(), log.end(), [](const sim::Access &a) { return a.addr == kIn; }));
        }
        SCOPED_TRACE(c.change_us);
        EXPECT_EQ(took[true], took[false]);
        EXPECT_LE(reads[true], 4u);
        if (c.change_us >= 0.5) {
            EXPECT_GE(reads[false], 4 * reads[true] - 4);
        }
    }
    EXPECT_EQ(g_events, std::vector<std::string>(4, "gpio0"));
}

// A wait is over when zeb_wait_set returns: reads of the same register after
// it are plain reads, also when the bit was set at the first read.
TEST_F(Core, ReadsAfterAWaitAreNoPartOfIt)
{
    ZEB_GPIO0->inen |= 2;
    board.gpio(0).drive(1, true);
    board.scheduler().after(50 * sim::kPsPerUs, [] {}); // something due later
    board.scheduler().after(100 * sim::kPsPerUs, [] {});
    (void)ZEB_GPIO0->out.value();
    const uint64_t c0 = board.cycles();
    zeb_wait_set(&ZEB_GPIO0->in, 2);
    const uint32_t again = ZEB_GPIO0->in, and_again = ZEB_GPIO0->in;
    EXPECT_EQ(board.cycles() - c0, 3 * sim::Cpu::kAccessCycles);
    EXPECT_EQ(again & and_again & 2, 2u);
}

// An interrupt handler that reads the waited-for register reads it as it
// would in the chip's loop: no read of it is skipped.
TEST_F(Core, AHandlerInterruptingAWaitReadsAsInTheLoop)
{
    ZEB_GPIO0->inen |= 2;
    ZEB_NVIC_SetVector(CNN_IRQn, reading_handler);
    ZEB_NVIC->iser[CNN_IRQn / 32] = 1u << (CNN_IRQn % 32);
    uint64_t handler[2], took[2];
    for (const bool helper : {false, true}) {
        board.gpio(0).drive(1, false);
        board.scheduler().after(1 * sim::kPsPerUs, [this] { board.nvic().set_pending(CNN_IRQn); });
        board.scheduler().after(20 * sim::kPsPerUs, [this] { board.gpio(0).drive(1, true); });
        board.scheduler().after(100 * sim::kPsPerUs, [] {}); // something due later
        (void)ZEB_GPIO0->out.value();
        const uint64_t c0 = board.cycles();
        if (helper) {
            zeb_wait_set(&ZEB_GPIO0->in, 2);
        } else {
            while (!(ZEB_GPIO0->in & 2)) {}
        }
        took[helper] = board.cycles() - c0;
        handler[helper] = g_handler_cycles;
    }
    EXPECT_EQ(handler[true], handler[false]);
    EXPECT_LT(handler[true], 100u);
    EXPECT_EQ(took[true], took[false]);
}

TEST_F(Core, MaskedInterruptEndsTheSleepButRunsOnlyWhenUnmasked)
{
    zeb_irq_disable();
    edge_at(200);
    zeb_wfi();
    EXPECT_TRUE(g_events.empty()) << "masked: pending, not taken";
    EXPECT_TRUE(board.nvic().pending(GPIO0_IRQn));
    (void)ZEB_GPIO_GetFlags(ZEB_GPIO0);
    EXPECT_TRUE(g_events.empty()) << "register accesses do not take it either";
    zeb_irq_enable();
    EXPECT_EQ(g_events, std::vector<std::string>{"gpio0"});
}

TEST_F(Core, PendingMaskedInterruptKeepsWfiFromSleeping)
{
    // The completion arrives after the firmware tested its flag but before
    // it slept; with interrupts masked around test and sleep, WFI returns at
    // once instead of sleeping until the next unrelated event.
    board.scheduler().after(sim::kPsPerMs * 1000, [] {}); // something far away
    zeb_irq_disable();
    board.nvic().set_pending(CNN_IRQn);
    const double t0 = now_us();
    zeb_wfi();
    EXPECT_LT(now_us() - t0, 1.0);
    zeb_irq_enable();
    EXPECT_EQ(g_events, std::vector<std::string>{"cnn"});
}

TEST_F(Core, HandlersOfEqualPriorityDoNotNest)
{
    ZEB_NVIC_SetVector(GPIO0_IRQn, nesting_handler);
    edge_at(10);
    zeb_wfi();
    EXPECT_EQ(g_events, (std::vector<std::string>{"gpio0 done", "cnn"}));
}

TEST_F(Core, GatedPeripheralIgnoresWritesAndReadsZero)
{
    ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_GPIO1);
    ZEB_GPIO1->outen_set = 1;
    ZEB_SYS_ClockDisable(ZEB_SYS_PERIPH_CLOCK_GPIO1);
    ZEB_GPIO1->outen_set = 2;
    EXPECT_EQ(ZEB_GPIO1->outen.value(), 0u);
    ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_GPIO1);
    EXPECT_EQ(ZEB_GPIO1->outen.value(), 1u) << "kept its state; the gated write had no effect";
}

TEST_F(Core, DisabledInterruptIsNotTaken)
{
    board.nvic().write32(0xE000E180, 1u << GPIO0_IRQn); // ICER word 0
    board.gpio(0).raise_flags(1);
    (void)ZEB_GPIO_GetFlags(ZEB_GPIO0);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(Core, SysTickCountsDownAtTheCoreClockAndFlagsEachWrap)
{
    zeb_systick_regs_t *st = ZEB_SYSTICK;
    st->load = 999;
    st->val = 0;
    const uint64_t c0 = board.cycles();
    st->ctrl = 5;
    board.run_cycles(2500 - (board.cycles() - c0));
    EXPECT_EQ(board.bus().read32(0xE000E018), 500u)
        << "at 0 after 1000 and 2000 clocks, reloaded to 999, 500 clocks into the third period";
    EXPECT_NE(board.bus().read32(0xE000E010) & (1u << 16), 0u);
    EXPECT_EQ(board.bus().read32(0xE000E010) & (1u << 16), 0u) << "cleared by the read";
}

// A wrap with TICKINT set takes the SysTick handler at the next access, as
// at the next instruction on the core.
TEST_F(Core, SysTickWrapTakesItsHandlerAfterAnAccess)
{
    ZEB_NVIC_SetVector(SysTick_IRQn, [] { g_events.push_back("systick"); });
    zeb_systick_regs_t *st = ZEB_SYSTICK;
    st->load = 999;
    st->val = 0;
    st->ctrl = 7; // enabled, interrupting, core clock
    for (int i = 0; i < 100 && g_events.empty(); i++) (void)ZEB_GPIO0->out.value();
    st->ctrl = 0;
    EXPECT_EQ(g_events, std::vector<std::string>{"systick"});
}

TEST_F(Core, AHandlerLeavingItsFlagSetRunsBackToBackUntilItClearsIt)
{
    ZEB_NVIC_SetVector(GPIO0_IRQn, lingering_handler);
    g_runs = 0;
    g_clear_on_run = sim::Cpu::kStormEntries - 1;
    edge_at(10);
    zeb_wfi();
    EXPECT_EQ(g_runs, sim::Cpu::kStormEntries - 1) << "the thread goes on once the flag is cleared";
}

using CoreDeath = Core;

TEST_F(CoreDeath, AHandlerThatNeverClearsItsFlagStopsTheRun)
{
    ZEB_NVIC_SetVector(GPIO0_IRQn, lingering_handler);
    g_runs = 0;
    g_clear_on_run = 0;
    EXPECT_EXIT(
        {
            edge_at(10);
            zeb_wfi();
        },
        ::testing::ExitedWithCode(2),
        "interrupt [0-9]+ was taken 100000 times back to back: its handler returns with the interrupt still pending");
}

// Two handlers that each leave the other's interrupt pending: the thread
// never runs again, though neither interrupt is taken twice in a row.
void pend_tmr1() { ZEB_NVIC->ispr[0] = 1u << TMR1_IRQn; }
void pend_tmr0() { ZEB_NVIC->ispr[0] = 1u << TMR0_IRQn; }

TEST_F(CoreDeath, HandlersPendingEachOtherInTurnStopTheRun)
{
    ZEB_NVIC_SetVector(TMR0_IRQn, pend_tmr1);
    ZEB_NVIC_SetVector(TMR1_IRQn, pend_tmr0);
    EXPECT_EXIT(
        {
            ZEB_NVIC->iser[0] = (1u << TMR0_IRQn) | (1u << TMR1_IRQn);
            pend_tmr0();
            (void)ZEB_GPIO0->out.value();
        },
        ::testing::ExitedWithCode(2),
        "interrupt 5 and interrupt 6 were taken 100000 times back to back, in turn: their handlers return with "
        "interrupts still pending");
}

TEST_F(CoreDeath, UnmappedAddressIsABusFaultNamingIt)
{
    EXPECT_EXIT((void)zeb_mmio(0x40001000)->value(), ::testing::ExitedWithCode(2), "bus fault: read of 0x40001000");
}

TEST_F(CoreDeath, UnknownRegisterOfAModelIsReported)
{
    EXPECT_EXIT(*zeb_mmio(0x40008044) = 1, ::testing::ExitedWithCode(2),
                "GPIO0: write at 0x40008044 is not implemented");
}

TEST_F(CoreDeath, DefaultHandlerStopsTheRunWithItsName)
{
    EXPECT_EXIT(
        {
            ZEB_SCB->vtor = 0x10000000; // back to the flash table
            ZEB_NVIC->iser[0] = 1u << TMR0_IRQn;
            board.nvic().set_pending(TMR0_IRQn);
            zeb_wfi();
        },
        ::testing::ExitedWithCode(2), "default handler TMR0_IRQHandler");
}

TEST_F(CoreDeath, PollThatNothingCanEndIsReported)
{
    EXPECT_EXIT(
        {
            while (!(ZEB_GPIO0->in & 1)) {}
        },
        ::testing::ExitedWithCode(2), "polls 0x40008024, and nothing can ever change it");
    EXPECT_EXIT(zeb_wait_set(&ZEB_GPIO0->in, 1), ::testing::ExitedWithCode(2),
                "polls 0x40008024, and nothing can ever change it");
}

TEST_F(CoreDeath, SleepThatNothingCanEndIsReported)
{
    EXPECT_EXIT(zeb_wfi(), ::testing::ExitedWithCode(2), "WFI with no interrupt enabled that could ever wake the core");
}

} // namespace
