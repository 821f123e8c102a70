// The SSD2119 panel alone, fed 9-bit frames: it shows a picture only after
// its power-on steps, taken in order, and says which step is missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_fixture.h"
#include "sim/models/gpio.h"
#include "sim/models/spi.h"
#include "sim/parts/ssd2119.h"

namespace {

using Frames = std::vector<uint16_t>;

constexpr unsigned kResetPin = 19;
constexpr uint32_t OUTEN_SET = 0x10, OUT_SET = 0x1C, OUT_CLR = 0x20;

// The panel on an SPI port, its reset line on a GPIO port.
struct PanelRig {
    sim::Scheduler sched;
    IrqProbe irq{sched};
    sim::Clock pclk{"PCLK", 50000000};
    sim::Spi spi{0, sched, pclk};
    sim::GpioPort port{0, irq.line()};
    sim::Ssd2119 panel{spi, 1, port, kResetPin};

    void send(const Frames &frames)
    {
        for (uint16_t f : frames) panel.spi_char(f, 9);
    }
    std::string warnings() const
    {
        std::string all;
        for (const std::string &w : panel.warnings()) all += w + "\n";
        return all;
    }
};

// The same with the GPIO port on the bus, to pulse the reset line.
struct PanelBlock : OneBlock {
    PanelRig rig;
    void SetUp() override { attach(rig.port); }
    // A pulse on the reset line, as the driver gives it.
    void reset_pulse()
    {
        wr(OUTEN_SET, 1u << kResetPin);
        wr(OUT_CLR, 1u << kResetPin);
        wr(OUT_SET, 1u << kResetPin);
    }
};

Frames reg(uint8_t index, uint16_t value)
{
    return {index, uint16_t(0x100 | value >> 8), uint16_t(0x100 | (value & 0xFF))};
}
Frames operator+(Frames a, const Frames &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Frames kOscillatorOn = reg(0x00, 0x0001), kSleepOff = reg(0x10, 0x0000), kDisplayOn = reg(0x07, 0x0033);
// A white pixel at (0, 0): the address counter starts there after a reset.
const Frames kPixel = Frames{0x22, 0x1FF, 0x1FF};

TEST(Panel, DrawsOnlyAfterItsPowerOnStepsInOrder)
{
    struct Case {
        const char *what;
        Frames frames;
        bool drawn;
        const char *warning; // empty: none
    } cases[] = {
        {"the three steps in order", kOscillatorOn + kSleepOff + kDisplayOn + kPixel, true, ""},
        {"with other registers between them",
         kOscillatorOn + reg(0x28, 0x0006) + kSleepOff + reg(0x11, 0x6870) + kDisplayOn + kPixel, true, ""},
        {"nothing sent but pixels", kPixel, false,
         "pixel data while the display is not on: not stored; missing: oscillator on (R00h = 0x0001), then sleep mode "
         "off (R10h = "
         "0x0000), then display on (R07h = 0x0033)"},
        {"oscillator missing", kSleepOff + kDisplayOn + kPixel, false,
         "sleep mode off (R10h = 0x0000) with the oscillator stopped: the controller stays asleep; missing before it: "
         "oscillator on"},
        {"sleep exit missing", kOscillatorOn + kDisplayOn + kPixel, false,
         "display on (R07h = 0x0033) while the controller sleeps: the panel stays dark; missing before it: sleep mode "
         "off (R10h = "
         "0x0000)\n"},
        {"display on missing", kOscillatorOn + kSleepOff + kPixel, false,
         "pixel data while the display is not on: not stored; missing: display on (R07h = 0x0033)"},
        {"sleep exit before the oscillator", kSleepOff + kOscillatorOn + kDisplayOn + kPixel, false,
         "sleep mode off (R10h = 0x0000) with the oscillator stopped"},
        {"display on before the sleep exit", kOscillatorOn + kDisplayOn + kSleepOff + kPixel, false,
         "display on (R07h = 0x0033) while the controller sleeps"},
        {"display on without its gate outputs", kOscillatorOn + kSleepOff + reg(0x07, 0x0003) + kPixel, false,
         "missing: display on (R07h = 0x0033)"},
        {"sleep mode entered again", kOscillatorOn + kSleepOff + kDisplayOn + reg(0x10, 0x0001) + kPixel, false,
         "missing: sleep mode off (R10h = 0x0000), then display on"},
        {"a frame written before the display is on", kOscillatorOn + kSleepOff + kPixel + kDisplayOn, false,
         "pixel data while the display is not on"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PanelRig t;
        t.send(c.frames);
        EXPECT_EQ(t.panel.pixel(0, 0), c.drawn ? 0xFFFF : 0x0000);
        EXPECT_EQ(t.panel.rgb888()[0], c.drawn ? 0xFF : 0x00);
        EXPECT_EQ(t.panel.pixels_dropped(), c.drawn ? 0u : 1u);
        if (*c.warning)
            EXPECT_NE(t.warnings().find(c.warning), std::string::npos) << t.warnings();
        else
            EXPECT_EQ(t.warnings(), "");
    }
}

TEST_F(PanelBlock, AResetDarkensThePanelUntilTheStepsAreTakenAgain)
{
    sim::Ssd2119 &panel = rig.panel;
    rig.send(kOscillatorOn + kSleepOff + kDisplayOn + kPixel);
    ASSERT_EQ(panel.pixel(0, 0), 0xFFFF);
    reset_pulse();
    EXPECT_EQ(panel.resets(), 1u);
    EXPECT_FALSE(panel.displaying());
    EXPECT_EQ(panel.pixel(0, 0), 0x0000);
    EXPECT_EQ(panel.reg(0x10), 0x0001) << "back in sleep mode";
    // The graphics RAM kept its picture: it shows again once the panel is on.
    rig.send(kOscillatorOn + kSleepOff + kDisplayOn);
    EXPECT_EQ(panel.pixel(0, 0), 0xFFFF);
    EXPECT_EQ(rig.warnings(), "");
}

} // namespace
