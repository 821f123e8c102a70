/*
 * Simulates the sending side of a serial port in runs of characters, not bit by bit. A CTRL0 write
 * with START leads to start(), which checks the set-up, asserts the select lines and calls
 * shift(). That schedules one event for as many characters as the FIFO can give; the event hands
 * them to the attached parts, then calls shift() again or finish(). If the FIFO runs dry the
 * transaction stays active with no event due, and the next write16() gets it moving.
 */
#include "sim/models/spi.h"

#include "sim/engine/fault.h"

namespace sim {

namespace {
using Reg = SpiReg;

constexpr Field kEn = bit(0), kMstMode = bit(1), kStart = bit(5), kSsCtrl = bit(8), kSsActive{16, 4};   // CTRL0
constexpr Field kTxNumChar{0, 16}, kRxNumChar{16, 16};                                                  // CTRL1
constexpr Field kNumBits{8, 4}, kDataWidth{12, 2}, kThreeWire = bit(15);                                // CTRL2
constexpr Field kClkLo{0, 8}, kClkHi{8, 8}, kClkScale{16, 4};                                           // CLKCTRL
constexpr Field kTxFifoEn = bit(6), kTxFlush = bit(7), kTxLvl{8, 6}, kRxFlush = bit(23), kRxLvl{24, 6}; // DMA
constexpr Field kMstDone = bit(11), kTxOv = bit(12);                                                    // INTFL
constexpr Field kBusy = bit(0);                                                                         // STAT

constexpr FieldDef kCtrl0Fields[] = {
    {"EN", kEn}, {"MST_MODE", kMstMode}, {"START", kStart}, {"SS_CTRL", kSsCtrl}, {"SS_ACTIVE", kSsActive}};
constexpr FieldDef kCtrl1Fields[] = {{"TX_NUM_CHAR", kTxNumChar}, {"RX_NUM_CHAR", kRxNumChar}};
constexpr FieldDef kCtrl2Fields[] = {{"NUMBITS", kNumBits}, {"DATA_WIDTH", kDataWidth}, {"THREE_WIRE", kThreeWire}};
constexpr FieldDef kClkctrlFields[] = {{"LO", kClkLo}, {"HI", kClkHi}, {"CLKDIV", kClkScale}};
constexpr FieldDef kDmaFields[] = {
    {"TX_FIFO_EN", kTxFifoEn}, {"TX_FLUSH", kTxFlush}, {"TX_LVL", kTxLvl}, {"RX_FLUSH", kRxFlush}, {"RX_LVL", kRxLvl}};
constexpr FieldDef kIntflFields[] = {{"MST_DONE", kMstDone}, {"TX_OV", kTxOv}};
constexpr FieldDef kStatFields[] = {{"BUSY", kBusy}};

// The FIFO takes 16-bit characters (write16); DMA's flush bits act and read
// 0, its levels are the FIFOs'.
constexpr std::array<RegDef, 13> kSpiRegs{{
    {"FIFO", 0x00, 0, 0, 0, RegAccess::WriteOnly},
    {"FIFO_HI", 0x02, 0, 0, 0, RegAccess::WriteOnly},
    {"CTRL0", 0x04, 0, 0xFFFFFFFF, 0, RegAccess::ReadWrite, kCtrl0Fields},
    {"CTRL1", 0x08, 0, 0xFFFFFFFF, 0, RegAccess::ReadWrite, kCtrl1Fields},
    {"CTRL2", 0x0C, 0, 0xFFFFFFFF, 0, RegAccess::ReadWrite, kCtrl2Fields},
    {"SSTIME", 0x10},
    {"CLKCTRL", 0x14, 0, 0x000FFFFF, 0, RegAccess::ReadWrite, kClkctrlFields},
    {"DMA", 0x1C, 0, ~(kTxFlush.mask() | kRxFlush.mask() | kTxLvl.mask() | kRxLvl.mask()), 0, RegAccess::ReadWrite,
     kDmaFields},
    {"INTFL", 0x20, 0, 0, 0xFFFFFFFF, RegAccess::ReadWrite, kIntflFields},
    {"INTEN", 0x24},
    {"WKFL", 0x28, 0, 0, 0xFFFFFFFF},
    {"WKEN", 0x2C},
    {"STAT", 0x30, 0, 0, 0, RegAccess::ReadOnly, kStatFields},
}};
const RegisterFile<Reg> kSpiMap(kSpiRegs);
} // namespace

Spi::Spi(int number, Scheduler &sched, const Clock &input, Pins pins)
    : RegisterBlock("SPI" + std::to_string(number), kSpiMap), sched_(sched), input_(input), regs_(kSpiRegs), pins_(pins)
{
    reset();
}

void Spi::reset()
{
    events_.cancel_all();
    event_ = 0;
    // The parts have to see their select lines fall, so this goes through select() instead of just
    // clearing the masks.
    if (selected_) select(0);
    regs_.reset();
    tx_head_ = tx_count_ = 0;
    active_ = shifting_ = false;
    remaining_ = 0;
}

unsigned Spi::char_bits() const
{
    const unsigned n = regs_.get(Reg::Ctrl2, kNumBits);
    // Four bits cannot hold 16, so 0 stands for it.
    return n == 0 ? 16 : n;
}

uint64_t Spi::input_hz() const { return input_.hz(); }

// Input clocks of one serial clock period (0: the clock cannot run).
uint64_t Spi::sck_period_clocks() const
{
    const uint32_t c = regs_[Reg::Clkctrl];
    // LO 2 and HI 3 with CLKDIV 1 give (2 + 3) << 1 = 10 input clocks.
    return uint64_t(kClkLo.get(c) + kClkHi.get(c)) << kClkScale.get(c);
}

uint64_t Spi::sck_hz() const
{
    const uint64_t period = sck_period_clocks();
    return period ? input_hz() / period : 0;
}

uint32_t Spi::read(Reg r)
{
    switch (r) {
    // The level includes the characters now on the wire, since they leave the ring only when their
    // run ends.
    case Reg::Dma: return regs_[r] | kTxLvl.of(tx_count_);
    case Reg::Stat: return kBusy.of(active_);
    default: return regs_[r];
    }
}

void Spi::write(Reg r, uint32_t value)
{
    switch (r) {
    case Reg::Ctrl0: {
        const uint32_t old = regs_.store(r, value);
        if (active_) {
            regs_.put(r, kStart, 1); // reads 1 until the transaction is over
            if (!kEn.get(value)) {
                // Disabling the port ends the transaction where it stands.
                if (event_) events_.cancel(event_);
                event_ = 0;
                // This path does not go through finish(): MST_DONE stays as it was and the
                // transaction is neither counted nor recorded. The characters of the run cut short
                // are still in the FIFO and go out with the next START unless flushed.
                active_ = shifting_ = false;
                regs_.put(r, kStart, 0);
                select(0);
            }
            return;
        }
        if (kStart.get(value) && !kStart.get(old)) {
            if (!kEn.get(value) || !kMstMode.get(value))
                fault("%s: START with the port %s", name().c_str(), kEn.get(value) ? "not in master mode" : "disabled");
            start();
        }
        return;
    }
    case Reg::Dma:
        if (kTxFlush.get(value)) tx_head_ = tx_count_ = 0;
        regs_.store(r, value);
        return;
    case Reg::Fifo:
    case Reg::FifoHi: unknown(address(r), "32-bit write"); // characters are written 16 bits at a time
    default: regs_.store(r, value); return;
    }
}

void Spi::write16(uint32_t addr, uint16_t value)
{
    const auto r = kSpiMap.at(addr - base());
    if (r != Reg::Fifo && r != Reg::FifoHi) unknown(addr, "16-bit write");
    if (!regs_.get(Reg::Dma, kTxFifoEn))
        fault("%s: character 0x%03X written while the transmit FIFO is disabled", name().c_str(), value);
    if (tx_count_ >= kFifoDepth) {
        regs_.put(Reg::Intfl, kTxOv, 1); // dropped, as the FIFO does
        return;
    }
    // The slot after the last character, round the ring: head 30 with 3 held gives 33 % 32 = 1.
    // The value is kept as written and cut to NUMBITS when it is sent.
    tx_[(tx_head_ + tx_count_++) % kFifoDepth] = value;
    // Wakes a transaction that ran dry. If a run is on the wire, shift() returns at once and the
    // run's event picks the character up.
    if (active_) shift();
}

void Spi::select(unsigned mask)
{
    // Parts on lines the transaction cannot reach stay deselected: mask 0x3 with reach_ 0x1 gives
    // 0x1.
    const unsigned seen = mask & reach_;
    for (unsigned line = 0; line < kSelectLines; line++) {
        const bool was = seen_ >> line & 1, now = seen >> line & 1;
        // A part is told only of a change, so a line kept asserted by SS_CTRL brings no second
        // select when the next transaction uses it.
        if (was != now && slaves_[line]) slaves_[line]->spi_select(now);
    }
    selected_ = mask;
    seen_ = seen;
    if (on_select) on_select(seen);
}

// Refuses a set-up that is not modelled before any line moves. An empty FIFO is allowed: the
// transaction then waits, selected and busy, for write16().
void Spi::start()
{
    remaining_ = regs_.get(Reg::Ctrl1, kTxNumChar);
    if (remaining_ == 0) fault("%s: transaction of 0 characters (TX_NUM_CHAR 0) is not modelled", name().c_str());
    if (regs_.get(Reg::Ctrl2, kThreeWire) || regs_.get(Reg::Ctrl2, kDataWidth))
        fault("%s: only the standard 4-wire width is modelled (ctrl2 0x%08X)", name().c_str(), regs_[Reg::Ctrl2]);
    if (sck_hz() == 0)
        fault("%s: transaction with no serial clock (clkctrl 0x%08X)", name().c_str(), regs_[Reg::Clkctrl]);

    const unsigned mask = regs_.get(Reg::Ctrl0, kSsActive);
    if (mask == 0)
        fault("%s: transaction with no slave-select line active: its characters reach no one", name().c_str());
    for (unsigned line = 0; line < kSelectLines; line++)
        if ((mask >> line & 1) && !slaves_[line])
            fault("%s: transaction on slave select %u, where nothing is attached", name().c_str(), line);

    // The parts the transaction reaches through the pins (each pin checked, to warn of each).
    const char *const lost = "the part on the select line gets nothing";
    const bool sck = pins_.sck.check(lost), mosi = pins_.mosi.check(lost);
    reach_ = 0;
    // The select pin is checked first so that its warning comes even when SCK or MOSI is lost,
    // which would cut the && short.
    for (unsigned line = 0; line < kSelectLines; line++)
        if ((mask >> line & 1) && pins_.ss[line].check(lost) && sck && mosi) reach_ |= 1u << line;
    // reach_ must be set before this call, which masks with it; seen_ and active_ must be set
    // before shift(), which reads both.
    select(mask);
    active_ = true;
    current_ = {mask, {}, sched_.now(), 0};
    shift();
}

// Put what the FIFO holds (up to the characters still due) on the wire; an
// empty FIFO holds the clock until the next character is written.
void Spi::shift()
{
    // One run at a time: its characters stay in the ring until it ends, so a second run begun now
    // would send them again.
    if (shifting_ || !active_) return;
    const unsigned n = std::min(tx_count_, remaining_);
    if (n == 0) return;
    shifting_ = true;
    if (on_wire && seen_) {
        const uint32_t c = regs_[Reg::Clkctrl];
        const unsigned scale = kClkScale.get(c);
        WireRun run{sched_.now(),
                    input_hz(),
                    uint64_t(kClkLo.get(c)) << scale,
                    uint64_t(kClkHi.get(c)) << scale,
                    regs_[Reg::Ctrl2],
                    char_bits(),
                    {}};
        const uint16_t mask = uint16_t((1u << run.bits) - 1);
        for (unsigned i = 0; i < n; i++) run.chars.push_back(tx_at(i) & mask);
        on_wire(run);
    }
    // Four 8-bit characters at 10 input clocks a bit take 320 clocks, plus the jitter.
    const uint64_t input_clocks = uint64_t(n) * char_bits() * sck_period_clocks() + jitter_.upto(sck_period_clocks());
    event_ = events_.after(cycles_to_ps(input_clocks, input_hz()), [this, n] {
        event_ = 0;
        shifting_ = false;
        const unsigned bits = char_bits();
        const uint16_t mask = uint16_t((1u << bits) - 1);
        // A DMA flush may have emptied the FIFO while the run was on the wire, so tx_count_ is
        // tested as well as n.
        for (unsigned i = 0; i < n && tx_count_; i++) {
            const uint16_t c = tx_at(0) & mask;
            tx_head_ = (tx_head_ + 1) % kFifoDepth;
            tx_count_--;
            if (recording_) current_.chars.push_back(c);
            for (unsigned lines = seen_; lines; lines &= lines - 1)
                if (SpiSlave *slave = slaves_[unsigned(__builtin_ctz(lines))]) slave->spi_char(c, bits);
        }
        // n was at most remaining_ when the run began and remaining_ does not change during a run,
        // so this cannot wrap below zero.
        remaining_ -= n;
        if (remaining_ == 0)
            finish();
        else
            shift();
    });
}

void Spi::finish()
{
    active_ = false;
    regs_.put(Reg::Ctrl0, kStart, 0);
    regs_.put(Reg::Intfl, kMstDone, 1);
    current_.end = sched_.now();
    transaction_count_++;
    if (recording_) recorded_.push_back(std::move(current_));
    current_ = {};
    // Comes last, so a part or an on_select handler called from here finds the port idle and
    // MST_DONE set.
    if (!regs_.get(Reg::Ctrl0, kSsCtrl)) select(0);
}

} // namespace sim
