// UART driver against the UART, clock/reset and pin models: bring-up order,
// baud divisor, frame format, FIFO limits and characters on the wire.
#include <algorithm>
#include <string>
#include <vector>

#include "board/system.h"
#include "fixture.h"
#include "periph/gpio.h"
#include "periph/sys.h"
#include "periph/uart.h"

namespace {

constexpr uint32_t GCR = 0x40000000, RST0 = GCR + 0x04, CLKCTRL = GCR + 0x08, PCLKDIS0 = GCR + 0x24;
constexpr uint32_t GPIO0 = 0x40008000;
constexpr uint32_t UART0 = 0x40042000, CTRL = UART0 + 0x00, CLKDIV = UART0 + 0x10, OSR = UART0 + 0x14,
                   FIFO = UART0 + 0x20;
constexpr uint32_t IBRO_EN = 1u << 20, IBRO_RDY = 1u << 28;
constexpr uint32_t RX_THD_1 = 0x1, CHAR_8 = 3u << 10, PAR_EN = 1u << 4, PAR_EO = 1u << 5, PAR_MD = 1u << 6,
                   BCLKEN = 1u << 15, BCLKSRC_2 = 2u << 16, BCLKRDY = 1u << 19, FDM = 1u << 21;

// 115200 baud, 10 bits per character.
constexpr double kCharUs = 10.0 * 1e6 / 115200.0;

class UartTest : public BoardTest {
  protected:
    // SystemCoreClock is firmware state shared by every test; bring it in
    // line with this fresh board (60 MHz out of reset).
    void SetUp() override { SystemCoreClockUpdate(); }

    void console_up() { ASSERT_EQ(ZEB_UART_Init(ZEB_UART0, 115200, ZEB_UART_IBRO_CLK), E_NO_ERROR); }

    // Writes since start_trace() to the clock/reset block, port 0 and UART0, in order.
    std::vector<std::string> bring_up_writes()
    {
        std::vector<sim::Access> out;
        for (const sim::Access &a : board.bus().log())
            if (a.kind == sim::Access::Write &&
                (a.addr - GCR < 0x100 || a.addr - GPIO0 < 0x100 || a.addr - UART0 < 0x100))
                out.push_back(a);
        return lines(out);
    }

    // Index of the first access matching kind and address at or after `from`.
    size_t find(sim::Access::Kind kind, uint32_t addr, size_t from = 0)
    {
        const auto &log = board.bus().log();
        for (size_t i = from; i < log.size(); i++)
            if (log[i].kind == kind && log[i].addr == addr) return i;
        return log.size();
    }
    // The last read of addr before index `before`.
    sim::Access last_read(uint32_t addr, size_t before)
    {
        const auto &log = board.bus().log();
        for (size_t i = std::min(before, log.size()); i-- > 0;)
            if (log[i].kind == sim::Access::Read && log[i].addr == addr) return log[i];
        ADD_FAILURE() << "no read of " << std::hex << addr;
        return {};
    }
};

using UartInit = UartTest;
using UartBaud = UartTest;
using UartFormat = UartTest;
using UartFifo = UartTest;
using UartWire = UartTest;

// Reset, gate, pins and UART0 clock: what every UART0 bring-up starts with,
// with the UART0 clock running before (pclkdis0 0xFFFFFDFF).
std::vector<std::string> reset_and_pins()
{
    return {
        W(RST0, 1u << 11),                                // reset pulse
        W(PCLKDIS0, 0xFFFFFFFF),                          // UART0 clock gated off
        W(PCLKDIS0, 0xFFFFFFFE),                          // GPIO0 clock for the pins
        W(GPIO0 + 0xC0, 0),                               // P0.0/P0.1 from VDDIO
        W(GPIO0 + 0x30, 0x3),                             // input buffers
        W(GPIO0 + 0x04, 0x3),                             // en0_set
        W(GPIO0 + 0x88, 0x3),                             // en3_clr
        W(GPIO0 + 0x7C, 0x3),                             // en2_clr
        W(GPIO0 + 0x70, 0x3),                             // en1_clr
        W(GPIO0 + 0x08, 0x3),                             // en0_clr: ALT1
        W(GPIO0 + 0x60, 0),                               // no pull
        W(GPIO0 + 0x64, 0),      W(GPIO0 + 0xB0, 0),      // drive strength 0
        W(GPIO0 + 0xB4, 0),      W(PCLKDIS0, 0xFFFFFDFE), // UART0 clock back on
    };
}

// ---- bring-up ----------------------------------------------------------------------

TEST_F(UartInit, ConsoleBringUpOrder)
{
    ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_UART0);
    // Left over from an earlier run: 2 stop bits, odd parity, threshold 5.
    board.bus().write32(CTRL, (1u << 12) | PAR_EN | PAR_EO | 5);
    const uint32_t clkctrl = board.gcr().clkctrl();
    start_trace();

    EXPECT_EQ(ZEB_UART_Init(ZEB_UART0, 115200, ZEB_UART_IBRO_CLK), E_NO_ERROR);

    std::vector<std::string> expect = reset_and_pins();
    const std::vector<std::string> uart = {
        W(CLKCTRL, clkctrl | IBRO_EN),          // IBRO on
        W(CTRL, BCLKSRC_2),                     // baud clock from IBRO
        W(CTRL, BCLKSRC_2 | RX_THD_1),          // receive threshold 1
        W(CTRL, BCLKSRC_2 | CHAR_8 | RX_THD_1), // 8 data bits
        W(CTRL, BCLKSRC_2 | CHAR_8 | RX_THD_1), // no parity
        W(CTRL, BCLKSRC_2 | CHAR_8 | RX_THD_1), // 1 stop bit
        W(OSR, 5),
        W(CLKDIV, 64),                                   // 7372800 / 115200
        W(CTRL, BCLKSRC_2 | CHAR_8 | RX_THD_1 | BCLKEN), // baud clock on
    };
    expect.insert(expect.end(), uart.begin(), uart.end());
    EXPECT_EQ(bring_up_writes(), expect);

    // The waits: reset over, IBRO ready, baud clock ready, each before going on.
    const auto &log = board.bus().log();
    const size_t gate_off = find(sim::Access::Write, PCLKDIS0);
    EXPECT_EQ(last_read(RST0, gate_off).value & (1u << 11), 0u) << "gated before the reset was over";
    const size_t src = find(sim::Access::Write, CTRL);
    EXPECT_NE(last_read(CLKCTRL, src).value & IBRO_RDY, 0u) << "IBRO used before it was ready";
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().addr, CTRL);
    EXPECT_NE(log.back().value & BCLKRDY, 0u);

    EXPECT_EQ(board.uart(0).baud(), 115200u);
    EXPECT_FALSE(board.gpio(0).is_output(0));
}

TEST_F(UartInit, ErtcoIsRefusedOnUart0AfterResetAndPins)
{
    ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_UART0);
    start_trace();
    EXPECT_EQ(ZEB_UART_Init(ZEB_UART0, 115200, ZEB_UART_ERTCO_CLK), E_BAD_PARAM);
    // No oscillator started, UART0 not programmed.
    EXPECT_EQ(bring_up_writes(), reset_and_pins());
}

TEST_F(UartInit, UnknownInstanceIsRefusedWithoutTouchingHardware)
{
    zeb_uart_regs_t *not_a_uart = ZEB_REGS(zeb_uart_regs_t, ZEB_SPI1_BASE);
    start_trace();
    EXPECT_EQ(ZEB_UART_Init(not_a_uart, 115200, ZEB_UART_IBRO_CLK), E_BAD_PARAM);
    EXPECT_EQ(ZEB_UART_Shutdown(not_a_uart), E_BAD_PARAM);
    EXPECT_EQ(ZEB_UART_SetFrequency(not_a_uart, 115200, ZEB_UART_IBRO_CLK), E_BAD_PARAM);
    EXPECT_TRUE(board.bus().log().empty());
}

// ---- baud rate -----------------------------------------------------------------

TEST_F(UartBaud, DivisorRoundsHalfDown)
{
    struct Case {
        unsigned baud, div;
    } cases[] = {
        {400, 2},            // 1000 = 2 * 400 + 200: exactly half, stays
        {350, 3},            // remainder 300 > 175: up
        {2000, 1},           // faster than the clock: at least 1
        {1000, 1}, {300, 3}, // remainder 100 < 150: stays
    };
    ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_UART0);
    for (const Case &c : cases) {
        EXPECT_EQ(ZEB_UART_RevB_SetFrequency(ZEB_UART0, 1000, c.baud), int(c.baud));
        EXPECT_EQ(board.uart(0).clkdiv(), c.div) << c.baud;
    }
}

TEST_F(UartBaud, InputClockAndOversamplingFollowTheSource)
{
    struct Case {
        int uart;
        zeb_uart_clock_t clock;
        unsigned baud;
        int result;
        uint32_t clkdiv, osr;
        bool fdm;
    } cases[] = {
        {0, ZEB_UART_APB_CLK, 115200, 115200, 260, 5, false}, // 60 MHz / 2
        {1, ZEB_UART_IBRO_CLK, 9600, 9600, 768, 5, false},
        {3, ZEB_UART_ERTCO_CLK, 9600, 9600, 7, 0, true}, // 65536 Hz
        {3, ZEB_UART_ERTCO_CLK, 2400, 2400, 27, 1, true},
        {0, ZEB_UART_ERTCO_CLK, 9600, E_BAD_PARAM, 0, 5, false}, // ERTCO is UART3's only
    };
    const zeb_sys_periph_clock_t gates[] = {ZEB_SYS_PERIPH_CLOCK_UART0, ZEB_SYS_PERIPH_CLOCK_UART1,
                                            ZEB_SYS_PERIPH_CLOCK_UART2, ZEB_SYS_PERIPH_CLOCK_UART3};
    zeb_uart_regs_t *const uarts[] = {ZEB_UART0, ZEB_UART1, ZEB_UART2, ZEB_UART3};
    for (zeb_sys_periph_clock_t g : gates) ZEB_SYS_ClockEnable(g);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "UART" << c.uart << " clock " << int(c.clock) << " baud " << c.baud);
        board.bus().write32(board.uart(c.uart).base(), 0); // baud clock off, FDM clear
        board.bus().write32(board.uart(c.uart).base() + 0x10, 0);
        board.bus().write32(board.uart(c.uart).base() + 0x14, 7);
        EXPECT_EQ(ZEB_UART_SetFrequency(uarts[c.uart], c.baud, c.clock), c.result);
        const sim::Uart &u = board.uart(c.uart);
        EXPECT_EQ(u.clkdiv(), c.clkdiv);
        EXPECT_EQ(u.osr(), c.osr);
        EXPECT_EQ((u.ctrl() & FDM) != 0, c.fdm);
        EXPECT_EQ((u.ctrl() & (BCLKEN | BCLKRDY)) != 0, c.result > 0) << "baud clock on, and ready, only on success";
    }
}

// ---- frame format ------------------------------------------------------------------

TEST_F(UartFormat, ReceiveThresholdIsOneToEight)
{
    struct Case {
        unsigned n;
        int result;
        uint32_t thd;
    } cases[] = {{0, E_BAD_PARAM, 5}, {9, E_BAD_PARAM, 5}, {1, E_NO_ERROR, 1}, {8, E_NO_ERROR, 8}};
    ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_UART0);
    for (const Case &c : cases) {
        board.bus().write32(CTRL, CHAR_8 | 5);
        EXPECT_EQ(ZEB_UART_SetRXThreshold(ZEB_UART0, c.n), c.result) << c.n;
        EXPECT_EQ(board.uart(0).ctrl(), CHAR_8 | c.thd) << c.n;
    }
}

TEST_F(UartFormat, ParityEnablesThenSelectsOddThenMode)
{
    struct Case {
        zeb_uart_parity_t parity;
        uint32_t before;              // parity bits before (the rest: 8 bits, threshold 1)
        std::vector<uint32_t> writes; // parity bits of each ctrl write
    } cases[] = {
        // Each case starts with EO and MD opposite to their target, so every
        // step shows in its own write.
        {ZEB_UART_PARITY_EVEN_0, PAR_EO | PAR_MD, {PAR_EN | PAR_EO | PAR_MD, PAR_EN | PAR_MD, PAR_EN}},
        {ZEB_UART_PARITY_EVEN_1, PAR_EO, {PAR_EN | PAR_EO, PAR_EN, PAR_EN | PAR_MD}},
        {ZEB_UART_PARITY_ODD_0, PAR_MD, {PAR_EN | PAR_MD, PAR_EN | PAR_EO | PAR_MD, PAR_EN | PAR_EO}},
        {ZEB_UART_PARITY_ODD_1, 0, {PAR_EN, PAR_EN | PAR_EO, PAR_EN | PAR_EO | PAR_MD}},
        // Disabling clears the enable alone.
        {ZEB_UART_PARITY_DISABLE, PAR_EN | PAR_EO | PAR_MD, {PAR_EO | PAR_MD}},
        {zeb_uart_parity_t(5), PAR_EN, {}},
    };
    ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_UART0);
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.parity));
        board.bus().write32(CTRL, CHAR_8 | RX_THD_1 | c.before);
        start_trace();
        EXPECT_EQ(ZEB_UART_SetParity(ZEB_UART0, c.parity), c.writes.empty() ? E_BAD_PARAM : E_NO_ERROR);
        std::vector<std::string> expect;
        for (uint32_t bits : c.writes) expect.push_back(W(CTRL, CHAR_8 | RX_THD_1 | bits));
        EXPECT_EQ(lines(writes(UART0)), expect);
    }
}

// ---- FIFOs ---------------------------------------------------------------------

TEST_F(UartFifo, ReadingAnEmptyFifoUnderflows)
{
    console_up();
    start_trace();
    EXPECT_EQ(ZEB_UART_ReadCharacterRaw(ZEB_UART0), E_UNDERFLOW);
    EXPECT_EQ(find(sim::Access::Read, FIFO), board.bus().log().size()) << "the FIFO itself must not be read";

    board.uart(0).type("Z");
    board.run_cycles(board.core_hz() / 10000); // 100 us: one character time and a bit
    EXPECT_EQ(ZEB_UART_GetRXFIFOAvailable(ZEB_UART0), 1u);
    EXPECT_EQ(ZEB_UART_ReadCharacterRaw(ZEB_UART0), 'Z');
    EXPECT_EQ(ZEB_UART_ReadCharacterRaw(ZEB_UART0), E_UNDERFLOW);
}

TEST_F(UartFifo, WritingAFullFifoOverflowsAndDropsTheCharacter)
{
    console_up();
    // Eight characters fill the FIFO long before the first has left.
    for (char c : std::string("01234567"))
        ASSERT_EQ(ZEB_UART_WriteCharacterRaw(ZEB_UART0, uint8_t(c)), E_NO_ERROR) << c;
    EXPECT_EQ(ZEB_UART_GetTXFIFOAvailable(ZEB_UART0), 0u);
    start_trace();
    EXPECT_EQ(ZEB_UART_WriteCharacterRaw(ZEB_UART0, '8'), E_OVERFLOW);
    EXPECT_EQ(find(sim::Access::Write, FIFO), board.bus().log().size());

    board.run_cycles(board.core_hz() / 1000); // 1 ms: all eight are out
    EXPECT_EQ(board.uart(0).transmitted(), "01234567");
    EXPECT_EQ(ZEB_UART_GetTXFIFOAvailable(ZEB_UART0), 8u);
}

// ---- the wire ------------------------------------------------------------------

TEST_F(UartWire, CharactersLeaveAtTheBaudRate)
{
    console_up();
    ZEB_GPIO_SetVSSEL(ZEB_GPIO0, ZEB_GPIO_VSSEL_VDDIOH, 0x3); // the terminal's levels, as Board_Init sets them
    std::vector<double> at;
    board.on_console = [&](int uart, uint8_t) {
        if (uart == 0) at.push_back(now_us());
    };
    const double t0 = now_us();
    for (char c : std::string("0123456789")) EXPECT_EQ(ZEB_UART_WriteCharacter(ZEB_UART0, uint8_t(c)), E_NO_ERROR);
    for (int i = 0; i < 100 && at.size() < 10; i++) board.run_cycles(board.core_hz() / 100000);

    EXPECT_EQ(board.uart(0).transmitted(), "0123456789");
    ASSERT_EQ(at.size(), 10u);
    EXPECT_NEAR(at[9] - t0, 10 * kCharUs, 1.0); // about 868 us
    for (size_t i = 1; i < at.size(); i++) EXPECT_NEAR(at[i] - at[i - 1], kCharUs, 0.01) << "character " << i;
}

TEST_F(UartWire, TypedCharactersArriveAtTheBaudRate)
{
    console_up();
    const double t0 = now_us();
    board.uart(0).type("ok");
    EXPECT_EQ(ZEB_UART_ReadCharacter(ZEB_UART0), 'o');
    EXPECT_NEAR(now_us() - t0, kCharUs, 1.0);
    EXPECT_EQ(ZEB_UART_ReadCharacter(ZEB_UART0), 'k');
    EXPECT_NEAR(now_us() - t0, 2 * kCharUs, 1.0);
}

} // namespace
