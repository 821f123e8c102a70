/*
 * Models four pulse outputs without simulating single edges: a channel keeps an edge rate, the
 * time that rate began and the edges counted before it, and edges() works out the total when
 * asked. A write to ENABLE schedules an event that sets the bit and calls start(), which schedules
 * the end of a finite run. restretch() closes the current span and opens a new one when the rate,
 * the pattern or the pin routing changes during a run.
 */
#include "sim/models/pulse_train.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {
using Reg = PtReg;
using ChReg = PtChReg;

constexpr FieldDef kChannelBits[] = {{"PT0", bit(0)}, {"PT1", bit(1)}, {"PT2", bit(2)}, {"PT3", bit(3)}};
constexpr Field kRate{0, 27}, kMode{27, 5};    // RATE_LENGTH
constexpr Field kCount{0, 16}, kDelay{16, 12}; // LOOP
constexpr FieldDef kRateLengthFields[] = {{"RATE_CONTROL", kRate}, {"MODE", kMode}};
constexpr FieldDef kLoopFields[] = {{"COUNT", kCount}, {"DELAY", kDelay}};

// The flags clear by writing 1; a channel's bit in ENABLE reads 1 from
// three peripheral clocks after it is written.
constexpr std::array<RegDef, 5> kPtRegs{{
    {"ENABLE", 0x00, 0, 0xF, 0, RegAccess::ReadWrite, kChannelBits},
    {"STOP_INTFL", 0x08, 0, 0, 0xFFFFFFFF, RegAccess::ReadWrite, kChannelBits},
    {"STOP_INTEN", 0x0C, 0, 0xF, 0, RegAccess::ReadWrite, kChannelBits},
    {"READY_INTFL", 0x18, 0, 0, 0xFFFFFFFF, RegAccess::ReadWrite, kChannelBits},
    {"READY_INTEN", 0x1C, 0, 0xF, 0, RegAccess::ReadWrite, kChannelBits},
}};
const RegisterFile<Reg> kPtMap(kPtRegs);
// Each channel's registers, from 0x20 + 0x20 n.
constexpr std::array<RegDef, 4> kChannelRegs{{
    {"RATE_LENGTH", 0x00, 0, 0xFFFFFFFF, 0, RegAccess::ReadWrite, kRateLengthFields},
    {"TRAIN", 0x04},
    {"LOOP", 0x08, 0, kCount.mask() | kDelay.mask(), 0, RegAccess::ReadWrite, kLoopFields},
    {"RESTART", 0x0C},
}};
const ChannelRegs<ChReg> kChannelMap(kChannelRegs, 0x20, 0x20, 4);
} // namespace

PulseTrain::PulseTrain(Scheduler &sched, const Clock &pclk, std::array<SignalPin, 4> pins)
    : ChannelBlock("PT", kPtMap, kChannelMap), sched_(sched), pclk_(pclk), pins_(pins)
{
    reset();
    std::vector<GpioPort *> watched;
    for (const SignalPin &p : pins_) {
        // Pins may share a port, and one watcher a port is enough because pins_changed() looks at
        // all four channels. The callback holds this, so the block must not move or go away while
        // the port can still call it.
        if (!p.port() || std::find(watched.begin(), watched.end(), p.port()) != watched.end()) continue;
        watched.push_back(p.port());
        p.port()->watchers.push_back([this] { pins_changed(); });
    }
}
void PulseTrain::reset()
{
    events_.cancel_all();
    for (int i = 0; i < 4; i++) {
        // The total has to be taken while since and edge_hz still describe the run; the next line
        // wipes them.
        const uint64_t seen = ch_[i].running ? edges(i) : ch_[i].edges_before;
        ch_[i] = Channel{};
        ch_[i].edges_before = seen; // the pin's history is not undone by a reset
        ch_[i].at_pin = pins_[i].routed();
    }
    enable_ = stop_intfl_ = stop_inten_ = ready_intfl_ = ready_inten_ = 0;
}

double PulseTrain::bit_hz() const { return double(pclk_.hz()); }

unsigned PulseTrain::pattern_bits(const Channel &c) const
{
    const unsigned mode = kMode.get(c.rate_length);
    if (mode == 0) return 32;
    if (mode == 1) return 2; // one period of the square wave
    return mode;
}

// Rising edges in one repetition of the pattern, counted round the loop.
unsigned PulseTrain::rising_edges(const Channel &c) const
{
    if (kMode.get(c.rate_length) == 1) return 1;
    const unsigned n = pattern_bits(c);
    unsigned edges = 0;
    for (unsigned i = 0; i < n; i++) {
        // Adding n before taking off 1 keeps the index from wrapping below zero: at i = 0 the
        // previous bit is bit n - 1. With MODE 4 and TRAIN 0x9, bit 0 follows bit 3, which is
        // high, so only bit 3 counts and the result is 1.
        const bool cur = c.train >> i & 1, prev = c.train >> ((i + n - 1) % n) & 1;
        if (cur && !prev) edges++;
    }
    return edges;
}

double PulseTrain::clock_hz(int ch) const { return ch_[ch].running ? ch_[ch].edge_hz : 0.0; }

uint64_t PulseTrain::edges(int ch) const
{
    const Channel &c = ch_[ch];
    if (!c.running) return c.edges_before;
    // Time is in picoseconds. An edge counts once its whole period has passed: 1.1 us at 5 MHz
    // gives 5.5, so 5 edges.
    const double s = double(sched_.now() - c.since) / 1e12;
    return c.edges_before + uint64_t(std::floor(s * c.edge_hz));
}

// Peripheral clocks per bit for a RATE_CONTROL value. The generator spends
// two clocks of its own around each bit period it counts, so a bit lasts
// RATE_CONTROL - 2 clocks; the driver adds those two back for rates above
// 1 Mbit/s, where they matter (the camera's 10 Mbit/s square wave: 7 -> 5
// clocks at 50 MHz, a 5 MHz clock).
double PulseTrain::bit_clocks(uint32_t rate) { return rate > 2 ? double(rate - 2) : 1.0; }

void PulseTrain::restretch(int ch)
{
    Channel &c = ch_[ch];
    // edges() still reads the old since and edge_hz, so the total is taken before the lines below
    // replace them.
    c.edges_before = edges(ch);
    c.since = sched_.now();
    const uint32_t rate = kRate.get(c.rate_length);
    if (rate == 0) unknown(address(ch, ChReg::RateLength), "a channel running with RATE_CONTROL 0");
    const double bps = bit_hz() / bit_clocks(rate);
    c.at_pin = pins_[ch].check("nothing outside sees its pulses");
    // Bits per second times the share of bits that start a pulse: 50 MHz with RATE_CONTROL 7 and a
    // square wave gives 10 Mbit/s x 1 / 2 = 5 MHz. Without the pin the rate is 0, so edges()
    // stands still while the channel runs on.
    c.edge_hz = c.at_pin ? bps * rising_edges(c) / pattern_bits(c) : 0.0;
}

// A pin routed to a running channel, or taken from it, starts or stops what
// the outside sees of its pulses.
void PulseTrain::pins_changed()
{
    for (int ch = 0; ch < 4; ch++) {
        Channel &c = ch_[ch];
        if (c.at_pin == pins_[ch].routed()) continue;
        if (!c.running) {
            c.at_pin = !c.at_pin;
            continue;
        }
        // Tells the end event in start() that the outside missed part of the run, so the full
        // total must not be added.
        c.cut = true;
        restretch(ch);
    }
}

void PulseTrain::start(int ch)
{
    Channel &c = ch_[ch];
    c.running = true;
    c.cut = false;
    restretch(ch);
    const uint32_t count = kCount.get(c.loop);
    if (count == 0) return;
    const uint32_t delay = kDelay.get(c.loop);
    // DELAY falls between repetitions only, hence count - 1 gaps; COUNT 0 has already returned, so
    // this cannot wrap. COUNT 3 of a 32-bit pattern with DELAY 4 is 96 + 8 = 104 bits, 10.4 us at
    // 10 Mbit/s.
    const uint64_t bits = uint64_t(count) * pattern_bits(c) + uint64_t(count - 1) * delay;
    const double bps = bit_hz() / bit_clocks(kRate.get(c.rate_length));
    const Time duration = Time(std::llround(double(bits) / bps * 1e12));
    c.end = events_.after(duration, [this, ch, count] {
        Channel &k = ch_[ch];
        k.end = 0;
        // A cut run takes its count from edges(), which needs running still set. An uncut one at
        // the pin adds COUNT times the edges of one repetition, since edge_hz leaves the DELAY
        // gaps out.
        if (k.cut)
            k.edges_before = edges(ch);
        else if (k.at_pin)
            k.edges_before += uint64_t(count) * rising_edges(k);
        k.running = false;
        enable_ &= ~(1u << ch);
        stop_intfl_ |= 1u << ch;
    });
}

// Ends a run early. Unlike the end event it sets no stop flag, and it counts by the time elapsed,
// so edges() has to be read before running is cleared.
void PulseTrain::stop(int ch)
{
    Channel &c = ch_[ch];
    if (c.end) events_.cancel(c.end);
    c.end = 0;
    c.edges_before = edges(ch);
    c.running = false;
}

uint32_t PulseTrain::read(Reg r)
{
    switch (r) {
    case Reg::Enable: return enable_;
    case Reg::StopIntfl: return stop_intfl_;
    case Reg::StopInten: return stop_inten_;
    case Reg::ReadyIntfl: return ready_intfl_;
    case Reg::ReadyInten: return ready_inten_;
    }
    return 0;
}

uint32_t PulseTrain::read(int ch, ChReg r)
{
    const Channel &c = ch_[ch];
    switch (r) {
    case ChReg::RateLength: return c.rate_length;
    case ChReg::Train: return c.train;
    case ChReg::Loop: return c.loop;
    case ChReg::Restart: return c.restart;
    }
    return 0;
}

// A 0 bit stops its channel or withdraws an enable still on its way. Writing 1, reading back 0 at
// once and then writing 0 | 2 therefore starts channel 1 and cancels channel 0.
void PulseTrain::write_enable(uint32_t value)
{
    const uint32_t v = value & 0xF;
    for (int ch = 0; ch < 4; ch++) {
        const uint32_t bit = 1u << ch;
        Channel &c = ch_[ch];
        // A repeated 1 while the enable is on its way keeps the first event and its time.
        if ((v & bit) && !(enable_ & bit) && !c.starting) {
            c.starting = events_.after(pclk_.period_time(kEnableClocks), [this, ch, bit] {
                ch_[ch].starting = 0;
                enable_ |= bit;
                start(ch);
            });
        } else if (!(v & bit)) {
            if (c.starting) events_.cancel(c.starting);
            c.starting = 0;
            if (enable_ & bit) {
                enable_ &= ~bit;
                stop(ch);
            }
        }
    }
}

void PulseTrain::write(Reg r, uint32_t value)
{
    const RegDef &d = kPtRegs[size_t(r)];
    switch (r) {
    case Reg::Enable: write_enable(value); return;
    case Reg::StopIntfl: stop_intfl_ = written(d, stop_intfl_, value); return;
    case Reg::StopInten: stop_inten_ = written(d, stop_inten_, value); return;
    case Reg::ReadyIntfl: ready_intfl_ = written(d, ready_intfl_, value); return;
    case Reg::ReadyInten: ready_inten_ = written(d, ready_inten_, value); return;
    }
}

void PulseTrain::write(int ch, ChReg r, uint32_t value)
{
    Channel &c = ch_[ch];
    switch (r) {
    case ChReg::RateLength:
        c.rate_length = value;
        if (c.running) restretch(ch);
        return;
    case ChReg::Train:
        c.train = value;
        if (c.running) restretch(ch);
        return;
    // start() has already read COUNT and DELAY for a run in progress, so a new LOOP counts from
    // the next start.
    case ChReg::Loop: c.loop = written(kChannelRegs[size_t(r)], c.loop, value); return;
    case ChReg::Restart: c.restart = value; return;
    }
}

} // namespace sim
