#include "sim/models/uart.h"

#include "sim/machine/board.h"

namespace sim {

namespace {
constexpr uint32_t kBclkEn = 1u << 15, kBclkRdy = 1u << 19;
constexpr size_t kDepth = 8;
} // namespace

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
    switch ((ctrl_ >> 16) & 3) {
    case 0: clk = board_.core_hz() / 2; break;
    case 2: clk = 7372800; break;
    case 3: clk = 65536; break;
    default: fault("%s: baud clock source 1 (external) has no clock on this board", name().c_str());
    }
    return clk / clkdiv_;
}

Time Uart::char_time() const
{
    const uint64_t b = baud();
    if (b == 0) return 0;
    const unsigned bits = 1 + (5 + ((ctrl_ >> 10) & 3)) + ((ctrl_ & (1u << 4)) ? 1 : 0) + ((ctrl_ & (1u << 12)) ? 2 : 1);
    return cycles_to_ps(bits, b);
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
    switch (addr - base_) {
    case 0x00: return ctrl_;
    case 0x04: return status();
    case 0x08: return int_en_;
    case 0x0C: return int_fl_;
    case 0x10: return clkdiv_;
    case 0x14: return osr_;
    case 0x18: return tx_.empty() ? 0 : tx_.front();
    case 0x1C: return pnr_;
    case 0x20: {
        if (rx_.empty()) return 0;
        const uint8_t c = rx_.front();
        rx_.pop_front();
        schedule_rx();
        return c;
    }
    case 0x30: return dma_;
    case 0x34: return wken_;
    case 0x38: return wkfl_;
    }
    unknown(addr, "read");
}

void Uart::write32(uint32_t addr, uint32_t value)
{
    switch (addr - base_) {
    case 0x00: {
        const uint32_t old = ctrl_;
        ctrl_ = value & ~kBclkRdy & ~(3u << 8); // flush bits act and clear
        if (value & (1u << 8)) tx_.clear();
        if (value & (1u << 9)) rx_.clear();
        if (ctrl_ & kBclkEn) {
            if (old & kBclkRdy) ctrl_ |= kBclkRdy;
            else board_.scheduler().after(board_.cycles_to_time(4), [this] {
                if (ctrl_ & kBclkEn) ctrl_ |= kBclkRdy;
                start_tx();
                schedule_rx();
            });
        }
        return;
    }
    case 0x08: int_en_ = value; return;
    case 0x0C: int_fl_ &= ~value; return;
    case 0x10: clkdiv_ = value & 0xFFFFF; return;
    case 0x14: osr_ = value & 7; return;
    case 0x1C: pnr_ = value; return;
    case 0x20:
        if (tx_.size() < kDepth) tx_.push_back(uint8_t(value));
        start_tx();
        return;
    case 0x30: dma_ = value; return;
    case 0x34: wken_ = value; return;
    case 0x38: wkfl_ &= ~value; return;
    }
    unknown(addr, "write");
}

void Uart::start_tx()
{
    if (shifting_ || tx_.empty()) return;
    const Time t = char_time();
    if (t == 0) return; // waits for the baud clock
    shifting_ = true;
    board_.scheduler().after(t, [this] {
        shifting_ = false;
        if (tx_.empty()) return; // flushed meanwhile
        const uint8_t c = tx_.front();
        tx_.pop_front();
        tx_log_.push_back(char(c));
        board_.console_out(index_, c);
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
    board_.scheduler().after(t, [this] {
        rx_scheduled_ = false;
        if (!wire_in_.empty() && rx_.size() < kDepth) {
            rx_.push_back(wire_in_.front());
            wire_in_.pop_front();
        }
        schedule_rx();
    });
}

} // namespace sim
