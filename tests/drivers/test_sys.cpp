// System control against the clock/reset model.
#include "board/system.h"
#include "fixture.h"
#include "periph/sys.h"

namespace {

constexpr uint32_t GCR = 0x40000000, LPGCR = 0x40080000;

using SysClock = BoardTest;

// Each row names the register and bit that a clock code must reach. SPI0, for example, is code 48
// and lands on bit 16 of the second GCR register, while the GPIO2 and UART3 codes go to LPGCR.
TEST_F(SysClock, GatesUseTheRegisterOfTheirBitRange)
{
    struct Case {
        zeb_sys_periph_clock_t clock;
        uint32_t reg, bit;
    } cases[] = {
        {ZEB_SYS_PERIPH_CLOCK_GPIO0, GCR + 0x24, 0},   {ZEB_SYS_PERIPH_CLOCK_UART0, GCR + 0x24, 9},
        {ZEB_SYS_PERIPH_CLOCK_UART2, GCR + 0x48, 1},   {ZEB_SYS_PERIPH_CLOCK_SPI0, GCR + 0x48, 16},
        {ZEB_SYS_PERIPH_CLOCK_GPIO2, LPGCR + 0x0C, 0}, {ZEB_SYS_PERIPH_CLOCK_UART3, LPGCR + 0x0C, 4},
    };
    for (const Case &c : cases) {
        const uint32_t before = board.bus().read32(c.reg);
        ZEB_SYS_ClockEnable(c.clock);
        // The gates are disable bits: enabling clears the bit, and the neighbouring bits must
        // survive.
        EXPECT_EQ(board.bus().read32(c.reg), before & ~(1u << c.bit)) << int(c.clock);
        EXPECT_EQ(ZEB_SYS_IsClockEnabled(c.clock), 1);
        EXPECT_TRUE(board.gcr().clock_on(c.clock));
        ZEB_SYS_ClockDisable(c.clock);
        // Getting the starting value back also shows that the bit was set to begin with, so each
        // clock in the table has to start switched off.
        EXPECT_EQ(board.bus().read32(c.reg), before) << int(c.clock);
        EXPECT_EQ(ZEB_SYS_IsClockEnabled(c.clock), 0);
    }
}

TEST_F(SysClock, ResetWritesTheBitAndWaitsUntilTheHardwareClearsIt)
{
    struct Case {
        zeb_sys_reset_t reset;
        uint32_t reg, bit;
    } cases[] = {
        {ZEB_SYS_RESET0_UART0, GCR + 0x04, 11},
        {ZEB_SYS_RESET1_SPI0, GCR + 0x44, 11},
        {ZEB_SYS_RESET_GPIO2, LPGCR + 0x08, 0},
    };
    for (const Case &c : cases) {
        start_trace();
        ZEB_SYS_Reset_Periph(c.reset);
        const auto &log = board.bus().log();
        ASSERT_GE(log.size(), 2u);
        // A plain write of the one bit (not a read-modify-write), then reads
        // until the bit has cleared.
        EXPECT_EQ(log[0], (sim::Access{sim::Access::Write, c.reg, 1u << c.bit}));
        EXPECT_EQ(log.back().kind, sim::Access::Read);
        EXPECT_EQ(log.back().value & (1u << c.bit), 0u);
        // The first read must still see the bit set. Without that, a driver that never polled in a
        // loop would pass as well.
        EXPECT_NE(log[1].value & (1u << c.bit), 0u) << "the reset takes time in the model";
    }
}

TEST_F(SysClock, ResetReturnsThePeripheralToItsResetState)
{
    ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_GPIO0);
    // 0x4 is bit 2, so pin 2 becomes the output that the reset has to undo.
    board.bus().write32(0x40008000 + 0x10, 0x4); // outen_set
    ASSERT_TRUE(board.gpio(0).is_output(2));
    ZEB_SYS_Reset_Periph(ZEB_SYS_RESET0_GPIO0);
    EXPECT_FALSE(board.gpio(0).is_output(2));
}

TEST_F(SysClock, SelectingIpoSwitchesTheCoreTo100MHz)
{
    // The variable is refreshed from the clock registers first, so that the later 100 MHz can be
    // told from a stale value.
    SystemCoreClockUpdate();
    EXPECT_EQ(SystemCoreClock, 60000000u); // ISO out of reset
    EXPECT_EQ(ZEB_SYS_Clock_Select(ZEB_SYS_CLOCK_IPO), E_NO_ERROR);
    EXPECT_EQ(SystemCoreClock, 100000000u);
    EXPECT_EQ(board.core_hz(), 100000000u);
    const uint32_t clkctrl = board.gcr().clkctrl();
    // Bits 9 to 11 hold the system clock selection, where 4 stands for IPO and 0 for ISO.
    EXPECT_EQ((clkctrl >> 9) & 7, 4u);
    EXPECT_NE(clkctrl & sim::Gcr::kIpoEn, 0u);
}

TEST_F(SysClock, AnEnabledSourceIsSelectedWithoutWaitingForTheOscillator)
{
    // The oscillator is started before the trace begins. If the selection enabled it again first,
    // that write would still carry the old selector and the check on the first write would fail.
    ASSERT_EQ(ZEB_SYS_ClockSourceEnable(ZEB_SYS_CLOCK_IPO), E_NO_ERROR);
    start_trace();
    EXPECT_EQ(ZEB_SYS_Clock_Select(ZEB_SYS_CLOCK_IPO), E_NO_ERROR);
    // Only SYSCLK_SEL changes: the first write already selects IPO.
    const auto w = writes(GCR + 0x08, 4);
    ASSERT_FALSE(w.empty());
    EXPECT_EQ((w[0].value >> 9) & 7, 4u);
    EXPECT_EQ(SystemCoreClock, 100000000u);
}

TEST_F(SysClock, SourceCodesWithoutAnOscillatorAreRejectedUntouched)
{
    // 1 and 2 would fit the three-bit selector but have no oscillator; 8 and 200 do not fit it.
    // Both functions must refuse them before any GCR write.
    for (int code : {1, 2, 8, 200}) {
        start_trace();
        EXPECT_EQ(ZEB_SYS_Clock_Select(zeb_sys_system_clock_t(code)), E_BAD_PARAM) << code;
        EXPECT_EQ(ZEB_SYS_ClockSourceEnable(zeb_sys_system_clock_t(code)), E_BAD_PARAM) << code;
        EXPECT_TRUE(writes(GCR, 0x100).empty()) << code;
    }
}

TEST_F(SysClock, SwitchThatNeverCompletesTimesOutAndRestoresTheSelection)
{
    // Only the switch is held back here, so the time-out comes from the wait after the new
    // selection was written, and the old one has to be put back.
    board.gcr().never_ready(sim::Gcr::kSysclkRdy);
    const double t0 = now_us();
    EXPECT_EQ(ZEB_SYS_Clock_Select(ZEB_SYS_CLOCK_IBRO), E_TIME_OUT);
    const double waited = now_us() - t0;
    EXPECT_GE(waited, 1000.0);
    // The upper bound leaves no room for a second full wait of 1000 us, for instance while going
    // back to ISO.
    EXPECT_LT(waited, 1100.0);
    EXPECT_EQ((board.gcr().clkctrl() >> 9) & 7, 0u) << "ISO selected again";
    EXPECT_EQ(board.core_hz(), 60000000u);
}

TEST_F(SysClock, OscillatorThatNeverStartsTimesOutWithTheSelectionUnchanged)
{
    // Here the oscillator itself never reports ready, so the selector must not have moved when the
    // call gives up.
    board.gcr().never_ready(sim::Gcr::kIpoRdy);
    const double t0 = now_us();
    EXPECT_EQ(ZEB_SYS_Clock_Select(ZEB_SYS_CLOCK_IPO), E_TIME_OUT);
    EXPECT_GE(now_us() - t0, 1000.0);
    EXPECT_EQ((board.gcr().clkctrl() >> 9) & 7, 0u);
    EXPECT_EQ(ZEB_SYS_ClockSourceEnable(ZEB_SYS_CLOCK_IPO), E_TIME_OUT);
}

TEST_F(SysClock, DelayStateIsIdleAfterATimeOut)
{
    // A wait that times out leaves by a different path from one that succeeds, and it too must
    // release the timer.
    board.gcr().never_ready(sim::Gcr::kIbroRdy);
    EXPECT_EQ(ZEB_SYS_ClockSourceEnable(ZEB_SYS_CLOCK_IBRO), E_TIME_OUT);
    EXPECT_FALSE(board.systick().running()) << "SysTick put back as it was found";
    EXPECT_EQ(ZEB_SYS_ClockSourceEnable(ZEB_SYS_CLOCK_ISO), E_NO_ERROR) << "a later wait can start";
}

TEST_F(SysClock, InstructionCacheIsInvalidatedThenEnabled)
{
    start_trace();
    ZEB_ICC_Enable(ZEB_ICC0);
    // The 0x800 range takes in both the control register at 0x100 and the invalidate register at
    // 0x700, so the three writes can be checked in order.
    const auto w = writes(0x4002A000, 0x800);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], (sim::Access{sim::Access::Write, 0x4002A100, 1u << 16}));
    EXPECT_EQ(w[1], (sim::Access{sim::Access::Write, 0x4002A700, 1}));
    EXPECT_EQ(w[2].addr, 0x4002A100u);
    // Just the enable bit is compared, which leaves the other control bits open. It must come
    // last, after the contents have been invalidated.
    EXPECT_EQ(w[2].value & 1, 1u);
    EXPECT_TRUE(board.icc().enabled());
    EXPECT_EQ(board.icc().invalidations(), 1u);
}

// The lock is a plain word: 0 means free, and any other value is the key of its holder. No board
// is needed.
TEST(SysLock, TakenOnlyWhenFree)
{
    uint32_t lock = 5;
    EXPECT_EQ(ZEB_GetLock(&lock, 7), E_BUSY);
    EXPECT_EQ(lock, 5u);
    lock = 0;
    EXPECT_EQ(ZEB_GetLock(&lock, 7), E_NO_ERROR);
    EXPECT_EQ(lock, 7u);
    // The refusal depends on the lock being taken, and a failed attempt must not replace the
    // holder's key.
    EXPECT_EQ(ZEB_GetLock(&lock, 9), E_BUSY);
    ZEB_FreeLock(&lock);
    EXPECT_EQ(lock, 0u);
}

} // namespace
