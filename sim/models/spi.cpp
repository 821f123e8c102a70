/*
 * Sends characters from a 32-entry ring to the attached parts, one run at a time. A START written
 * to CTRL0 leads to start(), which checks the settings, works out which parts the pins reach and
 * asserts the select lines. shift() then times a run of whatever is queued; the event at its end
 * hands the characters over and either calls finish() or shifts again. Length, width and clock
 * must be set before START, while characters may be queued before or after it, once the transmit
 * FIFO is enabled.
 */
#include "sim/models/spi.h"

#include "sim/engine/fault.h"

namespace sim {

namespace {
constexpr uint32_t kEn = 1u << 0, kMstMode = 1u << 1, kStart = 1u << 5, kSsCtrl = 1u << 8;
constexpr uint32_t kThreeWire = 1u << 15, kDataWidth = 3u << 12;
constexpr uint32_t kTxFlush = 1u << 7, kRxFlush = 1u << 23, kTxLvl = 0x3Fu << 8, kRxLvl = 0x3Fu << 24;
constexpr uint32_t kTxFifoEn = 1u << 6;
constexpr uint32_t kMstDone = 1u << 11, kTxOv = 1u << 12;
constexpr Field kSsActive{16, 4}, kNumBits{8, 4}, kTxNumChar{0, 16};
constexpr Field kClkLo{0, 8}, kClkHi{8, 8}, kClkScale{16, 4};

// The rows are in the order of Spi::Reg, which read32() also uses to index its own table; a new
// register needs its place in all three.
constexpr std::array<RegDef, 13> kSpiRegs{{
    {"FIFO", 0x00}, {"FIFO_HI", 0x02}, {"CTRL0", 0x04}, {"CTRL1", 0x08}, {"CTRL2", 0x0C}, {"SSTIME", 0x10},
    {"CLKCTRL", 0x14}, {"DMA", 0x1C}, {"INTFL", 0x20}, {"INTEN", 0x24}, {"WKFL", 0x28}, {"WKEN", 0x2C},
    {"STAT", 0x30},
}};
const RegisterFile<Spi::Reg> kSpiMap(kSpiRegs);
} // namespace

Spi::Spi(int number, Scheduler &sched, const Clock &input, Pins pins)
    : number_(number), sched_(sched), input_(input), pins_(std::move(pins))
{
    reset();
}

std::string Spi::name() const { return "SPI" + std::to_string(number_); }

const char *Spi::reg_name(uint32_t addr) const { return kSpiMap.name_at(addr - base()); }

void Spi::reset()
{
    if (event_) sched_.cancel(event_);
    event_ = 0;
    // Parts that still see their line asserted are told of its release. Attachments, recorded
    // transactions and the transaction count outlive a reset.
    if (selected_) select(0);
    ctrl0_ = ctrl1_ = ctrl2_ = sstime_ = clkctrl_ = dma_ = intfl_ = inten_ = wken_ = wkfl_ = 0;
    tx_head_ = tx_count_ = 0;
    active_ = shifting_ = false;
    remaining_ = 0;
}

unsigned Spi::char_bits() const
{
    const unsigned n = kNumBits.get(ctrl2_);
    // The field has 4 bits and cannot hold 16, so 0 stands for it.
    return n == 0 ? 16 : n;
}

uint64_t Spi::input_hz() const { return input_.hz(); }

// Input clocks of one serial clock period (0: the clock cannot run).
uint64_t Spi::sck_period_clocks() const
{
    // LO 2, HI 2 and scale 1 give (2 + 2) << 1 = 8 input clocks per bit, so a 50 MHz input makes
    // 6.25 MHz.
    return uint64_t(kClkLo.get(clkctrl_) + kClkHi.get(clkctrl_)) << kClkScale.get(clkctrl_);
}

uint64_t Spi::sck_hz() const
{
    const uint64_t period = sck_period_clocks();
    return period ? input_hz() / period : 0;
}

uint32_t Spi::read32(uint32_t addr)
{
    // Registers that read as they are stored, by a table: the driver's
    // reads alternate between a few of them.
    static constexpr std::array<uint32_t Spi::*, 13> kStored = {
        nullptr,        nullptr,     &Spi::ctrl0_, &Spi::ctrl1_, &Spi::ctrl2_, &Spi::sstime_, &Spi::clkctrl_,
        nullptr /*DMA*/, &Spi::intfl_, &Spi::inten_, &Spi::wkfl_,  &Spi::wken_,  nullptr /*STAT*/};
    const auto r = kSpiMap.at(addr - base());
    if (!r) unknown(addr, "read");
    // A null entry means the value is computed below or the register cannot be read.
    if (uint32_t Spi::*stored = kStored[size_t(*r)]) return this->*stored;
    // The level sits in bits 8-13, which write32() keeps out of dma_, so the OR cannot mix with
    // stale bits.
    if (*r == Reg::Dma) return dma_ | (uint32_t(tx_count_) << 8);
    if (*r == Reg::Stat) return active_ ? 1u : 0u;
    unknown(addr, "read");
}

void Spi::write32(uint32_t addr, uint32_t value)
{
    const auto r = kSpiMap.at(addr - base());
    if (!r) unknown(addr, "write");
    switch (*r) {
    case Reg::Ctrl0: {
        const uint32_t old = ctrl0_;
        ctrl0_ = value;
        if (active_) {
            ctrl0_ |= kStart; // reads 1 until the transaction is over
            if (!(value & kEn)) {
                // Disabling the port ends the transaction where it stands.
                if (event_) sched_.cancel(event_);
                event_ = 0;
                // An aborted transaction raises no MST_DONE and is neither counted nor recorded.
                // The characters of the interrupted run are still in the FIFO, as they are removed
                // when a run ends.
                active_ = shifting_ = false;
                ctrl0_ &= ~kStart;
                select(0);
            }
            return;
        }
        // START must go from 0 to 1; finish() clears the stored bit so that the next write can
        // start again.
        if ((value & kStart) && !(old & kStart)) {
            if ((value & (kEn | kMstMode)) != (kEn | kMstMode))
                fault("%s: START with the port %s", name().c_str(), (value & kEn) ? "not in master mode" : "disabled");
            start();
        }
        return;
    }
    case Reg::Ctrl1: ctrl1_ = value; return;
    case Reg::Ctrl2: ctrl2_ = value; return;
    case Reg::Sstime: sstime_ = value; return;
    case Reg::Clkctrl: clkctrl_ = value & 0x000FFFFF; return;
    case Reg::Dma:
        // This can happen during a run, which is why the event in shift() checks tx_count_ as it
        // takes characters out.
        if (value & kTxFlush) tx_head_ = tx_count_ = 0;
        dma_ = value & ~(kTxFlush | kRxFlush | kTxLvl | kRxLvl);
        return;
    case Reg::Intfl: intfl_ &= ~value; return;
    case Reg::Inten: inten_ = value; return;
    case Reg::Wkfl: wkfl_ &= ~value; return;
    case Reg::Wken: wken_ = value; return;
    case Reg::Fifo:
    case Reg::FifoHi:
    case Reg::Stat: break;
    }
    unknown(addr, "write");
}

void Spi::write16(uint32_t addr, uint16_t value)
{
    const auto r = kSpiMap.at(addr - base());
    // Both halves of the data register feed the same FIFO. An address that matches no register
    // differs from both and is refused too.
    if (r != Reg::Fifo && r != Reg::FifoHi) unknown(addr, "16-bit write");
    if (!(dma_ & kTxFifoEn)) fault("%s: character 0x%03X written while the transmit FIFO is disabled", name().c_str(), value);
    if (tx_count_ >= kFifoDepth) {
        intfl_ |= kTxOv; // dropped, as the FIFO does
        return;
    }
    tx_[(tx_head_ + tx_count_++) % kFifoDepth] = value;
    // Restarts a transaction whose clock was held for lack of characters. If a run is on the wire,
    // shift() returns at once and the character waits for the next run.
    if (active_) shift();
}

void Spi::select(unsigned mask)
{
    // reach_ must already be set for this transaction, since it decides which parts see the lines.
    const unsigned seen = mask & reach_;
    for (unsigned line = 0; line < kSelectLines; line++) {
        const bool was = seen_ >> line & 1, now = seen >> line & 1;
        // Parts hear of changes only, so a line kept asserted from the previous transaction brings
        // no second spi_select(true).
        if (was != now && slaves_[line]) slaves_[line]->spi_select(now);
    }
    selected_ = mask;
    seen_ = seen;
    if (on_select) on_select(seen);
}

void Spi::start()
{
    remaining_ = kTxNumChar.get(ctrl1_);
    if (remaining_ == 0) fault("%s: transaction of 0 characters (TX_NUM_CHAR 0) is not modelled", name().c_str());
    if (ctrl2_ & (kThreeWire | kDataWidth)) fault("%s: only the standard 4-wire width is modelled (ctrl2 0x%08X)", name().c_str(), ctrl2_);
    if (sck_hz() == 0) fault("%s: transaction with no serial clock (clkctrl 0x%08X)", name().c_str(), clkctrl_);

    const unsigned mask = kSsActive.get(ctrl0_);
    if (mask == 0) fault("%s: transaction with no slave-select line active: its characters reach no one", name().c_str());
    for (unsigned line = 0; line < kSelectLines; line++)
        if ((mask >> line & 1) && !slaves_[line])
            fault("%s: transaction on slave select %u, where nothing is attached", name().c_str(), line);

    // The parts the transaction reaches through the pins (each pin checked, to warn of each).
    const char *const lost = "the part on the select line gets nothing";
    // Both results are stored first, so that a failing clock pin does not stop the data pin from
    // being checked.
    const bool sck = pins_.sck.check(lost), mosi = pins_.mosi.check(lost);
    reach_ = 0;
    for (unsigned line = 0; line < kSelectLines; line++)
        if ((mask >> line & 1) && pins_.ss[line].check(lost) && sck && mosi) reach_ |= 1u << line;
    select(mask);
    active_ = true;
    current_ = {mask, {}, sched_.now(), 0};
    // With an empty FIFO this does nothing, and the first write16() sets the transaction going.
    shift();
}

// Put what the FIFO holds (up to the characters still due) on the wire; an
// empty FIFO holds the clock until the next character is written.
void Spi::shift()
{
    if (shifting_ || !active_) return;
    // Characters beyond the transaction's length stay queued for the next one.
    const unsigned n = std::min(tx_count_, remaining_);
    if (n == 0) return;
    shifting_ = true;
    if (on_wire && seen_) {
        const unsigned scale = kClkScale.get(clkctrl_);
        WireRun run{sched_.now(), input_hz(), uint64_t(kClkLo.get(clkctrl_)) << scale,
                    uint64_t(kClkHi.get(clkctrl_)) << scale, ctrl2_, char_bits(), {}};
        const uint16_t mask = uint16_t((1u << run.bits) - 1);
        // The characters are only copied here; they fill the FIFO and count in its level until the
        // run ends.
        for (unsigned i = 0; i < n; i++) run.chars.push_back(tx_at(i) & mask);
        on_wire(run);
    }
    // Three characters of 9 bits at 8 clocks per bit take 216 input clocks, plus any jitter.
    const uint64_t input_clocks = uint64_t(n) * char_bits() * sck_period_clocks() + jitter_.upto(sck_period_clocks());
    event_ = sched_.after(cycles_to_ps(input_clocks, input_hz()), [this, n] {
        event_ = 0;
        shifting_ = false;
        const unsigned bits = char_bits();
        const uint16_t mask = uint16_t((1u << bits) - 1);
        // A flush during the run may have left fewer than n characters, or none.
        for (unsigned i = 0; i < n && tx_count_; i++) {
            const uint16_t c = tx_at(0) & mask;
            tx_head_ = (tx_head_ + 1) % kFifoDepth;
            tx_count_--;
            if (recording_) current_.chars.push_back(c);
            for (unsigned lines = seen_; lines; lines &= lines - 1)
                if (SpiSlave *slave = slaves_[unsigned(__builtin_ctz(lines))]) slave->spi_char(c, bits);
        }
        // The whole run counts as sent, including characters flushed meanwhile.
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
    current_.end = sched_.now();
    transaction_count_++;
    if (recording_) recorded_.push_back(std::move(current_));
    current_ = {};
    // With SS_CTRL set the lines stay asserted until a later start selects others, or the port is
    // reset.
    if (!(ctrl0_ & kSsCtrl)) select(0);
}

} // namespace sim
