// The console's line: the UART's rate (its clock source over CLKDIV) and
// frame against the terminal's 115200 8N1. Within 2 % and in 8N1 the bytes
// cross as sent; otherwise each side gets what its receiver samples, and
// the UART warns once, with the rate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/machine/memory_map.h"
#include "sim/models/uart.h"

namespace {

constexpr uint32_t CTRL = 0x00, CLKDIV = 0x10, FIFO = 0x20;
constexpr uint32_t BCLKEN = 1u << 15, PAR_EN = 1u << 4, STOPBITS = 1u << 12;
constexpr uint32_t APB = 0, IBRO = 2;

struct Line {
    const char *what;
    uint32_t source, div;
    unsigned data_bits;
    uint32_t parity; // PAR_EN (even) or 0
    uint32_t stop;   // STOPBITS or 0
    bool tx_clean, rx_clean;
};

// Peripheral clock 50 MHz; IBRO 7.3728 MHz.
const Line kLines[] = {
    {"IBRO / 64: 115200 exactly", IBRO, 64, 8, 0, 0, true, true},
    {"50 MHz / 434: 115207", APB, 434, 8, 0, 0, true, true},
    {"50 MHz / 426: +1.88 %", APB, 426, 8, 0, 0, true, true},
    {"50 MHz / 442: -1.80 %", APB, 442, 8, 0, 0, true, true},
    {"50 MHz / 425: +2.12 %", APB, 425, 8, 0, 0, false, false},
    {"50 MHz / 443: -2.03 %", APB, 443, 8, 0, 0, false, false},
    {"IBRO / 62: +3.2 %", IBRO, 62, 8, 0, 0, false, false},
    {"IBRO / 66: -3.0 %", IBRO, 66, 8, 0, 0, false, false},
    {"7 data bits", IBRO, 64, 7, 0, 0, false, false},
    {"even parity", IBRO, 64, 8, PAR_EN, 0, false, false},
    // A second stop bit looks like idle line to the terminal; the UART,
    // expecting it, finds the next start bit there instead.
    {"two stop bits", IBRO, 64, 8, 0, STOPBITS, true, false},
};

struct Console {
    sim::Scheduler sched;
    sim::Clock pclk{"PCLK", 50000000}, ibro{"IBRO", 7372800}, ertco{"ERTCO", 32768};
    sim::GpioPort port{0, {}};
    std::vector<std::string> warnings;
    std::unique_ptr<sim::Uart> uart;
    std::string terminal;

    explicit Console(const Line &l)
    {
        sim::Warning::sink = [this](const std::string &w) { warnings.push_back(w); };
        // P0.0 and P0.1 in ALT1 on VDDIOH, as the board sets them.
        port.write32(0x08, 3); // EN0_CLR
        port.write32(0xC0, 3); // VSSEL
        uart =
            std::make_unique<sim::Uart>(0, sched, sim::Uart::Clocks{pclk, ibro, ertco},
                                        sim::Uart::Line{sim::SignalPin(port, sim::kConsoleTx),
                                                        sim::SignalPin(port, sim::kConsoleRx), sim::Uart::kTerminal});
        uart->on_tx = [this](uint8_t c) { terminal += char(c); };
        uart->write32(CLKDIV, l.div);
        uart->write32(CTRL, BCLKEN | l.source << 16 | (l.data_bits - 5) << 10 | l.parity | l.stop);
        run_us(1);
    }
    ~Console() { sim::Warning::sink = nullptr; }
    void run_us(double us) { sched.advance_to(sched.now() + sim::Time(us * double(sim::kPsPerUs))); }
    std::string fifo()
    {
        std::string s;
        while (uart->rx_level()) s += char(uart->read32(FIFO));
        return s;
    }
};

TEST(ConsoleLine, BytesCrossCleanOnlyWithinTwoPercentOfTheTerminalIn8N1)
{
    const std::string text = "Hello";
    for (const Line &l : kLines) {
        SCOPED_TRACE(l.what);
        const bool warned = !(l.tx_clean && l.rx_clean) || l.stop;

        Console tx(l);
        for (char c : text) tx.uart->write32(FIFO, uint8_t(c)); // back to back through the FIFO
        tx.run_us(2000);
        EXPECT_EQ(tx.uart->transmitted(), text) << "the UART sends what it was given";
        EXPECT_EQ(tx.terminal == text, l.tx_clean) << "the terminal read " << testing::PrintToString(tx.terminal);
        ASSERT_EQ(tx.warnings.size(), warned ? 1u : 0u);
        if (warned) {
            const std::string rate = std::to_string(tx.uart->baud()) + " baud";
            EXPECT_NE(tx.warnings[0].find("UART0 runs its line at " + rate), std::string::npos) << tx.warnings[0];
        }

        Console rx(l);
        rx.uart->type(text);
        rx.run_us(2000);
        EXPECT_EQ(rx.fifo() == text, l.rx_clean) << "the UART read what the terminal typed";
        EXPECT_EQ(rx.warnings.size(), warned ? 1u : 0u);
    }
}

TEST(ConsoleLine, TerminalReadsWhatItSamplesOfASlowerLine)
{
    // IBRO / 128: 57600 baud, each of the UART's bits two of the
    // terminal's. 0xF0 goes out as 0 (start), 0000 1111, 1 (stop). From the
    // falling edge the terminal's start bit and its eight data bits fall on
    // the UART's start bit and data bits 0-3, all 0, and its stop bit on
    // data bit 3 (0): a broken frame, which a Linux terminal reads as NUL.
    // Then the line rises and stays high: nothing more.
    Line l{"57600", IBRO, 128, 8, 0, 0, false, false};
    Console c(l);
    c.uart->write32(FIFO, 0xF0);
    c.run_us(2000);
    EXPECT_EQ(c.terminal, std::string(1, '\0'));
}

} // namespace
