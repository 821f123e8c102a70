// Blocks on the board's pins: a signal crosses a pin only while the pin is
// in its function and on its supply, and the first time it does not, one
// warning names the signal and the pin.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/machine/memory_map.h"
#include "sim/models/pcif.h"
#include "sim/models/pulse_train.h"
#include "sim/models/spi.h"
#include "sim/models/uart.h"

namespace {

using sim::PinFunc;
using sim::PinNet;
using sim::SignalPin;
using sim::Supply;

// GPIO registers.
constexpr uint32_t EN0_SET = 0x04, EN0_CLR = 0x08, OUTEN_SET = 0x10, OUT_CLR = 0x20;
// A pin's function is spread over one bit in each of these enable registers; route() below sets
// them together.
constexpr uint32_t EN1_SET = 0x6C, EN1_CLR = 0x70, EN2_SET = 0x78, EN2_CLR = 0x7C, EN3_CLR = 0x88, VSSEL = 0xC0;

// The board's ports and clocks, with the warnings the models give.
struct Rig {
    sim::Scheduler sched;
    sim::Clock pclk{"PCLK", 50000000}, ibro{"IBRO", 7372800}, ertco{"ERTCO", 32768};
    sim::GpioPort ports[3] = {{0, {}}, {1, {}}, {2, {}}};
    std::vector<std::string> warnings;

    // The sink is shared by the whole program and holds this Rig's address, so only one Rig may
    // live at a time and it must not be copied or moved.
    Rig()
    {
        sim::Warning::sink = [this](const std::string &w) { warnings.push_back(w); };
    }
    ~Rig() { sim::Warning::sink = nullptr; }
    SignalPin pin(const PinNet &n) { return SignalPin(ports[n.port], n); }
    void after_us(double us) { sched.advance_to(sched.now() + sim::Time(us * double(sim::kPsPerUs))); }

    // The pin set as ZEB_GPIO_Config leaves it (the unused enable bits cleared).
    void route(unsigned port, unsigned pin, PinFunc f, Supply s)
    {
        sim::GpioPort &p = ports[port];
        const uint32_t m = 1u << pin;
        const uint32_t vssel = p.read32(VSSEL);
        // VSSEL is written whole, so the other pins' supply bits are read first and kept.
        p.write32(VSSEL, s == Supply::Vddioh ? vssel | m : vssel & ~m);
        const int alt = int(f) - int(PinFunc::Alt1); // 0..3, or -1 for GPIO
        p.write32(EN3_CLR, m);
        p.write32(f == PinFunc::Gpio ? EN0_SET : EN0_CLR, m);
        // The alternate function's number goes into EN1 (low bit) and EN2 (high bit): Alt3 gives
        // 2, so EN1 is cleared and EN2 set. GPIO's -1 has both bits set, hence the test for alt >=
        // 0, which leaves both cleared.
        p.write32(alt >= 0 && (alt & 1) ? EN1_SET : EN1_CLR, m);
        p.write32(alt >= 0 && (alt & 2) ? EN2_SET : EN2_CLR, m);
    }
    void route(const PinNet &n, PinFunc f, Supply s) { route(n.port, n.pin, f, s); }
    void route(const PinNet &n) { route(n, n.func, n.supply == Supply::Either ? Supply::Vddio : n.supply); }
};

// ---- each block driving its signals; true when they arrived ---------------------

bool console_tx(Rig &r)
{
    sim::Uart uart(0, r.sched, {r.pclk, r.ibro, r.ertco},
                   {r.pin(sim::kConsoleTx), r.pin(sim::kConsoleRx), sim::Uart::kTerminal});
    std::string got;
    uart.on_tx = [&](uint8_t c) { got += char(c); };
    uart.write32(0x10, 64);                             // CLKDIV: IBRO / 64 = 115200
    // The data bits field holds the count less five, so 3 means 8.
    uart.write32(0x00, 1u << 15 | 2u << 16 | 3u << 10); // BCLKEN, IBRO, 8 data bits
    r.after_us(1);
    uart.write32(0x20, 'A');
    // Ten bits at 115200 baud take about 87 us, so 200 us covers the whole frame.
    r.after_us(200);
    return got == "A";
}

bool console_rx(Rig &r)
{
    sim::Uart uart(0, r.sched, {r.pclk, r.ibro, r.ertco},
                   {r.pin(sim::kConsoleTx), r.pin(sim::kConsoleRx), sim::Uart::kTerminal});
    uart.write32(0x10, 64);
    uart.write32(0x00, 1u << 15 | 2u << 16 | 3u << 10);
    r.after_us(1);
    uart.type("A");
    r.after_us(200);
    // The level is tested first, so an empty FIFO is not read; a level of 1 also rules out extra
    // bytes.
    return uart.rx_level() == 1 && uart.read32(0x20) == 'A';
}

struct Part : sim::SpiSlave {
    std::vector<uint16_t> got;
    bool selected = false;
    std::string spi_name() const override { return "part"; }
    void spi_select(bool on) override { selected = on; }
    void spi_char(uint16_t v, unsigned) override
    {
        // A character that comes while the select is off is lost, so a blocked select line fails
        // panel_spi just as a blocked clock or data line does; one function can thus stand for all
        // three signals.
        if (selected) got.push_back(v);
    }
};

bool panel_spi(Rig &r)
{
    sim::Spi::Pins pins{r.pin(sim::kPanelSck), r.pin(sim::kPanelMosi), {}};
    pins.ss[sim::kPanelSelect] = r.pin(sim::kPanelSs);
    sim::Spi spi(0, r.sched, r.pclk, std::move(pins));
    Part part;
    spi.attach(sim::kPanelSelect, &part);
    spi.write32(0x1C, 1u << 6);      // transmit FIFO on
    spi.write32(0x0C, 9u << 8);      // 9-bit characters
    spi.write32(0x14, 1u | 1u << 8); // LO 1, HI 1
    spi.write32(0x08, 1);            // one character
    spi.write16(0x00, 0x123);
    // START goes in last, once the format is set and the character is in the FIFO.
    spi.write32(0x04, 1u | 1u << 1 | 1u << 5 | (1u << sim::kPanelSelect) << 16); // EN, MST_MODE, START, SS1
    r.after_us(10);
    // 0x123 needs the ninth bit: cut to eight it would arrive as 0x23.
    return part.got == std::vector<uint16_t>{0x123};
}

bool sensor_clock(Rig &r)
{
    std::array<SignalPin, 4> pins;
    pins[sim::kSensorXclk] = r.pin(sim::kSensorXclkPin);
    sim::PulseTrain pt(r.sched, r.pclk, std::move(pins));
    const uint32_t ch = 0x20 + 0x20 * sim::kSensorXclk;
    pt.write32(ch, 0x08000007); // square wave, 5 MHz
    pt.write32(0x00, 1u << sim::kSensorXclk);
    r.after_us(10);
    return pt.clock_hz(sim::kSensorXclk) == 5e6 && pt.edges(sim::kSensorXclk) > 0;
}

// SCCB: the port drives the line low; the board's pull-up holds it high otherwise.
bool sccb_line(Rig &r, unsigned which)
{
    sim::GpioPort &p = r.ports[0];
    for (const PinNet &n : sim::kSccbPins) p.add_net(n);
    const unsigned pin = sim::kSccbPins[which].pin;
    p.board_pull_up(pin, true);
    // The output is set low before its driver is enabled, so the line is not driven high in
    // between.
    p.write32(OUT_CLR, 1u << pin);
    p.write32(OUTEN_SET, 1u << pin);
    // The pull-up would leave the line high, so a low level shows that the port's own drive got
    // through.
    return !p.level(pin);
}

struct Frames : sim::CameraSource {
    bool next_frame(sim::Time after, sim::CameraFrame *f) const override
    {
        f->start = after + sim::kPsPerUs;
        f->first_line = f->start + sim::kPsPerUs;
        f->pixel_period = 100000;
        f->line_period = 1000000;
        f->width = 2;
        f->height = 1;
        f->rgb.assign(6, 0x80);
        return true;
    }
};

bool camera_bus(Rig &r)
{
    sim::Bus bus{{0x40000000, 0x00100000}};
    sim::Dma dma(bus, {});
    Frames frames;
    std::vector<SignalPin> pins;
    for (const PinNet &n : sim::kCameraBus) pins.push_back(r.pin(n));
    sim::Pcif pcif(r.sched, frames, dma, {}, std::move(pins));
    pcif.write32(0x08, 1); // READ_MODE single
    r.after_us(100);
    // The test expects a single blocked line of the bus to be enough to keep this flag clear.
    return pcif.int_fl() & 1; // IMG_DONE
}

struct Signal {
    PinNet net;
    std::vector<PinNet> group; // the block's other pins, routed as the firmware routes them
    std::function<bool(Rig &)> arrives;
};

std::vector<Signal> signals()
{
    std::vector<Signal> s = {
        {sim::kConsoleTx, {sim::kConsoleRx}, console_tx},
        {sim::kConsoleRx, {sim::kConsoleTx}, console_rx},
        {sim::kPanelSck, {sim::kPanelMosi, sim::kPanelSs}, panel_spi},
        {sim::kPanelMosi, {sim::kPanelSck, sim::kPanelSs}, panel_spi},
        {sim::kPanelSs, {sim::kPanelSck, sim::kPanelMosi}, panel_spi},
        {sim::kSensorXclkPin, {}, sensor_clock},
        {sim::kSccbPins[0], {}, [](Rig &r) { return sccb_line(r, 0); }},
        {sim::kSccbPins[1], {}, [](Rig &r) { return sccb_line(r, 1); }},
    };
    // Each bus line gets its own entry with the rest as its group, so that a run blocks one line
    // while the others are routed right.
    for (const PinNet &n : sim::kCameraBus) {
        std::vector<PinNet> others;
        for (const PinNet &o : sim::kCameraBus)
            if (o.signal != n.signal) others.push_back(o);
        s.push_back({n, others, camera_bus});
    }
    return s;
}

// Another function than the net's: the neighbouring one.
PinFunc other(PinFunc f) { return f == PinFunc::Alt1 ? PinFunc::Alt2 : PinFunc::Alt1; }

TEST(Pins, SignalsArriveOnlyThroughPinsRoutedToThem)
{
    struct Setting {
        const char *what;
        bool function_ok, supply_ok;
    };
    // At most one thing is wrong at a time, so a failure tells the function check from the supply
    // check.
    const Setting settings[] = {
        {"as the board needs", true, true},
        {"in another function", false, true},
        {"on the other supply", true, false},
    };
    for (const Signal &sig : signals()) {
        for (const Setting &set : settings) {
            // A new Rig for each setting: the pins and the warning list start afresh, which the
            // counts below rely on.
            Rig r;
            for (const PinNet &o : sig.group) r.route(o);
            const Supply right = sig.net.supply == Supply::Either ? Supply::Vddio : sig.net.supply;
            const Supply wrong = right == Supply::Vddio ? Supply::Vddioh : Supply::Vddio;
            r.route(sig.net, set.function_ok ? sig.net.func : other(sig.net.func), set.supply_ok ? right : wrong);
            // A net that takes either supply takes the other one too.
            const bool expect = set.function_ok && (set.supply_ok || sig.net.supply == Supply::Either);
            const std::string where = "P" + std::to_string(sig.net.port) + "." + std::to_string(sig.net.pin);
            SCOPED_TRACE(std::string(sig.net.signal) + " on " + where + " " + set.what);

            EXPECT_EQ(sig.arrives(r), expect);
            if (expect) {
                EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
                continue;
            }
            // ASSERT, since the next check reads warnings[0]; a failure here ends the whole test
            // and leaves the later signals untried.
            ASSERT_EQ(r.warnings.size(), 1u) << "once, however often the block drives it";
            EXPECT_NE(r.warnings[0].find(std::string(sig.net.signal) + " does not reach " + where), std::string::npos)
                << r.warnings[0];
        }
    }
}

TEST(Pins, PulsesCountAtThePinOnlyWhileItIsRouted)
{
    Rig r;
    std::array<SignalPin, 4> pins;
    pins[0] = r.pin(sim::kSensorXclkPin);
    sim::PulseTrain pt(r.sched, r.pclk, std::move(pins));
    // Routed before the channel is enabled, so no pulse is lost and no warning given yet.
    r.route(sim::kSensorXclkPin);
    pt.write32(0x20, 0x08000007); // 5 MHz square wave
    pt.write32(0x00, 1);
    r.after_us(10);
    const uint64_t routed = pt.edges(0);
    // 5 MHz for 10 us is 50 periods, one count each; the 1 allows for a pulse at the edge of the
    // window.
    EXPECT_NEAR(double(routed), 50, 1);
    r.route(sim::kSensorXclkPin, PinFunc::Gpio, Supply::Vddio); // the firmware takes the pin back
    r.after_us(10);
    // The channel is still enabled, but the count stands still and the rate reads 0, as both are
    // taken at the pin.
    EXPECT_EQ(pt.edges(0), routed);
    EXPECT_EQ(pt.clock_hz(0), 0.0);
    r.route(sim::kSensorXclkPin);
    r.after_us(10);
    // 50 before and 50 after: the 10 us off the pin are not made up, or the count would be near
    // 150.
    EXPECT_NEAR(double(pt.edges(0)), 100, 1);
    // One warning for the whole stretch, though some 50 pulses were lost in it.
    EXPECT_EQ(r.warnings.size(), 1u);
}

} // namespace
