#include "sim/models/uart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/engine/fault.h"

namespace sim {

namespace {
using Reg = Uart::Reg;

// CTRL
constexpr Field kRxThdVal{0, 4}, kParEn = bit(4), kParEo = bit(5), kParMd = bit(6), kTxFlush = bit(8),
                                 kRxFlush = bit(9), kCharSize{10, 2}, kStopBits = bit(12), kBclkEn = bit(15),
                                 kBclkSrc{16, 2}, kBclkRdy = bit(19);
constexpr FieldDef kCtrlFields[] = {
    {"RX_THD_VAL", kRxThdVal}, {"PAR_EN", kParEn},     {"PAR_EO", kParEo},       {"PAR_MD", kParMd},
    {"TX_FLUSH", kTxFlush},    {"RX_FLUSH", kRxFlush}, {"CHAR_SIZE", kCharSize}, {"STOPBITS", kStopBits},
    {"BCLKEN", kBclkEn},       {"BCLKSRC", kBclkSrc},  {"BCLKRDY", kBclkRdy},
};
// STATUS
constexpr Field kTxBusy = bit(0), kRxEm = bit(4), kRxFull = bit(5), kTxEm = bit(6), kTxFull = bit(7), kRxLvl{8, 4},
                kTxLvl{12, 4};
constexpr FieldDef kStatusFields[] = {
    {"TX_BUSY", kTxBusy}, {"RX_EM", kRxEm},   {"RX_FULL", kRxFull}, {"TX_EM", kTxEm},
    {"TX_FULL", kTxFull}, {"RX_LVL", kRxLvl}, {"TX_LVL", kTxLvl},
};
constexpr FieldDef kClkdivFields[] = {{"CLKDIV", {0, 20}}};
constexpr FieldDef kOsrFields[] = {{"OSR", {0, 3}}};
constexpr FieldDef kFifoFields[] = {{"DATA", {0, 8}}};
constexpr size_t kDepth = 8;

// CTRL's flush bits act and read 0; BCLKRDY follows BCLKEN two clocks later.
constexpr std::array<RegDef, 12> kUartRegs{{
    {"CTRL", 0x00, 0, ~(kTxFlush.mask() | kRxFlush.mask() | kBclkRdy.mask()), 0, RegAccess::ReadWrite, kCtrlFields},
    {"STATUS", 0x04, 0, 0, 0, RegAccess::ReadOnly, kStatusFields},
    {"INT_EN", 0x08},
    {"INT_FL", 0x0C, 0, 0, 0xFFFFFFFF},
    {"CLKDIV", 0x10, 0, 0xFFFFF, 0, RegAccess::ReadWrite, kClkdivFields},
    {"OSR", 0x14, 0, 7, 0, RegAccess::ReadWrite, kOsrFields},
    {"TXPEEK", 0x18, 0, 0, 0, RegAccess::ReadOnly, kFifoFields},
    {"PNR", 0x1C},
    {"FIFO", 0x20, 0, 0, 0, RegAccess::ReadWrite, kFifoFields},
    {"DMA", 0x30},
    {"WKEN", 0x34},
    {"WKFL", 0x38, 0, 0, 0xFFFFFFFF},
}};
const RegisterFile<Reg> kUartMap(kUartRegs);

// The sampler's window around a bit's centre, in bit times.
constexpr double kBefore = 0.316, kAfter = 0.304;
} // namespace

// ---- a line and a receiver on it -------------------------------------------------

bool SerialFrame::parity_bit(uint32_t data) const
{
    // The parity bit makes the count of ones (or of zeros), itself
    // included, even (or odd).
    const unsigned ones = unsigned(__builtin_popcount(data));
    // For 0x41 in 8 bits (two ones, six zeros), even parity gives 0 when counting ones, but 1 when
    // counting zeros, since a 0 bit would make seven.
    return parity_of_zeros ? !(((data_bits - ones) & 1) ^ odd) : ((ones & 1) ^ odd);
}

// Example: 0x41 in 8N1 shifts to 0x82 above the start bit, and the stop bit at position 9 makes it
// 0x282. Bits of c beyond data_bits are dropped.
uint32_t SerialFrame::levels(uint8_t c) const
{
    const uint32_t data = c & ((1u << data_bits) - 1);
    uint32_t lv = data << 1; // the start bit is 0
    unsigned n = 1 + data_bits;
    if (parity) lv |= uint32_t(parity_bit(data)) << n++;
    for (unsigned s = 0; s < stop_bits; s++) lv |= 1u << n++;
    return lv;
}

// Characters must be sent in order of start time, because changes at or after the new start are
// discarded and the rest are only appended to.
void LineSampler::send(double start, double bit_ps, uint32_t levels, unsigned count)
{
    // The previous character's return to idle, where this one begins at once.
    while (!changes_.empty() && changes_.back().first >= start) changes_.pop_back();
    // Equal levels are skipped, so each stored entry is a real transition; steady relies on that.
    const auto set = [&](double t, bool level) {
        if ((changes_.empty() ? first_level_ : changes_.back().second) != level) changes_.push_back({t, level});
    };
    for (unsigned i = 0; i < count; i++) set(start + i * bit_ps, levels >> i & 1);
    set(start + count * bit_ps, true);
}

bool LineSampler::level_at(double t) const
{
    // Finds the first change strictly later than t, so a change exactly at t already counts.
    // Before the first stored change the line has first_level_.
    const auto it = std::upper_bound(changes_.begin(), changes_.end(), t,
                                     [](double v, const std::pair<double, bool> &c) { return v < c.first; });
    return it == changes_.begin() ? first_level_ : std::prev(it)->second;
}

bool LineSampler::steady(double from, double to) const
{
    // A change exactly at `from` does not disturb the window, one exactly at `to` does.
    const auto it = std::upper_bound(changes_.begin(), changes_.end(), from,
                                     [](double v, const std::pair<double, bool> &c) { return v < c.first; });
    return it == changes_.end() || it->first > to;
}

std::vector<LineSampler::Char> LineSampler::take(double known, const SerialFrame &rx)
{
    std::vector<Char> out;
    const double bit = 1e12 / double(rx.baud);
    const unsigned n = rx.bits();
    for (;;) {
        const auto edge = std::find_if(changes_.begin(), changes_.end(),
                                       [&](const std::pair<double, bool> &c) { return c.first >= hunt_ && !c.second; });
        if (edge == changes_.end()) break;
        const double e = edge->first;
        // The frame stays queued until the window of its last stop bit has passed: with 10 bits at
        // 115200 baud that is 9.804 bit times, about 85.1 us after the edge. Sampling earlier
        // would read levels that a following send may still replace.
        if (e + (n - 0.5 + kAfter) * bit > known) break; // its frame is not over yet
        bool error = false;
        const auto sample = [&](unsigned k) {
            const double c = e + (k + 0.5) * bit;
            if (!steady(c - kBefore * bit, c + kAfter * bit)) error = true;
            return level_at(c);
        };
        if (level_at(e + 0.5 * bit)) { // a glitch, not a start bit
            hunt_ = e + 0.5 * bit;
            continue;
        }
        // The level is already known to be low; this call only checks that the start bit holds
        // through its window.
        sample(0);
        uint32_t v = 0;
        for (unsigned k = 0; k < rx.data_bits; k++) v |= uint32_t(sample(1 + k)) << k;
        unsigned pos = 1 + rx.data_bits;
        if (rx.parity && sample(pos++) != rx.parity_bit(v)) error = true;
        for (unsigned s = 0; s < rx.stop_bits; s++)
            if (!sample(pos++)) error = true;
        out.push_back({uint8_t(v), error});
        // Resuming half a bit before the nominal frame end lets a slightly fast sender's next
        // falling edge still be found.
        hunt_ = e + (n - 0.5) * bit; // after the (last) stop bit's sample, look for the next start
    }
    // What lies before the hunt is sampled for good.
    const auto keep = std::find_if(changes_.begin(), changes_.end(),
                                   [&](const std::pair<double, bool> &c) { return c.first >= hunt_; });
    // The last dropped change leaves its level in first_level_, so level_at still answers
    // correctly for the times that follow.
    if (keep != changes_.begin()) {
        first_level_ = std::prev(keep)->second;
        changes_.erase(changes_.begin(), keep);
    }
    return out;
}

// ---- the UART ------------------------------------------------------------------------

Uart::Uart(int index, Scheduler &sched, Clocks clocks)
    : RegisterBlock("UART" + std::to_string(index), kUartMap), index_(index), sched_(sched), clocks_(clocks),
      regs_(kUartRegs)
{}

Uart::Uart(int index, Scheduler &sched, Clocks clocks, Line line)
    : RegisterBlock("UART" + std::to_string(index), kUartMap), index_(index), sched_(sched), clocks_(clocks),
      regs_(kUartRegs), line_(line), terminal_(true)
{}

void Uart::reset()
{
    events_.cancel_all(); // the character on each line is cut short
    shifting_ = rx_scheduled_ = false;
    regs_.reset();
    tx_.clear();
    rx_.clear();
}

uint64_t Uart::baud() const
{
    if (!regs_.get(Reg::Ctrl, kBclkRdy) || regs_[Reg::Clkdiv] == 0) return 0;
    uint64_t clk;
    switch (regs_.get(Reg::Ctrl, kBclkSrc)) {
    case 0: clk = clocks_.pclk.hz(); break;
    case 2: clk = clocks_.ibro.hz(); break;
    case 3: clk = 2 * clocks_.ertco.hz(); break;
    default: fault("%s: baud clock source 1 (external) has no clock on this board", name().c_str());
    }
    return clk / regs_[Reg::Clkdiv];
}

SerialFrame Uart::frame() const
{
    SerialFrame f;
    f.baud = baud();
    f.data_bits = 5 + regs_.get(Reg::Ctrl, kCharSize);
    f.parity = regs_.get(Reg::Ctrl, kParEn);
    f.odd = regs_.get(Reg::Ctrl, kParEo);
    f.parity_of_zeros = regs_.get(Reg::Ctrl, kParMd);
    f.stop_bits = regs_.get(Reg::Ctrl, kStopBits) ? 2 : 1;
    return f;
}

Time Uart::char_time() const
{
    const SerialFrame f = frame();
    return f.baud == 0 ? 0 : cycles_to_ps(f.bits(), f.baud);
}

// With IBRO, CLKDIV 63 gives 117028 baud, 1.6 % high, which matches a 115200 terminal; CLKDIV 62
// gives 118916, 3.2 % high, which does not. A stopped baud clock yields -1.0 and so never matches.
bool Uart::matches_terminal() const
{
    const SerialFrame f = frame(), &t = line_.terminal;
    const double off = double(f.baud) / double(t.baud) - 1.0;
    return std::abs(off) <= 0.02 && f.data_bits == t.data_bits && f.parity == t.parity && f.stop_bits == t.stop_bits;
}

// The first character the terminal cannot take as sent: say how the line runs.
void Uart::check_rate()
{
    const SerialFrame f = frame();
    static const char *const sources[] = {"the peripheral clock", "an external clock", "IBRO", "ERTCO (doubled)"};
    char text[320];
    snprintf(text, sizeof text,
             "%s runs its line at %llu baud, %u%c%u (%s / CLKDIV %u), its terminal at %llu baud, %u%c%u (within 2 %%): "
             "each side gets what its receiver samples of the other's characters",
             name().c_str(), (unsigned long long)f.baud, f.data_bits, f.parity ? (f.odd ? 'O' : 'E') : 'N', f.stop_bits,
             sources[regs_.get(Reg::Ctrl, kBclkSrc)], regs_[Reg::Clkdiv], (unsigned long long)line_.terminal.baud,
             line_.terminal.data_bits, line_.terminal.parity ? (line_.terminal.odd ? 'O' : 'E') : 'N',
             line_.terminal.stop_bits);
    rate_warning_.once(text);
}

// The character's bits as the line shows them, for a trace.
void Uart::wire(bool rx, Time start, const SerialFrame &f, uint8_t c) const
{
    if (on_wire) on_wire(rx, {start, f.baud, f.levels(c), f.bits()});
}

// What a receiver has sampled by now goes on; what it is still sampling
// comes out once the line has been idle long enough, unless a character
// follows first (the next one's end takes it then).
template <typename Deliver> void Uart::drain(LineSampler &s, const SerialFrame &rx, Deliver deliver)
{
    if (rx.baud == 0) return;
    for (const LineSampler::Char &k : s.take(double(sched_.now()), rx)) deliver(k);
    events_.after(cycles_to_ps(2 * rx.bits(), rx.baud), [this, &s, rx, deliver] {
        for (const LineSampler::Char &k : s.take(double(sched_.now()), rx)) deliver(k);
    });
}

uint32_t Uart::status() const
{
    return kTxBusy.of(shifting_) | kRxEm.of(rx_.empty()) | kRxFull.of(rx_.size() >= kDepth) | kTxEm.of(tx_.empty()) |
           kTxFull.of(tx_.size() >= kDepth) | kRxLvl.of(uint32_t(rx_.size())) | kTxLvl.of(uint32_t(tx_.size()));
}

// The debugger sees the character at the head of the receive FIFO; it stays there.
uint32_t Uart::peek(Reg r) { return r == Reg::Fifo ? (rx_.empty() ? 0 : rx_.front()) : read(r); }

uint32_t Uart::read(Reg r)
{
    switch (r) {
    case Reg::Status: return status();
    case Reg::Txpeek: return tx_.empty() ? 0 : tx_.front();
    case Reg::Fifo: {
        if (rx_.empty()) return 0;
        const uint8_t c = rx_.front();
        rx_.pop_front();
        schedule_rx();
        return c;
    }
    default: return regs_[r];
    }
}

void Uart::write(Reg r, uint32_t value)
{
    switch (r) {
    case Reg::Ctrl: write_ctrl(value); return;
    case Reg::Fifo:
        if (tx_.size() < kDepth) tx_.push_back(uint8_t(value));
        start_tx();
        return;
    default: regs_.store(r, value); return;
    }
}

void Uart::write_ctrl(uint32_t value)
{
    const uint32_t old = regs_.store(Reg::Ctrl, value);
    regs_.put(Reg::Ctrl, kBclkRdy, 0); // ready only while enabled, as below
    if (value & kTxFlush.mask()) tx_.clear();
    if (value & kRxFlush.mask()) rx_.clear();
    if (regs_.get(Reg::Ctrl, kBclkEn)) {
        if (kBclkRdy.get(old))
            regs_.put(Reg::Ctrl, kBclkRdy, 1);
        else
            events_.after(clocks_.pclk.period_time(2), [this] {
                if (regs_.get(Reg::Ctrl, kBclkEn)) regs_.put(Reg::Ctrl, kBclkRdy, 1);
                start_tx();
                schedule_rx();
            });
    }
}

void Uart::start_tx()
{
    if (shifting_ || tx_.empty()) return;
    const Time t = char_time();
    if (t == 0) return; // waits for the baud clock
    shifting_ = true;
    const SerialFrame f = frame();
    const uint8_t c = tx_.front();
    tx_reaches_ = !terminal_ || line_.tx.check("the terminal sees an idle line");
    const bool sampled = tx_reaches_ && terminal_ && !matches_terminal();
    if (tx_reaches_) wire(false, sched_.now(), f, c);
    if (sampled) to_term_.send(double(sched_.now()), 1e12 / double(f.baud), f.levels(c), f.bits());
    events_.after(t + jitter_.upto(t / f.bits()), [this, sampled] {
        shifting_ = false;
        if (tx_.empty()) return; // flushed meanwhile
        const uint8_t c = tx_.front();
        tx_.pop_front();
        tx_log_.push_back(char(c));
        if (sampled) {
            check_rate();
            // A character the terminal's receiver flags, Linux reads as NUL.
            drain(to_term_, line_.terminal, [this](const LineSampler::Char &k) {
                if (on_tx) on_tx(k.error ? 0 : k.value);
            });
        } else if (tx_reaches_ && on_tx) {
            on_tx(c);
        }
        start_tx();
    });
}

void Uart::type(const std::string &bytes)
{
    wire_in_.insert(wire_in_.end(), bytes.begin(), bytes.end());
    schedule_rx();
}

// The terminal sends its characters in its own frame; when the UART's
// differs, the UART's receiver samples them. The model keeps no receive
// error flags: a character the receiver flags enters the FIFO as 0.
void Uart::schedule_rx()
{
    if (rx_scheduled_ || wire_in_.empty() || rx_.size() >= kDepth) return;
    if (char_time() == 0) return; // the receiver has no baud clock yet
    const bool sampled = terminal_ && !matches_terminal();
    const SerialFrame f = sampled ? line_.terminal : frame();
    const bool reaches = !terminal_ || line_.rx.check("what the terminal sends is lost");
    rx_scheduled_ = true;
    wire(true, sched_.now(), f, wire_in_.front());
    if (sampled) {
        check_rate();
        if (reaches) from_term_.send(double(sched_.now()), 1e12 / double(f.baud), f.levels(wire_in_.front()), f.bits());
        wire_in_.pop_front();
    }
    events_.after(cycles_to_ps(f.bits(), f.baud), [this, sampled, reaches] {
        rx_scheduled_ = false;
        if (sampled) {
            drain(from_term_, frame(), [this](const LineSampler::Char &k) {
                if (rx_.size() < kDepth) rx_.push_back(k.error ? 0 : k.value);
            });
        } else if (!wire_in_.empty() && rx_.size() < kDepth) {
            if (reaches) rx_.push_back(wire_in_.front());
            wire_in_.pop_front();
        }
        schedule_rx();
    });
}

} // namespace sim
