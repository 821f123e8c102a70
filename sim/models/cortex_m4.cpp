#include "sim/models/cortex_m4.h"

#include "sim/machine/board.h"

namespace sim {

// ---- NVIC ----------------------------------------------------------------

uint32_t Nvic::read32(uint32_t addr)
{
    const uint32_t off = addr - kBase;
    const uint32_t word = (off & 0x7F) / 4;
    if (word < 8) {
        switch (off & ~0x7Fu) {
        case 0x000: case 0x080: return enable_[word];
        case 0x100: case 0x180: return pending_[word];
        }
    }
    unknown(addr, "read");
}

void Nvic::write32(uint32_t addr, uint32_t value)
{
    const uint32_t off = addr - kBase;
    const uint32_t word = (off & 0x7F) / 4;
    if (word < 8) {
        switch (off & ~0x7Fu) {
        case 0x000: enable_[word] |= value; return;
        case 0x080: enable_[word] &= ~value; return;
        case 0x100: pending_[word] |= value; return;
        case 0x180: pending_[word] &= ~value; return;
        }
    }
    unknown(addr, "write");
}

void Nvic::set_pending(int irq) { pending_[irq / 32] |= 1u << (irq % 32); }
void Nvic::clear_pending(int irq) { pending_[irq / 32] &= ~(1u << (irq % 32)); }

int Nvic::next_ready() const
{
    for (int w = 0; w < 8; w++) {
        const uint32_t ready = enable_[w] & pending_[w];
        if (ready) return w * 32 + __builtin_ctz(ready);
    }
    return -1;
}

// ---- SCB -----------------------------------------------------------------

uint32_t Scb::read32(uint32_t addr)
{
    switch (addr - kBase) {
    case 0x00: return 0x410FC241; // Cortex-M4 r0p1
    case 0x04: return board_.cpu().active_vector();
    case 0x08: return vtor_;
    case 0x0C: return aircr_;
    case 0x10: return scr_;
    case 0x88: return cpacr_;
    }
    unknown(addr, "read");
}

void Scb::write32(uint32_t addr, uint32_t value)
{
    switch (addr - kBase) {
    case 0x08:
        if (value & 0x1FF) fault("SCB: VTOR = 0x%08X is not aligned on 512 bytes as 120 vectors need", value);
        vtor_ = value;
        return;
    case 0x0C: aircr_ = value & 0x700; return;
    case 0x10: scr_ = value & 0x16; return;
    case 0x88: cpacr_ = value & 0x00F00000; return;
    }
    unknown(addr, "write");
}

// ---- SysTick -------------------------------------------------------------

uint64_t SysTick::cycle_now() const { return board_.cycles(); }

uint32_t SysTick::current_val() const
{
    if (!running()) return val_at_start_;
    const uint64_t elapsed = cycle_now() - start_cycle_;
    if (elapsed <= val_at_start_) return uint32_t(val_at_start_ - elapsed);
    const uint64_t period = uint64_t(load_) + 1;
    const uint64_t past = elapsed - val_at_start_ - 1; // cycles since the first reload
    return uint32_t(load_ - past % period);
}

void SysTick::restart(uint32_t val)
{
    val_at_start_ = val;
    start_cycle_ = cycle_now();
    schedule_wrap();
}

// COUNTFLAG is set when the counter reaches 0 (it reloads on the next clock);
// an event at each such moment keeps CTRL steady in between.
void SysTick::schedule_wrap()
{
    board_.scheduler().cancel(wrap_event_);
    wrap_event_ = 0;
    if (!running()) return;
    const uint32_t v = current_val();
    // Cycles until the counter reaches 0 (a wrap happens when it reloads
    // from 0; COUNTFLAG is set as it reaches 0).
    const uint64_t to_zero = v == 0 ? uint64_t(load_) + 1 : v;
    wrap_event_ = board_.scheduler().at(board_.time_at_cycle(cycle_now() + to_zero), [this] {
        wrap_event_ = 0;
        countflag_ = true;
        if (ctrl_ & 2) board_.scb().systick_pending = true;
        schedule_wrap();
    });
}

uint32_t SysTick::read32(uint32_t addr)
{
    switch (addr - kBase) {
    case 0x0: {
        const uint32_t v = ctrl_ | (countflag_ ? 1u << 16 : 0);
        countflag_ = false;
        return v;
    }
    case 0x4: return load_;
    case 0x8: return current_val();
    case 0xC: return 0;
    }
    unknown(addr, "read");
}

void SysTick::write32(uint32_t addr, uint32_t value)
{
    switch (addr - kBase) {
    case 0x0: {
        const uint32_t v = current_val();
        const bool was = running();
        ctrl_ = value & 7;
        if (!(ctrl_ & 4) && running()) fault("SysTick: only the core clock source (CLKSOURCE = 1) is modelled");
        if (was != running()) restart(v);
        else schedule_wrap();
        return;
    }
    case 0x4: load_ = value & 0xFFFFFF; return;
    case 0x8:
        // Any write clears the counter and COUNTFLAG.
        countflag_ = false;
        restart(0);
        return;
    }
    unknown(addr, "write");
}

} // namespace sim
