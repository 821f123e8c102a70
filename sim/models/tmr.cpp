/*
 * Models a timer whose two halves count in virtual time without an event per tick. cnt_ holds each
 * half's count as of its `since` time, and count() adds the ticks that have passed. Every register
 * write first calls sync() to settle the counts under the old settings; most then reschedule the
 * event at which a half reaches its compare value. That event, one_shot_end(), stops the half,
 * clears its enable and raises its interrupt flag. Clock and count enables act after a short
 * delay, and a half starts when both are in effect.
 */
#include "sim/models/tmr.h"


namespace sim {

namespace {
// The rows must follow the order of Tmr::Reg, because source_hz() uses the enum value as an index
// here.
constexpr std::array<RegDef, 5> kTmrRegs{{{"CNT", 0x00}, {"CMP", 0x04}, {"INTFL", 0x0C}, {"CTRL0", 0x10}, {"CTRL1", 0x18}}};
const RegisterFile<Tmr::Reg> kTmrMap(kTmrRegs);
// Half A's bits; half B's are 16 above.
constexpr uint32_t kMode = 0xF, kRst = 1u << 13, kClkEn = 1u << 14, kEn = 1u << 15;      // ctrl0
constexpr uint32_t kClkSel = 3, kRunning = 1u << 2, kClkRdy = 1u << 3, kIe = 1u << 8; // ctrl1
constexpr uint32_t kCascade = 1u << 31;
// Multiplying by 0x10001 copies the bits into both halves: 0xC becomes 0x000C000C.
constexpr uint32_t kStatus = (kRunning | kClkRdy) * 0x10001u;                          // read-only in ctrl1
constexpr uint32_t kIrq = 1u << 0, kWrDone = 1u << 8;                                  // intfl
constexpr uint64_t kSyncCycles = 4; // enables and count writes crossing into the timer's clock
constexpr uint64_t kPsPerS = 1000000000000ull;
} // namespace

Tmr::Tmr(int index, Scheduler &sched, const Clock &pclk, Sources sources, IrqLine irq)
    : index_(index), sched_(sched), pclk_(pclk), sources_(sources), irq_(irq)
{
    reset();
}

const char *Tmr::reg_name(uint32_t addr) const { return kTmrMap.name_at(addr - base()); }

Time Tmr::sync_time() const { return pclk_.period_time(kSyncCycles / 2); }

void Tmr::update_irq()
{
    const uint32_t raised = intfl_ & (kIrq | kIrq << 16);
    // The shift brings enable bits 8 and 24 down to bits 0 and 16, where the flags are.
    const uint32_t enabled = (ctrl1_ >> 8) & (kIrq | kIrq << 16); // IE_A, IE_B
    irq_.set(raised & enabled);
}

void Tmr::reset()
{
    // The event ids are lost when the halves are cleared, so the events are cancelled first.
    for (Half &h : half_)
        if (h.end) sched_.cancel(h.end);
    half_[0] = half_[1] = Half{};
    cnt_ = cmp_ = intfl_ = ctrl0_ = ctrl1_ = 0;
    update_irq();
}

bool Tmr::cascade() const { return ctrl1_ & kCascade; }

// CNT is the register worked out from the present time; the others change through writes and
// scheduled events.
bool Tmr::steady(uint32_t addr) const { return kTmrMap.at(addr - base()) != Reg::Cnt; }

// Input clock of half h before its divider.
uint64_t Tmr::source_hz(int h) const
{
    const uint32_t sel = field(ctrl1_, h) & kClkSel;
    if (!sources_[sel]) unknown(base() + kTmrRegs[size_t(Reg::Ctrl1)].offset, "counting from CLKSEL input 3");
    return sources_[sel]->hz();
}

// Virtual time of n counts of half h, rounded up; kNever if beyond any run.
Time Tmr::ticks_time(int h, uint64_t n) const
{
    // 128 bits are needed because 2^32 counts times 10^12 overflow 64. One undivided count at
    // 32768 Hz is 30517578.125 ps, rounded up to 30517579, so that ticks_since() finds the count
    // complete at that time.
    const __uint128_t t = ((__uint128_t(n) * kPsPerS << clkdiv(h)) + source_hz(h) - 1) / source_hz(h);
    return t >= kNever ? kNever : Time(t);
}

uint64_t Tmr::ticks_since(int h) const
{
    return uint64_t((__uint128_t(sched_.now() - half_[h].since) * source_hz(h)) / (__uint128_t(kPsPerS) << clkdiv(h)));
}

// Counts from the half's last count to its compare value (a whole turn if it is there).
uint64_t Tmr::ticks_to_cmp(int h) const
{
    // The mask makes the distance wrap: in 16 bits, from 0xFFF0 to 0x0010 is 0x20 counts.
    const uint32_t d = (field(cmp_, h) - field(cnt_, h)) & mask(h);
    // Widened before adding 1, since a full turn of a 32-bit half does not fit in 32 bits.
    return d ? d : uint64_t(mask(h)) + 1;
}

uint32_t Tmr::count(int h) const
{
    const uint32_t last = field(cnt_, h);
    if (!half_[h].running) return last;
    const uint64_t n = ticks_since(h);
    // The count is held at the compare value once it gets there, even if the end event has yet to
    // run.
    return n >= ticks_to_cmp(h) ? field(cmp_, h) : uint32_t((last + n) & mask(h));
}

// Bring the running halves' counts in cnt_ up to now, keeping the part of a
// count already under way.
void Tmr::sync()
{
    for (int h = 0; h < 2; h++) {
        Half &half = half_[h];
        if (!half.running) continue;
        const uint64_t n = ticks_since(h);
        // Taken before set_count(), because ticks_to_cmp() measures from the stored count.
        const bool at_cmp = n >= ticks_to_cmp(h);
        set_count(h, count(h));
        // Moving `since` by whole counts keeps the fraction; setting it to now on every write
        // would slow the timer.
        half.since = at_cmp ? sched_.now() : half.since + ticks_time(h, n);
    }
}

void Tmr::schedule_end(int h)
{
    Half &half = half_[h];
    // A half has at most one end event, so the old one goes before a new one is made; for a
    // stopped half that is all that happens.
    if (half.end) sched_.cancel(half.end);
    half.end = 0;
    if (!half.running) return;
    const Time t = ticks_time(h, ticks_to_cmp(h));
    // The second test catches a sum that wraps round.
    if (t == kNever || half.since + t < half.since) return; // never, within any run
    half.end = sched_.at(std::max(half.since + t, sched_.now()), [this, h] {
        half_[h].end = 0;
        one_shot_end(h);
    });
}

void Tmr::start(int h)
{
    Half &half = half_[h];
    // Called when either the clock or the enable takes effect; whichever comes last finds both
    // conditions met and starts the half.
    if (half.running || !half.clock_ready || !(ctrl0_ & (kEn << 16 * h))) return;
    half.running = true;
    half.since = sched_.now();
    schedule_end(h);
}

void Tmr::stop(int h)
{
    Half &half = half_[h];
    if (!half.running) return;
    // The count is not brought up to date here, so callers must have called sync() first, or the
    // ticks since then are lost.
    half.running = false;
    schedule_end(h);
}

void Tmr::one_shot_end(int h)
{
    sync();
    set_count(h, field(cmp_, h));
    stop(h);
    ctrl0_ &= ~(kEn << 16 * h);
    intfl_ |= kIrq << 16 * h;
    update_irq();
}

uint32_t Tmr::ctrl1() const
{
    // The stored word has no status bits, as write32() masks them out; they are added from the
    // state of the halves.
    uint32_t v = ctrl1_;
    for (int h = 0; h < 2; h++) {
        if (half_[h].clock_ready) v |= kClkRdy << 16 * h;
        if (half_[h].running) v |= kRunning << 16 * h;
    }
    return v;
}

uint32_t Tmr::read32(uint32_t addr)
{
    const auto r = kTmrMap.at(addr - base());
    if (!r) unknown(addr, "read");
    switch (*r) {
    // In cascade half A holds the whole 32-bit count, so nothing is merged in from half B.
    case Reg::Cnt: return cascade() ? count(0) : count(0) | count(1) << 16;
    case Reg::Cmp: return cmp_;
    case Reg::Intfl: return intfl_;
    case Reg::Ctrl0: return ctrl0_;
    case Reg::Ctrl1: return ctrl1();
    }
    unknown(addr, "read");
}

void Tmr::write_ctrl0(uint32_t addr, uint32_t value)
{
    if (value & (kRst | kRst << 16)) unknown(addr, "write of RST_A/RST_B");
    const uint32_t old = ctrl0_;
    ctrl0_ = value;
    for (int h = 0; h < 2; h++) {
        const unsigned sh = 16 * h;
        if (!(value & kClkEn << sh)) {
            // Losing the clock stops the half at once but leaves its enable bit set, so it counts
            // on from the same value when the clock returns.
            half_[h].clock_ready = false;
            stop(h);
        } else if (!(old & kClkEn << sh)) {
            sched_.after(sync_time(), [this, h, sh] {
                // The clock may have been switched off again during the delay.
                if (!(ctrl0_ & kClkEn << sh)) return;
                half_[h].clock_ready = true;
                start(h);
            });
        }

        if (!(value & kEn << sh)) {
            stop(h);
            continue;
        }
        if (!used(h)) unknown(addr, "write of EN_B with CASCADE set");
        if ((value >> sh & kMode) != 0) unknown(addr, "counting in a mode other than one-shot");
        // Only a 0 to 1 change schedules a start; writing CTRL0 again with EN set leaves a running
        // half alone.
        if (!(old & kEn << sh))
            sched_.after(sync_time(), [this, h, sh] {
                if (ctrl0_ & kEn << sh) start(h); // not stopped or reset meanwhile
            });
    }
}

void Tmr::write32(uint32_t addr, uint32_t value)
{
    // Counting so far went by the old settings.
    sync();
    const auto r = kTmrMap.at(addr - base());
    if (!r) unknown(addr, "write");
    switch (*r) {
    case Reg::Cnt:
        cnt_ = value;
        // The write-done flags of both halves fall now and rise once the new count has crossed
        // over, which software can poll for.
        intfl_ &= ~(kWrDone * 0x10001u);
        sched_.after(sync_time(), [this] { intfl_ |= kWrDone * 0x10001u; });
        break;
    case Reg::Cmp: cmp_ = value; break;
    case Reg::Intfl:
        intfl_ &= ~value;
        update_irq();
        // Clearing flags does not alter the counting, so the end events stand.
        return;
    case Reg::Ctrl0: write_ctrl0(addr, value); break;
    case Reg::Ctrl1:
        ctrl1_ = value & ~kStatus;
        update_irq();
        if (cascade() && (ctrl0_ & kEn << 16)) unknown(addr, "write of CASCADE with EN_B set");
        break;
    }
    // A new count, compare value, divider or source moves the moment of the compare, so both end
    // events are worked out afresh.
    for (int h = 0; h < 2; h++) schedule_end(h);
}

} // namespace sim
