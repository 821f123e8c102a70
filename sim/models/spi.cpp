#include "sim/models/spi.h"

#include "sim/machine/board.h"

namespace sim {

namespace {
constexpr uint32_t kEn = 1u << 0, kMstMode = 1u << 1, kStart = 1u << 5, kSsCtrl = 1u << 8;
constexpr uint32_t kThreeWire = 1u << 15, kDataWidth = 3u << 12;
constexpr uint32_t kTxFlush = 1u << 7, kRxFlush = 1u << 23, kTxLvl = 0x3Fu << 8, kRxLvl = 0x3Fu << 24;
constexpr uint32_t kTxFifoEn = 1u << 6;
constexpr uint32_t kMstDone = 1u << 11, kTxOv = 1u << 12;
} // namespace

Spi::Spi(Board &b, int index) : board_(b), index_(index), base_(kBases[index]) { reset(); }

std::string Spi::name() const { return index_ == 0 ? "SPI1" : "SPI0"; }

void Spi::reset()
{
    if (event_) board_.scheduler().cancel(event_);
    event_ = 0;
    if (selected_) select(0);
    ctrl0_ = ctrl1_ = ctrl2_ = sstime_ = clkctrl_ = dma_ = intfl_ = inten_ = wken_ = wkfl_ = 0;
    tx_.clear();
    active_ = shifting_ = false;
    remaining_ = 0;
}

uint64_t Spi::input_hz() const
{
    if (index_ == 0) return board_.core_hz() / 4; // half the peripheral clock
    // SPI0: half the oscillator selected for the system clock, before its divider.
    switch ((board_.gcr().clkctrl() >> 9) & 7) {
    case 0: return 60000000 / 2;
    case 3: return 30000 / 2;
    case 4: return 100000000 / 2;
    case 5: return 7372800 / 2;
    case 6: return 32768 / 2;
    case 7: return 75000000 / 2;
    default: return 0;
    }
}

uint64_t Spi::sck_hz() const
{
    const uint64_t lo = clkctrl_ & 0xFF, hi = (clkctrl_ >> 8) & 0xFF, div = (clkctrl_ >> 16) & 0xF;
    if (lo + hi == 0) return 0;
    return input_hz() / ((lo + hi) << div);
}

unsigned Spi::char_bits() const
{
    const unsigned n = (ctrl2_ >> 8) & 0xF;
    return n == 0 ? 16 : n;
}

uint32_t Spi::read32(uint32_t addr)
{
    switch (addr - base_) {
    case 0x04: return ctrl0_;
    case 0x08: return ctrl1_;
    case 0x0C: return ctrl2_;
    case 0x10: return sstime_;
    case 0x14: return clkctrl_;
    case 0x1C: return dma_ | (uint32_t(tx_.size()) << 8);
    case 0x20: return intfl_;
    case 0x24: return inten_;
    case 0x28: return wkfl_;
    case 0x2C: return wken_;
    case 0x30: return active_ ? 1u : 0u;
    }
    unknown(addr, "read");
}

void Spi::write32(uint32_t addr, uint32_t value)
{
    switch (addr - base_) {
    case 0x04: {
        const uint32_t old = ctrl0_;
        ctrl0_ = value;
        if (active_) {
            ctrl0_ |= kStart; // reads 1 until the transaction is over
            if (!(value & kEn)) {
                // Disabling the port ends the transaction where it stands.
                if (event_) board_.scheduler().cancel(event_);
                event_ = 0;
                active_ = shifting_ = false;
                ctrl0_ &= ~kStart;
                select(0);
            }
            return;
        }
        if ((value & kStart) && !(old & kStart)) {
            if ((value & (kEn | kMstMode)) != (kEn | kMstMode))
                fault("%s: START with the port %s", name().c_str(), (value & kEn) ? "not in master mode" : "disabled");
            start();
        }
        return;
    }
    case 0x08: ctrl1_ = value; return;
    case 0x0C: ctrl2_ = value; return;
    case 0x10: sstime_ = value; return;
    case 0x14: clkctrl_ = value & 0x000FFFFF; return;
    case 0x1C:
        if (value & kTxFlush) tx_.clear();
        dma_ = value & ~(kTxFlush | kRxFlush | kTxLvl | kRxLvl);
        return;
    case 0x20: intfl_ &= ~value; return;
    case 0x24: inten_ = value; return;
    case 0x28: wkfl_ &= ~value; return;
    case 0x2C: wken_ = value; return;
    }
    unknown(addr, "write");
}

void Spi::write16(uint32_t addr, uint16_t value)
{
    if (addr - base_ != 0x00 && addr - base_ != 0x02) unknown(addr, "16-bit write");
    if (!(dma_ & kTxFifoEn)) fault("%s: character 0x%03X written while the transmit FIFO is disabled", name().c_str(), value);
    if (tx_.size() >= kFifoDepth) {
        intfl_ |= kTxOv; // dropped, as the FIFO does
        return;
    }
    tx_.push_back(value);
    if (active_) shift();
}

void Spi::select(unsigned mask)
{
    for (unsigned line = 0; line < kSelectLines; line++) {
        const bool was = selected_ >> line & 1, now = mask >> line & 1;
        if (was != now && slaves_[line]) slaves_[line]->spi_select(now);
    }
    selected_ = mask;
}

void Spi::start()
{
    remaining_ = ctrl1_ & 0xFFFF;
    if (remaining_ == 0) fault("%s: transaction of 0 characters (TX_NUM_CHAR 0) is not modelled", name().c_str());
    if (ctrl2_ & (kThreeWire | kDataWidth)) fault("%s: only the standard 4-wire width is modelled (ctrl2 0x%08X)", name().c_str(), ctrl2_);
    if (sck_hz() == 0) fault("%s: transaction with no serial clock (clkctrl 0x%08X)", name().c_str(), clkctrl_);

    const unsigned mask = (ctrl0_ >> 16) & 0xF;
    if (mask == 0) fault("%s: transaction with no slave-select line active: its characters reach no one", name().c_str());
    for (unsigned line = 0; line < kSelectLines; line++)
        if ((mask >> line & 1) && !slaves_[line])
            fault("%s: transaction on slave select %u, where nothing is attached", name().c_str(), line);

    select(mask);
    active_ = true;
    current_ = {mask, {}, board_.now(), 0};
    shift();
}

// Put what the FIFO holds (up to the characters still due) on the wire; an
// empty FIFO holds the clock until the next character is written.
void Spi::shift()
{
    if (shifting_ || !active_) return;
    const unsigned n = unsigned(std::min<size_t>(tx_.size(), remaining_));
    if (n == 0) return;
    shifting_ = true;
    const uint64_t lo = clkctrl_ & 0xFF, hi = (clkctrl_ >> 8) & 0xFF, div = (clkctrl_ >> 16) & 0xF;
    const uint64_t input_clocks = uint64_t(n) * char_bits() * ((lo + hi) << div);
    event_ = board_.scheduler().after(cycles_to_ps(input_clocks, input_hz()), [this, n] {
        event_ = 0;
        shifting_ = false;
        const unsigned bits = char_bits();
        const uint16_t mask = uint16_t((1u << bits) - 1);
        for (unsigned i = 0; i < n && !tx_.empty(); i++) {
            const uint16_t c = tx_.front() & mask;
            tx_.pop_front();
            if (recording_) current_.chars.push_back(c);
            for (unsigned line = 0; line < kSelectLines; line++)
                if ((selected_ >> line & 1) && slaves_[line]) slaves_[line]->spi_char(c, bits);
        }
        remaining_ -= n;
        if (remaining_ == 0) finish();
        else shift();
    });
}

void Spi::finish()
{
    active_ = false;
    ctrl0_ &= ~kStart;
    intfl_ |= kMstDone;
    current_.end = board_.now();
    transaction_count_++;
    if (recording_) recorded_.push_back(std::move(current_));
    current_ = {};
    if (!(ctrl0_ & kSsCtrl)) select(0);
}

} // namespace sim
