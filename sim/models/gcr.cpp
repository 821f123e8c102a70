/*
 * Turns register writes into clock frequencies, gate flags and timed reset pulses. A CLKCTRL write
 * starts oscillators as scheduled events, and start_switch() moves the system clock once the
 * selected source is ready; until then each oscillator's ready event tries the switch again. Reset
 * and gate bits live in rst_ and pclkdis_ rather than in the register file, so that the LPGCR can
 * use the same code as bank 2. Delayed work is held in events_, which a reset cancels before it
 * restores the registers. The cache controller and the regulator at the end keep their own
 * registers.
 */
#include "sim/models/gcr.h"

#include "sim/engine/fault.h"

namespace sim {

namespace {
constexpr Field kSysclkSel{9, 3}, kSysclkDiv{6, 3};
constexpr uint32_t kEnableBits = Gcr::kErtcoEn | Gcr::kIsoEn | Gcr::kIpoEn | Gcr::kIbroEn;
// The ready bits are left out of the write mask, so firmware cannot set them itself.
constexpr uint32_t kClkctrlWritable = kSysclkSel.mask() | kSysclkDiv.mask() | kEnableBits | (1u << 21);
// pclkdiv: CNNCLKSEL 0 = peripheral clock, 1 = ISO; CNNCLKDIV 0..3 = /2 /4 /8 /16, 4 = /1.
constexpr Field kCnnClkSel = bit(17), kCnnClkDiv{14, 3};

constexpr std::array<RegDef, 8> kGcrRegs{{
    {"SYSCTRL", 0x00},
    {"RST0", 0x04},
    // Out of reset the core runs from ISO (60 MHz); INRO always runs.
    {"CLKCTRL", 0x08, Gcr::kIsoEn | Gcr::kIsoRdy | Gcr::kInroRdy | Gcr::kSysclkRdy, kClkctrlWritable},
    {"PM", 0x0C},
    {"PCLKDIV", 0x18},
    {"PCLKDIS0", 0x24, 0xFFFFFFFF},
    {"RST1", 0x44},
    {"PCLKDIS1", 0x48, 0xFFFFFFFF},
}};
constexpr std::array<RegDef, 2> kLpGcrRegs{{{"RST", 0x08}, {"PCLKDIS", 0x0C, 0xFFFFFFFF}}};
const RegisterFile<LpGcrReg> kLpGcrMap(kLpGcrRegs);

// Pairs an enable bit with the ready bit that follows it after the start-up time. INRO and EBO
// need no entry: INRO is ready from reset, and EBO has no ready bit to wait for.
struct Oscillator {
    uint32_t enable, ready;
    Time startup;
};
// Start-up times of the oscillators once enabled.
constexpr Oscillator kOscillators[] = {
    {Gcr::kIsoEn, Gcr::kIsoRdy, 20 * kPsPerUs},
    {Gcr::kIpoEn, Gcr::kIpoRdy, 30 * kPsPerUs},
    {Gcr::kIbroEn, Gcr::kIbroRdy, 10 * kPsPerUs},
    {Gcr::kErtcoEn, Gcr::kErtcoRdy, 300 * kPsPerUs},
};
} // namespace

Gcr::Gcr(Scheduler &sched) : sched_(sched), regs_(kGcrRegs)
{
    // The peripheral clock is derived from sys, so the accelerator's clock has to be worked out
    // again whenever sys changes.
    sys.on_change([this] { update_cnn_clock(); });
    reset();
}

void Gcr::reset()
{
    // Comes first, so that no oscillator, switch or reset pulse begun earlier can complete on the
    // fresh registers.
    events_.cancel_all();
    switch_event_ = 0;
    regs_.reset();
    rst_ = {};
    regs_[Reg::Clkctrl] &= ~blocked_;
    pclkdis_ = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    // The array is updated in place because clock_flag() hands out pointers into it.
    for (unsigned i = 0; i < kLines; i++) on_[i] = clock_on(i);
    const Source s = selected(regs_[Reg::Clkctrl]);
    sysosc_half.set_hz(s.clock->hz() / 2);
    sys.set_hz(s.clock->hz() >> kSysclkDiv.get(regs_[Reg::Clkctrl]));
    // Called directly because set_hz() may leave sys at the rate it had, while PCLKDIV has just
    // been reset.
    update_cnn_clock();
}

// What SYSCLK_SEL selects: the oscillator, and the ready bit it waits for
// (no clock: no source).
Gcr::Source Gcr::selected(uint32_t clkctrl)
{
    // Indexed by the 3-bit SYSCLK_SEL. Values 1 and 2 give a null clock, which a caller passing a
    // firmware value has to test for; a ready mask of 0 means there is nothing to wait for.
    const Source sources[8] = {{&iso, kIsoRdy},     {},       {}, {&inro, kInroRdy}, {&ipo, kIpoRdy}, {&ibro, kIbroRdy},
                               {&ertco, kErtcoRdy}, {&ebo, 0}};
    return sources[kSysclkSel.get(clkctrl)];
}

uint32_t Gcr::read32(uint32_t addr)
{
    const auto r = regs_.at(addr - base());
    if (!r) unknown(addr, "read");
    switch (*r) {
    case Reg::Rst0: return rst_[0];
    case Reg::Rst1: return rst_[1];
    case Reg::Pclkdis0: return pclkdis_[0];
    case Reg::Pclkdis1: return pclkdis_[1];
    default: return regs_[*r];
    }
}

void Gcr::write32(uint32_t addr, uint32_t value)
{
    const auto r = regs_.at(addr - base());
    if (!r) unknown(addr, "write");
    switch (*r) {
    case Reg::Rst0: write_rst(0, value); return;
    case Reg::Rst1: write_rst(1, value); return;
    case Reg::Pclkdis0: write_pclkdis(0, value); return;
    case Reg::Pclkdis1: write_pclkdis(1, value); return;
    case Reg::Clkctrl: write_clkctrl(value); return;
    case Reg::Pclkdiv:
        // Tested before the store, because update_cnn_clock() would treat 5 to 7 as further
        // shifts.
        if (kCnnClkDiv.get(value) > 4)
            fault("GCR: CNNCLKDIV = %u in pclkdiv (0x%08X) is no divider", kCnnClkDiv.get(value), value);
        regs_.store(*r, value);
        update_cnn_clock();
        return;
    default: regs_.store(*r, value); return;
    }
}

void Gcr::write_pclkdis(int n, uint32_t value)
{
    pclkdis_[n] = value;
    for (unsigned i = 0; i < kLines; i++) on_[i] = clock_on(i);
}

// A reset takes a few peripheral clocks; the bit reads 1 until then.
void Gcr::write_rst(int n, uint32_t value)
{
    // Only bits not already in reset start a pulse. With rst_ at 0x1, writing 0x3 starts bit 1
    // alone, and writing 0 does not end a pulse early.
    const uint32_t started = value & ~rst_[n];
    rst_[n] |= value;
    for (unsigned b = 0; b < 32; b++) {
        if (!(started >> b & 1)) continue;
        const unsigned line = n * 32 + b;
        // The delay is fixed at the core rate of this moment: 16 cycles at 60 MHz are about 267
        // ns.
        events_.after(core_cycles(16), [this, n, b, line] {
            // The bit is cleared before the hook runs, so a hook that reads the register sees the
            // reset finished.
            rst_[n] &= ~(1u << b);
            if (reset_hooks_[line]) reset_hooks_[line]();
        });
    }
}

void Gcr::update_cnn_clock()
{
    const uint32_t div = regs_[Reg::Pclkdiv];
    const uint64_t src = kCnnClkSel.get(div) ? iso.hz() : pclk.hz();
    const uint32_t field = kCnnClkDiv.get(div);
    // Fields 0 to 3 shift by 1 to 4. After reset the peripheral clock is 30 MHz and the field is
    // 0, which gives 15 MHz.
    cnn_clk.set_hz(field == 4 ? src : src >> (field + 1));
}

void Gcr::write_clkctrl(uint32_t value)
{
    const uint32_t old = regs_[Reg::Clkctrl];
    regs_.store(Reg::Clkctrl, value);
    uint32_t &c = regs_[Reg::Clkctrl];

    for (const Oscillator &o : kOscillators) {
        // Only a newly set enable bit starts the timer. An oscillator blocked by never_ready()
        // gets no event, so its ready bit stays 0.
        if ((c & o.enable) && !(old & o.enable) && !(blocked_ & o.ready)) {
            events_.after(o.startup, [this, o] {
                uint32_t &c = regs_[Reg::Clkctrl];
                // The enable bit is tested again because firmware may have cleared it during the
                // start-up time.
                if (c & o.enable) c |= o.ready;
                // SYSCLK_RDY still clear means a switch is outstanding; start_switch() returns by
                // itself if the selected source is not the one that became ready.
                if (!(c & kSysclkRdy)) start_switch();
            });
        } else if (!(c & o.enable)) {
            c &= ~o.ready;
        }
    }
    // SPI0 runs from the selected oscillator at once, before the divider.
    const Source s = selected(c);
    sysosc_half.set_hz(s.clock ? s.clock->hz() / 2 : 0);
    if ((c ^ old) & (kSysclkSel.mask() | kSysclkDiv.mask())) {
        // Cleared before the call, since start_switch() may return early and the ready event
        // relies on this bit to know that a switch is waiting.
        c &= ~kSysclkRdy;
        start_switch();
    }
}

// The core moves to the selected source once that source is ready.
void Gcr::start_switch()
{
    // The core then stays at its old frequency and SYSCLK_RDY remains 0.
    if (blocked_ & kSysclkRdy) return;
    const uint32_t c = regs_[Reg::Clkctrl];
    const Source s = selected(c);
    if (!s.clock) fault("GCR: SYSCLK_SEL = %u selects no clock source", kSysclkSel.get(c));
    if (s.ready && !(c & s.ready)) return; // retried when the oscillator is ready
    // A newer selection or divider replaces a switch still in progress, so the older source cannot
    // take over afterwards.
    events_.cancel(switch_event_);
    // The 8 cycles are timed at the old clock, which still runs the core. Selecting IPO with a
    // divider field of 1 ends at 100 MHz >> 1 = 50 MHz.
    switch_event_ = events_.after(core_cycles(8), [this, hz = s.clock->hz()] {
        switch_event_ = 0;
        uint32_t &c = regs_[Reg::Clkctrl];
        c |= kSysclkRdy;
        sys.set_hz(hz >> kSysclkDiv.get(c));
    });
}

// ---- LPGCR -----------------------------------------------------------------

LpGcr::LpGcr(Gcr &gcr) : RegisterBlock("LPGCR", kLpGcrMap), gcr_(gcr) {}

void LpGcr::write(LpGcrReg r, uint32_t value)
{
    if (r == LpGcrReg::Rst)
        gcr_.write_rst(2, value);
    else
        gcr_.write_pclkdis(2, value);
}

// ---- ICC -------------------------------------------------------------------

namespace {
constexpr std::array<RegDef, 4> kIccRegs{{
    {"INFO", 0x000, 0x00000001, 0, 0, RegAccess::ReadOnly},
    {"SZ", 0x004, 0x00080010, 0, 0, RegAccess::ReadOnly}, // 16 KB cache, 16-byte lines
    {"CTRL", 0x100, 1u << 16, 1},                         // ready, disabled
    {"INVALIDATE", 0x700, 0, 0xFFFFFFFF, 0, RegAccess::WriteOnly},
}};
const RegisterFile<IccReg> kIccMap(kIccRegs);
constexpr uint32_t kIccReady = 1u << 16;
} // namespace

Icc::Icc(Scheduler &sched, const Clock &core)
    : RegisterBlock("ICC0", kIccMap), sched_(sched), core_(core), regs_(kIccRegs)
{}

uint32_t Icc::read(IccReg r) { return regs_[r]; }

void Icc::write(IccReg r, uint32_t value)
{
    if (r == IccReg::Ctrl) {
        // The write mask covers only the enable bit, so RDY keeps its value.
        regs_.store(r, value);
        return;
    }
    // Invalidation takes a few clocks; RDY reads 0 meanwhile.
    invalidations_++;
    regs_[IccReg::Ctrl] &= ~kIccReady;
    // Timed at the core's present rate: 32 cycles at 60 MHz are about 533 ns. Firmware that polls
    // RDY sees 0 until this event runs.
    events_.after(cycles_to_ps(32, core_.hz()), [this] { regs_[IccReg::Ctrl] |= kIccReady; });
}

// ---- SIMO ------------------------------------------------------------------

namespace {
constexpr std::array<RegDef, 1> kSimoRegs{{{"VREGO_C", 0x0C, 0x32, 0xFF}}};
const RegisterFile<SimoReg> kSimoMap(kSimoRegs);
} // namespace

Simo::Simo() : PlainRegisterBlock("SIMO", kSimoMap) {}

} // namespace sim
