#include "sim/models/gcr.h"

#include "sim/machine/board.h"

namespace sim {

namespace {
constexpr uint32_t kSelMask = 7u << 9, kDivMask = 7u << 6;
constexpr uint32_t kEnableBits = Gcr::kErtcoEn | Gcr::kIsoEn | Gcr::kIpoEn | Gcr::kIbroEn;
constexpr uint32_t kWritable = kSelMask | kDivMask | kEnableBits | (1u << 21);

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

Gcr::Gcr(Board &b) : board_(b)
{
    // Out of reset the core runs from ISO (60 MHz); INRO always runs.
    clkctrl_ = kIsoEn | kIsoRdy | kInroRdy | kSysclkRdy;
    pclkdis_ = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    update_flags();
}

void Gcr::update_flags()
{
    for (unsigned i = 0; i < 96; i++) on_[i] = clock_on(i);
}

uint64_t Gcr::source_hz(uint32_t c) const
{
    switch ((c & kSelMask) >> 9) {
    case 0: return 60000000;
    case 3: return 30000;
    case 4: return 100000000;
    case 5: return 7372800;
    case 6: return 32768;
    case 7: return 75000000;
    default: return 100000000;
    }
}

uint32_t Gcr::read32(uint32_t addr)
{
    switch (addr) {
    case kBase + 0x00: return sysctrl_;
    case kBase + 0x04: return rst_[0];
    case kBase + 0x08: return clkctrl_;
    case kBase + 0x0C: return pm_;
    case kBase + 0x18: return pclkdiv_;
    case kBase + 0x24: return pclkdis_[0];
    case kBase + 0x44: return rst_[1];
    case kBase + 0x48: return pclkdis_[1];
    case kLpBase + 0x08: return rst_[2];
    case kLpBase + 0x0C: return pclkdis_[2];
    }
    unknown(addr, "read");
}

void Gcr::write32(uint32_t addr, uint32_t value)
{
    int rst = -1, dis = -1;
    switch (addr) {
    case kBase + 0x00: sysctrl_ = value; return;
    case kBase + 0x04: rst = 0; break;
    case kBase + 0x08: write_clkctrl(value); return;
    case kBase + 0x0C: pm_ = value; return;
    case kBase + 0x18: pclkdiv_ = value; return;
    case kBase + 0x24: dis = 0; break;
    case kBase + 0x44: rst = 1; break;
    case kBase + 0x48: dis = 1; break;
    case kLpBase + 0x08: rst = 2; break;
    case kLpBase + 0x0C: dis = 2; break;
    default: unknown(addr, "write");
    }
    if (dis >= 0) {
        pclkdis_[dis] = value;
        update_flags();
        return;
    }
    // A reset takes a few peripheral clocks; the bit reads 1 until then.
    const uint32_t started = value & ~rst_[rst];
    rst_[rst] |= value;
    for (unsigned b = 0; b < 32; b++) {
        if (!(started >> b & 1)) continue;
        const unsigned line = rst * 32 + b;
        board_.scheduler().after(board_.cycles_to_time(16), [this, rst, b, line] {
            rst_[rst] &= ~(1u << b);
            if (reset_hooks_[line]) reset_hooks_[line]();
        });
    }
}

void Gcr::write_clkctrl(uint32_t value)
{
    const uint32_t old = clkctrl_;
    clkctrl_ = (clkctrl_ & ~kWritable) | (value & kWritable);

    for (const Oscillator &o : kOscillators) {
        if ((clkctrl_ & o.enable) && !(old & o.enable) && !(blocked_ & o.ready)) {
            board_.scheduler().after(o.startup, [this, o] {
                if (clkctrl_ & o.enable) clkctrl_ |= o.ready;
                if (!(clkctrl_ & kSysclkRdy)) start_switch();
            });
        } else if (!(clkctrl_ & o.enable)) {
            clkctrl_ &= ~o.ready;
        }
    }
    if ((clkctrl_ ^ old) & (kSelMask | kDivMask)) {
        clkctrl_ &= ~kSysclkRdy;
        start_switch();
    }
}

// The core moves to the selected source once that source is ready.
void Gcr::start_switch()
{
    if (blocked_ & kSysclkRdy) return;
    uint32_t ready;
    switch ((clkctrl_ & kSelMask) >> 9) {
    case 0: ready = kIsoRdy; break;
    case 3: ready = kInroRdy; break;
    case 4: ready = kIpoRdy; break;
    case 5: ready = kIbroRdy; break;
    case 6: ready = kErtcoRdy; break;
    case 7: ready = 0; break; // external clock: assumed present
    default: fault("GCR: SYSCLK_SEL = %u selects no clock source", (clkctrl_ & kSelMask) >> 9);
    }
    if (ready && !(clkctrl_ & ready)) return; // retried when the oscillator is ready
    board_.scheduler().cancel(switch_event_);
    switch_event_ = board_.scheduler().after(board_.cycles_to_time(8), [this] {
        switch_event_ = 0;
        clkctrl_ |= kSysclkRdy;
        core_hz_ = source_hz(clkctrl_) >> ((clkctrl_ & kDivMask) >> 6);
        board_.core_clock_changed();
    });
}

uint32_t Icc::read32(uint32_t addr)
{
    switch (addr - kBase) {
    case 0x000: return 0x00000001;
    case 0x004: return 0x00080010; // 16 KB cache, 16-byte lines
    case 0x100: return ctrl_;
    }
    unknown(addr, "read");
}

void Icc::write32(uint32_t addr, uint32_t value)
{
    switch (addr - kBase) {
    case 0x100: ctrl_ = (ctrl_ & ~1u) | (value & 1u); return;
    case 0x700:
        // Invalidation takes a few clocks; RDY reads 0 meanwhile.
        invalidations_++;
        ctrl_ &= ~(1u << 16);
        board_.scheduler().after(board_.cycles_to_time(32), [this] { ctrl_ |= 1u << 16; });
        return;
    }
    unknown(addr, "write");
}

uint32_t Simo::read32(uint32_t addr)
{
    if (addr == kBase + 0x0C) return vrego_c_;
    unknown(addr, "read");
}

void Simo::write32(uint32_t addr, uint32_t value)
{
    if (addr == kBase + 0x0C) {
        vrego_c_ = value & 0xFF;
        return;
    }
    unknown(addr, "write");
}

} // namespace sim
