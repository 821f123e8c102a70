// Board support: start-up wiring, LEDs, push buttons, assertions.
#include <unistd.h>

#include "board/board.h"
#include "fixture.h"
#include "periph/sys.h"
#include "sim/host/startup.h"

namespace {

// Checks board support through the simulated pins, registers and console. SetUp runs Board_Init,
// so these tests start from a configured board; the start-up failure test uses the plain BoardTest
// fixture instead, because its fault has to be in place before Board_Init runs. LEDs and buttons
// are active low: driving a pin low lights its LED, and pressing a button pulls its pin low. The
// assertion tests route the console to standard error inside the child process.
class Board : public BoardTest {
  protected:
    void SetUp() override { ASSERT_EQ(Board_Init(), E_NO_ERROR); }

    // Send the firmware's console to this process's standard error, where a
    // death test can see it: printf -> _write -> UART0 -> wire -> stderr.
    void console_to_stderr()
    {
        stdout = sim::open_console_stream(1);
        // Each byte is written at once with no buffer of its own, so nothing is left behind here
        // when the process exits.
        board.on_console = [](int, uint8_t c) { (void)!write(2, &c, 1); };
    }
};

TEST_F(Board, InitBringsUpConsoleButtonsLedsAndRegulator)
{
    EXPECT_EQ(board.uart(0).baud(), 115200u);
    EXPECT_EQ(board.uart(0).clkdiv(), 64u);
    uint32_t vssel = 0;
    ASSERT_TRUE(board.gpio(0).reg(0xC0, &vssel));
    EXPECT_EQ(vssel & 0xF, 0xFu) << "P0.0..P0.3 on VDDIOH";
    for (int led = 0; led < 2; led++) {
        EXPECT_TRUE(board.gpio(0).is_output(2 + led));
        EXPECT_FALSE(board.led(led)) << "dark after start-up";
    }
    EXPECT_TRUE(board.gpio(2).level(6)) << "PB1 pulled up";
    EXPECT_TRUE(board.gpio(2).level(7)) << "PB2 pulled up";
    EXPECT_EQ(board.simo().vrego_c(), 0x43u);
}

TEST_F(Board, ButtonReadsOneExactlyWhileItsPinIsLow)
{
    for (unsigned pb : {0u, 1u}) {
        EXPECT_EQ(PB_Get(pb), 0) << pb;
        board.press(int(pb));
        EXPECT_EQ(PB_Get(pb), 1) << pb;
        EXPECT_EQ(PB_Get(1 - pb), 0) << "the other button " << (1 - pb);
        board.release(int(pb));
        EXPECT_EQ(PB_Get(pb), 0) << pb;
    }
}

TEST_F(Board, SecondButtonInitKeepsItsPolarityTableAndResetsIt)
{
    pb_polarity_t *table = g_pb_polarity;
    ASSERT_NE(table, nullptr);
    // Set away from the default first, so that the reset by the second PB_Init shows; the
    // unchanged pointer shows the table was not replaced.
    table[1] = PB_POLARITY_HIGH;
    EXPECT_EQ(PB_Init(), E_NO_ERROR);
    EXPECT_EQ(g_pb_polarity, table);
    EXPECT_EQ(table[1], PB_POLARITY_LOW);
}

TEST_F(Board, HighPolarityButtonReturnsThePinItself)
{
    g_pb_polarity[0] = PB_POLARITY_HIGH;
    // PB1 is on pin 6, so the masked value is 1 << 6 = 0x40, not 1.
    EXPECT_EQ(PB_Get(0), 0x40) << "released: pin high, masked value";
    board.press(0);
    EXPECT_EQ(PB_Get(0), 0);
    // The table is global, so the default is put back; the EXPECT checks above do not return early
    // and cannot skip this.
    g_pb_polarity[0] = PB_POLARITY_LOW;
}

TEST_F(Board, LedsLightWhenTheirPinIsDrivenLow)
{
    struct Case {
        unsigned idx, pin;
    } cases[] = {{LED_GREEN, 2}, {LED_RED, 3}};
    for (const Case &c : cases) {
        start_trace();
        LED_On(c.idx);
        // The whole list is compared, so an extra store to the port fails too. For green the value
        // is 1 << 2 = 4, which leaves the other pins alone.
        EXPECT_EQ(writes(0x40008000), (std::vector<sim::Access>{{sim::Access::Write, 0x40008020, 1u << c.pin}}))
            << "one store to out_clr";
        EXPECT_FALSE(board.gpio(0).level(c.pin));
        EXPECT_TRUE(board.led(int(c.idx)));
        LED_Off(c.idx);
        EXPECT_TRUE(board.gpio(0).level(c.pin));
        EXPECT_FALSE(board.led(int(c.idx)));
    }
}

TEST_F(Board, CameraPowerIsNotSwitchable)
{
    EXPECT_EQ(Camera_Power(POWER_ON), E_NOT_SUPPORTED);
    EXPECT_EQ(Camera_Power(POWER_OFF), E_NOT_SUPPORTED);
}

TEST_F(Board, GpioPortHandlersOnlyClearFlags)
{
    board.gpio(2).raise_flags(0x40);
    GPIO2_IRQHandler();
    // Starts nonzero so that an untouched variable cannot pass for a cleared flag register.
    uint32_t fl = 1;
    ASSERT_TRUE(board.gpio(2).reg(0x40, &fl));
    EXPECT_EQ(fl, 0u);
}

using BoardDeath = Board;

TEST_F(BoardDeath, LedIndexOutOfRangeAssertsOnTheConsoleAndStops)
{
    // Index 2 is the first invalid one. EXPECT_EXIT matches standard error, so the redirection has
    // to come before the call. The pattern includes the assertion's position in led.cpp, so moving
    // that code means updating it here.
    EXPECT_EXIT(
        {
            console_to_stderr();
            LED_On(2);
        },
        ::testing::ExitedWithCode(1), "ZEB_ASSERT led.cpp #46: \\(idx < num_leds\\)\r\n");
}

TEST_F(BoardDeath, ButtonIndexOutOfRangeAsserts)
{
    EXPECT_EXIT(
        {
            console_to_stderr();
            PB_Get(2);
        },
        ::testing::ExitedWithCode(1), "ZEB_ASSERT pb.cpp #144: \\(pb < num_pbs\\)\r\n");
}

using BoardStart = BoardTest;

TEST_F(BoardStart, ConsoleFailureReturnsItsCodeAndLeavesTheRestUnconfigured)
{
    // Without this clock the console set-up times out. The pin and regulator checks below then
    // show that Board_Init stops there: 0x32 remains where a full start leaves 0x43.
    board.gcr().never_ready(sim::Gcr::kIbroRdy);
    EXPECT_EQ(Board_Init(), E_TIME_OUT);
    EXPECT_FALSE(board.gpio(0).is_output(2));
    EXPECT_EQ(board.simo().vrego_c(), 0x32u) << "regulator left at its reset value";
}

} // namespace
