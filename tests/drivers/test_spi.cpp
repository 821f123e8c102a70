// SPI driver against the SPI, clock/reset and pin models: set-up order and
// refusals, the serial clock divider, character size and width; and the SPI
// model's own behaviour: characters on the wire, their timing, slave selects.
#include <unistd.h>

#include "tft_fixture.h"
#include "periph/gpio.h"
#include "periph/spi.h"

namespace {

using namespace tft_test;

constexpr uint32_t GCR = 0x40000000, CLKCTRL = GCR + 0x08, RST1 = GCR + 0x44, PCLKDIS1 = GCR + 0x48;
constexpr uint32_t GPIO0 = 0x40008000;
constexpr uint32_t SPI0 = 0x400BE000, CTRL0 = SPI0 + 0x04, CTRL2 = SPI0 + 0x0C, SSTIME = SPI0 + 0x10,
                   CLKCTRL_SPI = SPI0 + 0x14, INTFL = SPI0 + 0x20;

zeb_spi_pins_t tft_pins()
{
    zeb_spi_pins_t p = {};
    p.clock = p.ss1 = p.miso = p.mosi = p.vddioh = true;
    return p;
}

using SpiInit = TftTest;
using SpiClock = TftTest;
using SpiFormat = TftTest;
using SpiWire = TftTest;

TEST_F(SpiInit, ResetClockPinsThenRegisters)
{
    start_trace();
    EXPECT_EQ(ZEB_SPI_Init(ZEB_SPI0, 1, 0, 2, 0, 25000000, tft_pins()), E_NO_ERROR);
    const auto log = board.bus().log();

    // Order of the first write to each: reset, clock gate, pins, port.
    auto first = [&](auto pred) {
        for (size_t i = 0; i < log.size(); i++)
            if (log[i].kind == sim::Access::Write && pred(log[i].addr)) return i;
        return log.size();
    };
    const size_t reset = first([](uint32_t a) { return a == RST1; });
    const size_t gate = first([](uint32_t a) { return a == PCLKDIS1; });
    const size_t pins = first([](uint32_t a) { return a - GPIO0 < 0x100; });
    const size_t port = first([](uint32_t a) { return a - SPI0 < 0x100; });
    EXPECT_EQ(log[reset].value, 1u << (43 - 32));
    EXPECT_LT(reset, gate);
    EXPECT_LT(gate, pins);
    EXPECT_LT(pins, port);
    EXPECT_LT(port, log.size());

    // The pins: select 1 (P0.11) alone in ALT2 first, then the rest in ALT1
    // (the function-select writes: en0..en3 set and clear).
    std::vector<std::string> fn;
    for (const sim::Access &a : writes(GPIO0)) {
        const uint32_t off = a.addr - GPIO0;
        if (off == 0x04 || off == 0x08 || (off >= 0x6C && off <= 0x88)) fn.push_back(W(a.addr, a.value));
    }
    EXPECT_EQ(fn, (std::vector<std::string>{
                      W(GPIO0 + 0x04, 0x800), W(GPIO0 + 0x88, 0x800), W(GPIO0 + 0x7C, 0x800), W(GPIO0 + 0x6C, 0x800),
                      W(GPIO0 + 0x08, 0x800), // P0.11: ALT2
                      W(GPIO0 + 0x04, 0xE0), W(GPIO0 + 0x88, 0xE0), W(GPIO0 + 0x7C, 0xE0), W(GPIO0 + 0x70, 0xE0),
                      W(GPIO0 + 0x08, 0xE0), // P0.5..P0.7: ALT1
                  }));

    // The port's registers, in order (clkctrl: 50 MHz / 25 MHz, lo = hi = 1).
    std::vector<sim::Access> port_writes;
    for (const sim::Access &a : log)
        if (a.kind == sim::Access::Write && a.addr - SPI0 < 0x100) port_writes.push_back(a);
    EXPECT_EQ(lines(port_writes), (std::vector<std::string>{
                                      W(CTRL0, 0x1),                        // enabled, everything else cleared
                                      W(SSTIME, 0x00010101), W(CTRL0, 0x3), // master
                                      W(CLKCTRL_SPI, 0x1),                  // LO
                                      W(CLKCTRL_SPI, 0x101),                // HI
                                      W(CLKCTRL_SPI, 0x101),                // CLKDIV 0
                                      W(CTRL2, 0),                          // select polarity 0
                                      W(INTFL, 0),                          // pending flags written back
                                      W(CTRL0, 0x30003),                    // selects 0 and 1
                                  }));
}

TEST_F(SpiInit, RefusalsBeforeAndAfterSetUp)
{
    // Five slaves: refused before anything is touched.
    start_trace();
    EXPECT_EQ(ZEB_SPI_Init(ZEB_SPI0, 1, 0, 5, 0, 25000000, tft_pins()), E_BAD_PARAM);
    for (const sim::Access &a : board.bus().log()) EXPECT_NE(a.kind, sim::Access::Write) << std::hex << a.addr;

    // Faster than the limits: SPI0 takes up to the core clock, SPI1 half of it.
    start_trace();
    EXPECT_EQ(ZEB_SPI_Init(ZEB_SPI0, 1, 0, 2, 0, 100000001, tft_pins()), E_BAD_PARAM);
    EXPECT_EQ(ZEB_SPI_Init(ZEB_SPI1, 1, 0, 2, 0, 50000001, tft_pins()), E_BAD_PARAM);
    for (const sim::Access &a : board.bus().log()) EXPECT_NE(a.kind, sim::Access::Write) << std::hex << a.addr;

    // A select polarity above 0xFF: refused after reset, clock and enable.
    EXPECT_EQ(ZEB_SPI_Init(ZEB_SPI0, 1, 0, 2, 0x100, 25000000, tft_pins()), E_BAD_PARAM);
    EXPECT_TRUE(board.gcr().clock_on(48));
    EXPECT_EQ(spi0().ctrl0(), 0x3u);
    EXPECT_EQ(spi0().clkctrl(), 0x101u);

    // Between the limits, set-up succeeds and the divider keeps its reset value.
    EXPECT_EQ(ZEB_SPI_Init(ZEB_SPI0, 1, 1, 4, 0x2, 60000000, tft_pins()), E_NO_ERROR);
    EXPECT_EQ(spi0().clkctrl(), 0u);
    EXPECT_EQ(spi0().ctrl0(), 0xF0003u);
    EXPECT_EQ(spi0().ctrl2(), 0x22000u); // polarity of select 1, quad width
}

TEST_F(SpiInit, UnknownPortFailsTheAssertion)
{
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(2, 1);
            setvbuf(stdout, nullptr, _IONBF, 0);
            ZEB_SPI_Init(ZEB_REGS(zeb_spi_regs_t, 0x40042000), 1, 0, 1, 0, 1000000, tft_pins());
        },
        ::testing::ExitedWithCode(1), "ZEB_ASSERT spi\\.cpp #[0-9]+: \\(spi_num >= 0\\)");
    EXPECT_EQ(ZEB_SPI_GetPeripheralClock(ZEB_REGS(zeb_spi_regs_t, 0x40042000)), E_BAD_PARAM);
    EXPECT_EQ(ZEB_SPI_SetDataSize(ZEB_REGS(zeb_spi_regs_t, 0x40042000), 8), E_BAD_PARAM);
}

TEST_F(SpiClock, PeripheralClockFollowsTheOscillatorNotTheDivider)
{
    EXPECT_EQ(ZEB_SPI_GetPeripheralClock(ZEB_SPI0), 50000000);
    EXPECT_EQ(ZEB_SPI_GetPeripheralClock(ZEB_SPI1), 25000000); // a quarter of the core clock
    // System clock divided by 4: SPI0 still sees half of IPO.
    board.bus().write32(CLKCTRL, (board.gcr().clkctrl() & ~(7u << 6)) | (2u << 6));
    EXPECT_EQ(ZEB_SPI_GetPeripheralClock(ZEB_SPI0), 50000000);
}

TEST_F(SpiClock, DividerSearch)
{
    struct Case {
        unsigned hz;
        int result;
        uint32_t lo, hi, div;
    } cases[] = {
        {25000000, E_NO_ERROR, 1, 1, 0},  // ratio 2
        {1000000, E_NO_ERROR, 12, 12, 1}, // ratio 50: 25 and 25 halved once
        {3000000, E_NO_ERROR, 8, 8, 0},   // ratio 16
        {16666666, E_NO_ERROR, 1, 2, 0},  // ratio 3: the odd clock goes to the high phase
        {5000, E_NO_ERROR, 15, 15, 8},    // ratio 10000: still 19 after 8 halvings
        {50000001, E_BAD_PARAM, 7, 7, 3}, // above half the core clock: unchanged
    };
    ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_SPI0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hz);
        board.bus().write32(CLKCTRL_SPI, 7 | 7 << 8 | 3 << 16);
        start_trace();
        EXPECT_EQ(ZEB_SPI_SetFrequency(ZEB_SPI0, c.hz), c.result);
        EXPECT_EQ(spi0().clkctrl(), c.lo | c.hi << 8 | c.div << 16);
        if (c.result == E_NO_ERROR) {
            // Three read-modify-writes: LO, then HI, then CLKDIV.
            EXPECT_EQ(lines(writes(SPI0)), (std::vector<std::string>{W(CLKCTRL_SPI, c.lo | 7 << 8 | 3 << 16),
                                                                     W(CLKCTRL_SPI, c.lo | c.hi << 8 | 3 << 16),
                                                                     W(CLKCTRL_SPI, c.lo | c.hi << 8 | c.div << 16)}));
        }
    }
}

TEST_F(SpiFormat, DataSizeAndWidth)
{
    ASSERT_EQ(ZEB_SPI_Init(ZEB_SPI0, 1, 0, 2, 0, 25000000, tft_pins()), E_NO_ERROR);
    struct Case {
        int size, result;
        uint32_t numbits;
    } cases[] = {
        {16, E_NO_ERROR, 0}, {9, E_NO_ERROR, 9}, {1, E_BAD_PARAM, 9}, {17, E_BAD_PARAM, 9}, {8, E_NO_ERROR, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        start_trace();
        EXPECT_EQ(ZEB_SPI_SetDataSize(ZEB_SPI0, c.size), c.result);
        EXPECT_EQ((spi0().ctrl2() >> 8) & 0xF, c.numbits);
        if (c.result != E_NO_ERROR) {
            EXPECT_TRUE(writes(SPI0).empty());
        }
        EXPECT_TRUE(spi0().ctrl0() & 1) << "enabled again after the change";
    }

    EXPECT_EQ(ZEB_SPI_SetWidth(ZEB_SPI0, SPI_WIDTH_QUAD), E_NO_ERROR);
    EXPECT_EQ(spi0().ctrl2() & 0xB000, 0x2000u);
    EXPECT_EQ(ZEB_SPI_SetWidth(ZEB_SPI0, SPI_WIDTH_DUAL), E_NO_ERROR);
    EXPECT_EQ(spi0().ctrl2() & 0xB000, 0x1000u);
    EXPECT_EQ(ZEB_SPI_SetWidth(ZEB_SPI0, SPI_WIDTH_3WIRE), E_NO_ERROR);
    EXPECT_EQ(spi0().ctrl2() & 0xB000, 0x8000u);
    EXPECT_EQ(ZEB_SPI_SetWidth(ZEB_SPI0, SPI_WIDTH_STANDARD), E_NO_ERROR);
    EXPECT_EQ(spi0().ctrl2() & 0xB000, 0u);
}

// ---- the SPI model ----------------------------------------------------------------

class SpiModel : public TftTest {
  protected:
    // SPI0 as the display runs it, select line `line` only.
    void port_up(unsigned line)
    {
        ASSERT_EQ(ZEB_SPI_Init(ZEB_SPI0, 1, 0, 2, 0, 25000000, tft_pins()), E_NO_ERROR);
        ASSERT_EQ(ZEB_SPI_SetDataSize(ZEB_SPI0, 9), E_NO_ERROR);
        ZEB_SPI0->ctrl0 = (ZEB_SPI0->ctrl0 & ~ZEB_F_SPI_CTRL0_SS_ACTIVE) | (1u << (16 + line));
    }
};

TEST_F(SpiModel, CharactersTakeTheirTimeAtTheProgrammedClock)
{
    port_up(1);
    record();
    uint16_t items[8] = {0x100, 0x1FF, 0x0AA, 0x155, 0x001, 0x102, 0x103, 0x104};
    spi_transmit(items, 8);
    uint16_t one = 0x022;
    spi_transmit(&one, 1);

    const auto &t = spi0().transactions();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].chars, Frames(items, items + 8));
    EXPECT_EQ(t[0].select_mask, 0x2u);
    // 8 characters of 9 bits at 25 MHz.
    EXPECT_EQ(t[0].end - t[0].start, 2880 * sim::kPsPerUs / 1000);
    EXPECT_EQ(t[1].end - t[1].start, 360 * sim::kPsPerUs / 1000);
    EXPECT_EQ(spi0().sck_hz(), 25000000u);

    // Asked for 1 MHz the divider gives 50 MHz / ((12 + 12) << 1), 1.04 MHz.
    ASSERT_EQ(ZEB_SPI_SetFrequency(ZEB_SPI0, 1000000), E_NO_ERROR);
    spi_transmit(items, 8);
    EXPECT_EQ(spi0().transactions().back().end - spi0().transactions().back().start, 69120 * sim::kPsPerUs / 1000);
}

TEST_F(SpiModel, FramesToNoOneAreReported)
{
    EXPECT_EXIT(
        {
            port_up(0);
            uint16_t c = 0x100;
            spi_transmit(&c, 1);
        },
        ::testing::ExitedWithCode(2), "SPI0: transaction on slave select 0, where nothing is attached");
    EXPECT_EXIT(
        {
            port_up(1);
            ZEB_SPI0->ctrl0 &= ~ZEB_F_SPI_CTRL0_SS_ACTIVE;
            uint16_t c = 0x100;
            spi_transmit(&c, 1);
        },
        ::testing::ExitedWithCode(2), "SPI0: transaction with no slave-select line active");
}

} // namespace
