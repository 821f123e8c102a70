/*
 * Simulates a timer of two halves by working out counts from virtual time instead of ticking. CNT
 * holds the count as it was at a half's since; count() adds the ticks elapsed, and sync() writes
 * the result back and moves since forward. A running half has at most one end event, placed by
 * schedule_end() where the count meets CMP, and one_shot_end() then stops the half and raises its
 * flag. Register writes call sync() before they change a setting, because ticks already counted
 * must go by the old clock and divider.
 */
#include "sim/models/tmr.h"

namespace sim {

namespace {
using Reg = TmrReg;

// Half A's fields; half B's are the same 16 bits up (in_half).
constexpr Field kMode{0, 4}, kClkDiv{4, 4}, kRst = bit(13), kClkEn = bit(14), kEn = bit(15); // CTRL0
constexpr Field kClkSel{0, 2}, kRunning = bit(2), kClkRdy = bit(3), kIe = bit(8);            // CTRL1
constexpr Field kCascade = bit(31);                                                          // CTRL1
constexpr Field kIrq = bit(0), kWrDone = bit(8);                                             // INTFL
constexpr Field in_half(Field f, int h) { return Field{f.shift + 16 * unsigned(h), f.width}; }

constexpr FieldDef kCtrl0Fields[] = {
    {"MODE_A", kMode},
    {"CLKDIV_A", kClkDiv},
    {"RST_A", kRst},
    {"CLKEN_A", kClkEn},
    {"EN_A", kEn},
    {"MODE_B", in_half(kMode, 1)},
    {"CLKDIV_B", in_half(kClkDiv, 1)},
    {"RST_B", in_half(kRst, 1)},
    {"CLKEN_B", in_half(kClkEn, 1)},
    {"EN_B", in_half(kEn, 1)},
};
constexpr FieldDef kCtrl1Fields[] = {
    {"CLKSEL_A", kClkSel},
    {"CLKEN_A", kRunning},
    {"CLKRDY_A", kClkRdy},
    {"IE_A", kIe},
    {"CLKSEL_B", in_half(kClkSel, 1)},
    {"CLKEN_B", in_half(kRunning, 1)},
    {"CLKRDY_B", in_half(kClkRdy, 1)},
    {"IE_B", in_half(kIe, 1)},
    {"CASCADE", kCascade},
};
constexpr FieldDef kIntflFields[] = {
    {"IRQ_A", kIrq}, {"WRDONE_A", kWrDone}, {"IRQ_B", in_half(kIrq, 1)}, {"WRDONE_B", in_half(kWrDone, 1)}};
constexpr uint32_t both(Field f) { return f.mask() | in_half(f, 1).mask(); }
// CTRL1's running and clock-ready bits are the timer's own (read-only).
constexpr uint32_t kStatus = both(kRunning) | both(kClkRdy);

constexpr std::array<RegDef, 5> kTmrRegs{{
    {"CNT", 0x00},
    {"CMP", 0x04},
    {"INTFL", 0x0C, 0, 0, 0xFFFFFFFF, RegAccess::ReadWrite, kIntflFields},
    {"CTRL0", 0x10, 0, 0xFFFFFFFF, 0, RegAccess::ReadWrite, kCtrl0Fields},
    {"CTRL1", 0x18, 0, ~kStatus, 0, RegAccess::ReadWrite, kCtrl1Fields},
}};
const RegisterFile<Reg> kTmrMap(kTmrRegs);
constexpr uint64_t kSyncCycles = 4; // enables and count writes crossing into the timer's clock
constexpr uint64_t kPsPerS = 1000000000000ull;
} // namespace

Tmr::Tmr(int index, Scheduler &sched, const Clock &pclk, Sources sources, IrqLine irq)
    : RegisterBlock("TMR" + std::to_string(index), kTmrMap), sched_(sched), pclk_(pclk), sources_(sources), irq_(irq),
      regs_(kTmrRegs)
{
    reset();
}

Time Tmr::sync_time() const { return pclk_.period_time(kSyncCycles / 2); }

// The line is a level over both halves, so a change to an IRQ flag or an IE bit has to be followed
// by a call here.
void Tmr::update_irq()
{
    bool on = false;
    for (int h = 0; h < 2; h++) on |= regs_.get(Reg::Intfl, in_half(kIrq, h)) && regs_.get(Reg::Ctrl1, in_half(kIe, h));
    irq_.set(on);
}

void Tmr::reset()
{
    events_.cancel_all();
    half_[0] = half_[1] = Half{};
    regs_.reset();
    update_irq();
}

bool Tmr::cascade() const { return regs_.get(Reg::Ctrl1, kCascade); }

// CNT alone moves with virtual time; the other registers change only at a write, an event or a
// reset.
bool Tmr::steady(uint32_t addr) const { return kTmrMap.at(addr - base()) != Reg::Cnt; }

// Input clock of half h before its divider.
uint64_t Tmr::source_hz(int h) const
{
    const uint32_t sel = regs_.get(Reg::Ctrl1, in_half(kClkSel, h));
    if (!sources_[sel]) unknown(address(Reg::Ctrl1), "counting from CLKSEL input 3");
    return sources_[sel]->hz();
}

// Virtual time of n counts of half h, rounded up; kNever if beyond any run.
Time Tmr::ticks_time(int h, uint64_t n) const
{
    // A 32-bit count times 10^12 does not fit 64 bits, hence the wider type. Rounding up matters
    // to the end event: one undivided count at 3 MHz takes 333333.3 ps, and after 333334 ps
    // ticks_since() gives 1, where 333333 would still give 0.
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
    // The mask lets the distance wrap: with a 16-bit mask, CNT 0xFFF0 and CMP 0x0010 are 0x20
    // counts apart. Equal values give 0x10000, and the 1 is added in 64 bits so that a 32-bit mask
    // does not wrap to 0.
    const uint32_t d = (field(regs_[Reg::Cmp], h) - field(regs_[Reg::Cnt], h)) & mask(h);
    return d ? d : uint64_t(mask(h)) + 1;
}

uint32_t Tmr::count(int h) const
{
    const uint32_t last = field(regs_[Reg::Cnt], h);
    if (!half_[h].running) return last;
    const uint64_t n = ticks_since(h);
    // Holds the count at CMP if it is read when the time is up but the end event has not run yet.
    return n >= ticks_to_cmp(h) ? field(regs_[Reg::Cmp], h) : uint32_t((last + n) & mask(h));
}

// Bring the running halves' counts in CNT up to now, keeping the part of a
// count already under way.
void Tmr::sync()
{
    for (int h = 0; h < 2; h++) {
        Half &half = half_[h];
        if (!half.running) continue;
        const uint64_t n = ticks_since(h);
        // Has to be settled before set_count(), which changes the CNT that ticks_to_cmp() measures
        // from.
        const bool at_cmp = n >= ticks_to_cmp(h);
        set_count(h, count(h));
        half.since = at_cmp ? sched_.now() : half.since + ticks_time(h, n);
    }
}

void Tmr::schedule_end(int h)
{
    Half &half = half_[h];
    // Also serves to cancel: stop() clears running first, so the old event goes and none replaces
    // it.
    if (half.end) events_.cancel(half.end);
    half.end = 0;
    if (!half.running) return;
    const Time t = ticks_time(h, ticks_to_cmp(h));
    if (t == kNever || half.since + t < half.since) return; // never, within any run
    half.end = events_.at(std::max(half.since + t, sched_.now()), [this, h] {
        half_[h].end = 0;
        one_shot_end(h);
    });
}

void Tmr::start(int h)
{
    Half &half = half_[h];
    // CLKEN and EN take effect through separate events, and either may come last. The one that
    // finds both conditions met starts the half; a call that comes too early, or finds it running,
    // does nothing.
    if (half.running || !half.clock_ready || !regs_.get(Reg::Ctrl0, in_half(kEn, h))) return;
    half.running = true;
    half.since = sched_.now();
    schedule_end(h);
}

// Callers must have called sync() before: once running is false, count() returns CNT as it stands.
void Tmr::stop(int h)
{
    Half &half = half_[h];
    if (!half.running) return;
    half.running = false;
    schedule_end(h);
}

void Tmr::one_shot_end(int h)
{
    sync();
    // CNT stays at CMP after the end, so setting EN again without a new CNT or CMP runs a whole
    // turn.
    set_count(h, field(regs_[Reg::Cmp], h));
    stop(h);
    regs_.put(Reg::Ctrl0, in_half(kEn, h), 0);
    regs_.put(Reg::Intfl, in_half(kIrq, h), 1);
    update_irq();
}

// The stored register does not hold the status bits, so they are added from half_: half A ready
// and running adds 0xC.
uint32_t Tmr::ctrl1() const
{
    uint32_t v = regs_[Reg::Ctrl1];
    for (int h = 0; h < 2; h++)
        v |= in_half(kClkRdy, h).of(half_[h].clock_ready) | in_half(kRunning, h).of(half_[h].running);
    return v;
}

uint32_t Tmr::read(Reg r)
{
    switch (r) {
    case Reg::Cnt: return cascade() ? count(0) : count(0) | count(1) << 16;
    case Reg::Ctrl1: return ctrl1();
    default: return regs_[r];
    }
}

void Tmr::write_ctrl0(uint32_t value)
{
    const uint32_t addr = address(Reg::Ctrl0);
    if (value & both(kRst)) unknown(addr, "write of RST_A/RST_B");
    const uint32_t old = regs_.store(Reg::Ctrl0, value);
    for (int h = 0; h < 2; h++) {
        const Field clken = in_half(kClkEn, h), en = in_half(kEn, h);
        if (!clken.get(value)) {
            half_[h].clock_ready = false;
            stop(h);
        } else if (!clken.get(old)) {
            events_.after(sync_time(), [this, h, clken] {
                // Clearing CLKEN does not withdraw this event, so the bit is read again here.
                if (!regs_.get(Reg::Ctrl0, clken)) return;
                half_[h].clock_ready = true;
                start(h);
            });
        }

        if (!en.get(value)) {
            stop(h);
            // A half left disabled skips the checks below, so its MODE may hold any value until EN
            // is set.
            continue;
        }
        if (!used(h)) unknown(addr, "write of EN_B with CASCADE set");
        if (in_half(kMode, h).get(value) != 0) unknown(addr, "counting in a mode other than one-shot");
        if (!en.get(old))
            events_.after(sync_time(), [this, h, en] {
                if (regs_.get(Reg::Ctrl0, en)) start(h); // not stopped or reset meanwhile
            });
    }
}

void Tmr::write(Reg r, uint32_t value)
{
    // Counting so far went by the old settings.
    sync();
    switch (r) {
    case Reg::Cnt:
        regs_[Reg::Cnt] = value;
        regs_[Reg::Intfl] &= ~both(kWrDone);
        events_.after(sync_time(), [this] { regs_[Reg::Intfl] |= both(kWrDone); });
        break;
    case Reg::Cmp: regs_.store(r, value); break;
    case Reg::Intfl:
        regs_.store(r, value);
        update_irq();
        // The flags have no part in when a half ends, so its end event stands.
        return;
    case Reg::Ctrl0: write_ctrl0(value); break;
    case Reg::Ctrl1:
        regs_.store(r, value);
        update_irq();
        if (cascade() && regs_.get(Reg::Ctrl0, in_half(kEn, 1))) unknown(address(r), "write of CASCADE with EN_B set");
        break;
    }
    // A new count, compare value or clock setting can move the end of either half, so both events
    // are placed again.
    for (int h = 0; h < 2; h++) schedule_end(h);
}

} // namespace sim
