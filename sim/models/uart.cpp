#include "sim/models/uart.h"

#include "sim/engine/fault.h"

namespace sim {

namespace {
constexpr uint32_t kBclkEn = 1u << 15, kBclkRdy = 1u << 19;
constexpr uint32_t kTxFlush = 1u << 8, kRxFlush = 1u << 9, kParityEn = 1u << 4, kStop = 1u << 12;
constexpr uint32_t kParityOdd = 1u << 5, kParityOfZeros = 1u << 6;
constexpr Field kCharSize{10, 2}, kBclkSrc{16, 2};
constexpr size_t kDepth = 8;

constexpr std::array<RegDef, 12> kUartRegs{{
    {"CTRL", 0x00}, {"STATUS", 0x04}, {"INT_EN", 0x08}, {"INT_FL", 0x0C}, {"CLKDIV", 0x10}, {"OSR", 0x14},
    {"TXPEEK", 0x18}, {"PNR", 0x1C}, {"FIFO", 0x20}, {"DMA", 0x30}, {"WKEN", 0x34}, {"WKFL", 0x38},
}};
const RegisterFile<Uart::Reg> kUartMap(kUartRegs);
} // namespace

Uart::Uart(int index, Scheduler &sched, Clocks clocks) : index_(index), sched_(sched), clocks_(clocks) {}

const char *Uart::reg_name(uint32_t addr) const { return kUartMap.name_at(addr - base()); }

void Uart::reset()
{
    ctrl_ = int_en_ = int_fl_ = clkdiv_ = osr_ = pnr_ = dma_ = wken_ = wkfl_ = 0;
    tx_.clear();
    rx_.clear();
}

uint64_t Uart::baud() const
{
    if (!(ctrl_ & kBclkRdy) || clkdiv_ == 0) return 0;
    uint64_t clk;
    switch (kBclkSrc.get(ctrl_)) {
    case 0: clk = clocks_.pclk.hz(); break;
    case 2: clk = clocks_.ibro.hz(); break;
    case 3: clk = 2 * clocks_.ertco.hz(); break;
    default: fault("%s: baud clock source 1 (external) has no clock on this board", name().c_str());
    }
    return clk / clkdiv_;
}

Time Uart::char_time() const
{
    const uint64_t b = baud();
    if (b == 0) return 0;
    const unsigned bits = 1 + (5 + kCharSize.get(ctrl_)) + ((ctrl_ & kParityEn) ? 1 : 0) + ((ctrl_ & kStop) ? 2 : 1);
    return cycles_to_ps(bits, b);
}

// The character's bits as the line shows them, for a trace.
void Uart::wire(bool rx, uint8_t c) const
{
    if (!on_wire) return;
    const unsigned data = 5 + kCharSize.get(ctrl_);
    const uint32_t bits = c & ((1u << data) - 1);
    uint32_t levels = bits << 1; // the start bit is 0
    unsigned n = 1 + data;
    if (ctrl_ & kParityEn) {
        // The parity bit makes the count of ones (or of zeros), itself
        // included, even (or odd).
        const bool odd_mode = ctrl_ & kParityOdd;
        const unsigned ones = unsigned(__builtin_popcount(bits));
        const bool bit = (ctrl_ & kParityOfZeros) ? !(((data - ones) & 1) ^ odd_mode) : ((ones & 1) ^ odd_mode);
        levels |= uint32_t(bit) << n++;
    }
    for (unsigned stop = (ctrl_ & kStop) ? 2 : 1; stop > 0; stop--) levels |= 1u << n++;
    on_wire(rx, {sched_.now(), baud(), levels, n});
}

uint32_t Uart::status() const
{
    uint32_t s = 0;
    if (shifting_) s |= 1u << 0;
    if (rx_.empty()) s |= 1u << 4;
    if (rx_.size() >= kDepth) s |= 1u << 5;
    if (tx_.empty()) s |= 1u << 6;
    if (tx_.size() >= kDepth) s |= 1u << 7;
    s |= uint32_t(rx_.size()) << 8;
    s |= uint32_t(tx_.size()) << 12;
    return s;
}

uint32_t Uart::read32(uint32_t addr)
{
    const auto r = kUartMap.at(addr - base());
    if (!r) unknown(addr, "read");
    switch (*r) {
    case Reg::Ctrl: return ctrl_;
    case Reg::Status: return status();
    case Reg::IntEn: return int_en_;
    case Reg::IntFl: return int_fl_;
    case Reg::Clkdiv: return clkdiv_;
    case Reg::Osr: return osr_;
    case Reg::Txpeek: return tx_.empty() ? 0 : tx_.front();
    case Reg::Pnr: return pnr_;
    case Reg::Fifo: {
        if (rx_.empty()) return 0;
        const uint8_t c = rx_.front();
        rx_.pop_front();
        schedule_rx();
        return c;
    }
    case Reg::Dma: return dma_;
    case Reg::Wken: return wken_;
    case Reg::Wkfl: return wkfl_;
    }
    unknown(addr, "read");
}

void Uart::write32(uint32_t addr, uint32_t value)
{
    const auto r = kUartMap.at(addr - base());
    if (!r) unknown(addr, "write");
    switch (*r) {
    case Reg::Ctrl: write_ctrl(value); return;
    case Reg::IntEn: int_en_ = value; return;
    case Reg::IntFl: int_fl_ &= ~value; return;
    case Reg::Clkdiv: clkdiv_ = value & 0xFFFFF; return;
    case Reg::Osr: osr_ = value & 7; return;
    case Reg::Pnr: pnr_ = value; return;
    case Reg::Fifo:
        if (tx_.size() < kDepth) tx_.push_back(uint8_t(value));
        start_tx();
        return;
    case Reg::Dma: dma_ = value; return;
    case Reg::Wken: wken_ = value; return;
    case Reg::Wkfl: wkfl_ &= ~value; return;
    case Reg::Status:
    case Reg::Txpeek: break;
    }
    unknown(addr, "write");
}

void Uart::write_ctrl(uint32_t value)
{
    const uint32_t old = ctrl_;
    ctrl_ = value & ~kBclkRdy & ~(kTxFlush | kRxFlush); // flush bits act and clear
    if (value & kTxFlush) tx_.clear();
    if (value & kRxFlush) rx_.clear();
    if (ctrl_ & kBclkEn) {
        if (old & kBclkRdy) ctrl_ |= kBclkRdy;
        else sched_.after(clocks_.pclk.period_time(2), [this] {
            if (ctrl_ & kBclkEn) ctrl_ |= kBclkRdy;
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
    wire(false, tx_.front());
    sched_.after(t, [this] {
        shifting_ = false;
        if (tx_.empty()) return; // flushed meanwhile
        const uint8_t c = tx_.front();
        tx_.pop_front();
        tx_log_.push_back(char(c));
        if (on_tx) on_tx(c);
        start_tx();
    });
}

void Uart::type(const std::string &bytes)
{
    wire_in_.insert(wire_in_.end(), bytes.begin(), bytes.end());
    schedule_rx();
}

void Uart::schedule_rx()
{
    if (rx_scheduled_ || wire_in_.empty() || rx_.size() >= kDepth) return;
    const Time t = char_time();
    if (t == 0) return; // the receiver has no baud clock yet
    rx_scheduled_ = true;
    wire(true, wire_in_.front());
    sched_.after(t, [this] {
        rx_scheduled_ = false;
        if (!wire_in_.empty() && rx_.size() < kDepth) {
            rx_.push_back(wire_in_.front());
            wire_in_.pop_front();
        }
        schedule_rx();
    });
}

} // namespace sim
