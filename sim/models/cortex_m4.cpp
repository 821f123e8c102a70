/*
 * Models the Cortex-M4's NVIC, SCB and SysTick, and the controller that offers the core its next
 * exception. Interrupt lines and register writes meet in the NVIC's enable, pending and level
 * words. SysTick keeps no running count: it derives VAL from the cycle counter and schedules an
 * event for the next wrap, which sets COUNTFLAG and, with TICKINT, the SCB's systick_pending.
 * CoreInterrupts puts that flag ahead of the NVIC's interrupts; acknowledge then takes the number
 * next_exception gave and clears its pending state. Usage and bus faults go another way: Scb
 * records them and returns the vector to take.
 */
#include "sim/models/cortex_m4.h"

#include <optional>

#include "sim/engine/fault.h"

namespace sim {

// ---- NVIC ----------------------------------------------------------------

namespace {
// Eight words each: one bit per interrupt.
enum class NvicBank { Iser, Icer, Ispr, Icpr };
constexpr uint32_t kBankSize = 0x80, kBankWords = 8;
// The order must match NvicBank, because nvic_bank turns an index here straight into the
// enumerator.
constexpr std::array<RegDef, 4> kNvicBanks{{
    {"ISER", 0x000, 0, 0xFFFFFFFF, 0, RegAccess::ReadWrite, {}, kBankWords},
    {"ICER", 0x080, 0, 0xFFFFFFFF, 0, RegAccess::ReadWrite, {}, kBankWords},
    {"ISPR", 0x100, 0, 0xFFFFFFFF, 0, RegAccess::ReadWrite, {}, kBankWords},
    {"ICPR", 0x180, 0, 0xFFFFFFFF, 0, RegAccess::ReadWrite, {}, kBankWords},
}};

// Splits an offset into bank and word: 0x104 is word 1 of bank 0x104 / 0x80 = 2, ISPR. Offset 0x20
// would be word 8 and is refused, as are unaligned offsets. *word is written even on failure, so
// test the result before using it as an index.
std::optional<NvicBank> nvic_bank(uint32_t off, uint32_t *word)
{
    *word = (off % kBankSize) / 4;
    if (*word >= kBankWords || off % 4) return std::nullopt;
    for (size_t i = 0; i < kNvicBanks.size(); i++)
        if (off / kBankSize == kNvicBanks[i].offset / kBankSize) return NvicBank(i);
    return std::nullopt;
}
} // namespace

const char *Nvic::reg_name(uint32_t addr) const
{
    uint32_t word;
    const auto bank = nvic_bank(addr - base(), &word);
    return bank ? kNvicBanks[size_t(*bank)].name : nullptr;
}

std::vector<RegisterSet> Nvic::register_sets() const { return {{kNvicBanks}}; }
bool Nvic::has_register(uint32_t addr, bool) const
{
    uint32_t word;
    return nvic_bank(addr - base(), &word).has_value();
}

uint32_t Nvic::read32(uint32_t addr)
{
    uint32_t word;
    const auto bank = nvic_bank(addr - base(), &word);
    if (!bank) unknown(addr, "read");
    switch (*bank) {
    case NvicBank::Iser:
    case NvicBank::Icer: return enable_[word];
    case NvicBank::Ispr:
    // A line held high reads as pending even after its latch was cleared.
    case NvicBank::Icpr: return pending_[word] | level_[word];
    }
    unknown(addr, "read");
}

void Nvic::write32(uint32_t addr, uint32_t value)
{
    uint32_t word;
    const auto bank = nvic_bank(addr - base(), &word);
    if (!bank) unknown(addr, "write");
    switch (*bank) {
    case NvicBank::Iser: enable_[word] |= value; break;
    case NvicBank::Icer: enable_[word] &= ~value; break;
    case NvicBank::Ispr: pending_[word] |= value; break;
    case NvicBank::Icpr: pending_[word] &= ~value; break;
    }
    update(int(word));
}

void Nvic::set_level(int irq, bool level)
{
    const uint32_t bit = 1u << (irq % 32);
    if (level) {
        level_[irq / 32] |= bit;
        pending_[irq / 32] |= bit;
    } else {
        // Only the level drops here. The latch set by the rising line stays, so a short pulse is
        // still taken later.
        level_[irq / 32] &= ~bit;
    }
    update(irq / 32);
}

// The lines keep their levels: they belong to the blocks that drive them.
void Nvic::reset()
{
    enable_ = {};
    // Lines still high at reset become pending again at once, but with all enables clear none can
    // be ready, which is why ready_ is 0.
    pending_ = level_;
    ready_ = 0;
}

void Nvic::set_pending(int irq)
{
    pending_[irq / 32] |= 1u << (irq % 32);
    update(irq / 32);
}

void Nvic::clear_pending(int irq)
{
    // Clears the latch only; if the line is still high, first_ready keeps reporting the interrupt.
    pending_[irq / 32] &= ~(1u << (irq % 32));
    update(irq / 32);
}

// The lowest number wins; no priorities are consulted. Bits 5 and 9 ready in word 1 give 32 + 5 =
// 37. The zero test must come first, since __builtin_ctz(0) is undefined.
int Nvic::first_ready() const
{
    for (int w = 0; w < 8; w++) {
        const uint32_t ready = enable_[w] & (pending_[w] | level_[w]);
        if (ready) return w * 32 + __builtin_ctz(ready);
    }
    return -1;
}

// ---- SCB -----------------------------------------------------------------

namespace {
constexpr std::array<RegDef, 12> kScbRegs{{
    {"CPUID", 0x00, 0x410FC241, 0}, // Cortex-M4 r0p1
    {"ICSR", 0x04, 0, 0},
    {"VTOR", 0x08, 0x10000000},
    {"AIRCR", 0x0C, 0, 0x700},
    {"SCR", 0x10, 0, 0x16},
    {"CCR", 0x14, 0x200, 0x31B}, // STKALIGN set out of reset
    {"SHCSR", 0x24, 0, 0x00070000},
    {"CFSR", 0x28, 0, 0, 0x030FBFBF},
    {"HFSR", 0x2C, 0, 0, 0xC0000002},
    {"MMFAR", 0x34, 0},
    {"BFAR", 0x38, 0},
    {"CPACR", 0x88, 0, 0x00F00000},
}};
} // namespace

Scb::Scb(const Cpu &cpu) : cpu_(cpu), regs_(kScbRegs) {}

bool Scb::has_register(uint32_t addr, bool write) const
{
    const auto r = regs_.at(addr - base());
    return r && !(write && (*r == Reg::Cpuid || *r == Reg::Icsr));
}

uint32_t Scb::read32(uint32_t addr)
{
    const auto r = regs_.at(addr - base());
    if (!r) unknown(addr, "read");
    // ICSR is computed from the core at the moment of the read, not taken from the stored
    // registers.
    if (*r == Reg::Icsr) return cpu_.active_vector();
    return regs_[*r];
}

void Scb::write32(uint32_t addr, uint32_t value)
{
    const auto r = regs_.at(addr - base());
    if (!r || *r == Reg::Cpuid || *r == Reg::Icsr) unknown(addr, "write");
    // 120 vectors of 4 bytes take 480 bytes, and the next power of two is 512, so the low 9 bits
    // must be zero.
    if (*r == Reg::Vtor && (value & 0x1FF))
        fault("SCB: VTOR = 0x%08X is not aligned on 512 bytes as 120 vectors need", value);
    regs_.store(*r, value);
    // Called after the store, so that the listener finds the new CCR value.
    if (*r == Reg::Ccr && on_ccr) on_ccr();
}

void Scb::reset()
{
    regs_.reset();
    systick_pending = false;
    if (on_ccr) on_ccr();
}

// Returns the exception to take: 6 (UsageFault) if enabled in SHCSR, else 3 (HardFault) with
// FORCED set in HFSR. Status bits are ORed in, so earlier causes stay visible.
unsigned Scb::usage_fault(uint32_t cfsr_bits)
{
    regs_[Reg::Cfsr] |= cfsr_bits;
    if (regs_.get(Reg::Shcsr, kUsgFaultEna)) return 6;
    regs_[Reg::Hfsr] |= kForced;
    return 3;
}

unsigned Scb::bus_fault(bool data, uint32_t addr)
{
    // Only a data access has an address to report; a failed instruction fetch leaves BFAR as it
    // was.
    regs_[Reg::Cfsr] |= data ? kPreciseErr | kBfarValid : kIBusErr;
    if (data) regs_[Reg::Bfar] = addr;
    if (regs_.get(Reg::Shcsr, kBusFaultEna)) return 5;
    regs_[Reg::Hfsr] |= kForced;
    return 3;
}

// ---- SysTick -------------------------------------------------------------

namespace {
constexpr Field kEnable = bit(0), kTickInt = bit(1), kClkSource = bit(2), kCountFlag = bit(16); // CTRL
constexpr Field kReload{0, 24}, kCurrent{0, 24};
constexpr FieldDef kStCtrlFields[] = {
    {"ENABLE", kEnable}, {"TICKINT", kTickInt}, {"CLKSOURCE", kClkSource}, {"COUNTFLAG", kCountFlag}};
constexpr FieldDef kLoadFields[] = {{"RELOAD", kReload}};
constexpr FieldDef kValFields[] = {{"CURRENT", kCurrent}};
// COUNTFLAG is the counter's own (a read clears it); any write of VAL
// clears the counter.
constexpr std::array<RegDef, 4> kSysTickRegs{{
    {"CTRL", 0x10, 0, kEnable.mask() | kTickInt.mask() | kClkSource.mask(), 0, RegAccess::ReadWrite, kStCtrlFields},
    {"LOAD", 0x14, 0, kReload.mask(), 0, RegAccess::ReadWrite, kLoadFields},
    {"VAL", 0x18, 0, 0, 0, RegAccess::ReadWrite, kValFields},
    {"CALIB", 0x1C, 0, 0, 0, RegAccess::ReadOnly},
}};
const RegisterFile<SysTickReg> kSysTickMap(kSysTickRegs);
} // namespace

SysTick::SysTick(Scheduler &sched, Clock &core, CycleCounter &cycles, Scb &scb)
    : RegisterBlock("SysTick", kSysTickMap), sched_(sched), cycles_(cycles), scb_(scb), regs_(kSysTickRegs)
{
    // The core clock changed: the next wrap happens at another time.
    core.on_change([this] { schedule_wrap(); });
}

// VAL moves with the cycle counter without any event, so it alone cannot be called steady.
bool SysTick::steady(uint32_t addr) const { return kSysTickMap.at(addr - base()) != Reg::Val; }

void SysTick::reset()
{
    events_.cancel_all();
    wrap_event_ = 0;
    regs_.reset();
    val_at_start_ = 0;
    start_cycle_ = cycles_.cycles();
    countflag_ = false;
}

// With LOAD = 9 and a start value of 3, the count is 0 after 3 cycles, 9 after 4 and 0 again after
// 13: past = 13 - 3 - 1 = 9, and the period is 10.
uint32_t SysTick::current_val() const
{
    if (!running()) return val_at_start_;
    const uint64_t elapsed = cycles_.cycles() - start_cycle_;
    if (elapsed <= val_at_start_) return uint32_t(val_at_start_ - elapsed);
    const uint64_t period = uint64_t(load()) + 1;
    const uint64_t past = elapsed - val_at_start_ - 1; // cycles since the first reload
    return uint32_t(load() - past % period);
}

void SysTick::restart(uint32_t val)
{
    val_at_start_ = val;
    start_cycle_ = cycles_.cycles();
    // Must come last: schedule_wrap works from the start value and cycle set above.
    schedule_wrap();
}

// COUNTFLAG is set when the counter reaches 0 (it reloads on the next clock);
// an event at each such moment keeps CTRL steady in between.
void SysTick::schedule_wrap()
{
    // Drop the old event first, so that repeated calls never leave two wraps outstanding.
    events_.cancel(wrap_event_);
    wrap_event_ = 0;
    if (!running()) return;
    const uint32_t v = current_val();
    // Cycles until the counter reaches 0 (a wrap happens when it reloads
    // from 0; COUNTFLAG is set as it reaches 0).
    const uint64_t to_zero = v == 0 ? uint64_t(load()) + 1 : v;
    // When this fires the count is 0, so the rescheduled event lies a full LOAD + 1 cycles ahead.
    wrap_event_ = events_.at(cycles_.time_at_cycle(cycles_.cycles() + to_zero), [this] {
        wrap_event_ = 0;
        countflag_ = true;
        if (regs_.get(SysTickReg::Ctrl, kTickInt)) scb_.systick_pending = true;
        schedule_wrap();
    });
}

// Reads CTRL without clearing COUNTFLAG; the other registers have no read side effect, so read()
// serves them.
uint32_t SysTick::peek(Reg r) { return r == Reg::Ctrl ? regs_[r] | kCountFlag.of(countflag_) : read(r); }

uint32_t SysTick::read(Reg r)
{
    switch (r) {
    case Reg::Ctrl: {
        const uint32_t v = regs_[r] | kCountFlag.of(countflag_);
        countflag_ = false;
        return v;
    }
    case Reg::Val: return current_val();
    default: return regs_[r];
    }
}

void SysTick::write(Reg r, uint32_t value)
{
    switch (r) {
    case Reg::Ctrl: {
        // Taken before the store, because current_val depends on running(): after a stop it would
        // return the old start value, and after a start it would count the stopped time as
        // elapsed.
        const uint32_t v = current_val();
        const bool was = running();
        regs_.store(r, value);
        if (!regs_.get(r, kClkSource) && running())
            fault("SysTick: only the core clock source (CLKSOURCE = 1) is modelled");
        if (was != running())
            restart(v);
        else
            schedule_wrap();
        return;
    }
    case Reg::Val:
        // Any write clears the counter and COUNTFLAG.
        countflag_ = false;
        restart(0);
        return;
    default: regs_.store(r, value); return;
    }
}

// ---- the core's interrupt controller --------------------------------------

int CoreInterrupts::next_exception() const
{
    // SysTick goes before any NVIC interrupt. IRQ 5 becomes exception 16 + 5 = 21; -1 means
    // nothing is waiting.
    if (scb_.systick_pending) return 15;
    const int irq = nvic_.next_ready();
    return irq < 0 ? -1 : 16 + irq;
}

void CoreInterrupts::acknowledge(unsigned n)
{
    // n must be 15 or at least 16, since anything but 15 is turned into an NVIC index by
    // subtracting 16.
    if (n == 15)
        scb_.systick_pending = false;
    else
        nvic_.clear_pending(int(n) - 16);
}

} // namespace sim
