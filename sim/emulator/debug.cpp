// What a debugger needs of the emulated core: halting it (at reset, at
// breakpoints, after a step, after a watched access, on request; faults in
// exceptions.cpp), its memory as a debug probe sees it, and a reset of the
// board.
//
// One code hook on every instruction, added when a debugger attaches and
// removed when it detaches, decides where the core halts: Unicorn calls it
// before the instruction runs and stops before it when asked, so the core
// halts exactly there. The instructions of the block from there on were
// counted when the block started; they are taken back.
#include "sim/emulator/emulator.h"

#include <algorithm>
#include <cstring>

#include "sim/emulator/internal.h"

namespace sim {

using emu::check;

namespace {

constexpr uint32_t kPollInstructions = 1u << 16; // between two looks for Ctrl-C

bool within(uint32_t addr, size_t n, uint32_t base, uint32_t size)
{
    return addr >= base && uint64_t(addr) + n <= uint64_t(base) + size;
}

bool in_mmio(uint32_t addr, size_t n)
{
    return std::any_of(std::begin(emu::kMmio), std::end(emu::kMmio),
                       [&](const emu::MmioRange &r) { return within(addr, n, r.base, r.size); });
}

// The block with a register for the debugger's 32-bit access at addr (word-aligned), or null.
Device *debug_register(Bus &bus, uint32_t addr, bool write)
{
    if (addr % 4 || !in_mmio(addr, 4)) return nullptr;
    Device *d = bus.find(addr);
    return d && d->has_register(addr, write) ? d : nullptr;
}

} // namespace

void Emulator::attach(Debugger *debugger)
{
    debugger_ = debugger;
    hook_debugger(true);
}

void Emulator::hook_debugger(bool on)
{
    if (on == hooked_) return;
    if (on)
        check(uc_api_.hook_add(uc_, &debug_hook_, UC_HOOK_CODE, reinterpret_cast<void *>(hook_debug), this, 1, 0),
              "the debugger's hook");
    else
        uc_api_.hook_del(uc_, debug_hook_);
    hooked_ = on;
    watch_hit_ = false;
    forget_code(kFlashBase, kFlashBase + kFlashSize);
    forget_code(kSramBase, kSramBase + kSramSize);
}

// The hook comes back at a block start (block_slow, which the budget brings
// there: a core cycle per instruction at least).
void Emulator::run_to(uint64_t count)
{
    constexpr uint64_t kHooked = 4096; // instructions before the point run with the hook
    if (count == UINT64_MAX || count < instructions() + 2 * kHooked) return;
    ahead_ = count - kHooked;
    hook_debugger(false);
    budget_ = 0;
    check_ = true;
}

// The debugger goes away: its hook, breakpoints and watchpoints with it; the
// run goes on at full speed.
void Emulator::detach_debugger()
{
    for (const Watchpoint &w : watchpoints_) uc_api_.hook_del(uc_, w.hook);
    watchpoints_.clear();
    breakpoints_.clear();
    hook_debugger(false);
    ahead_ = UINT64_MAX;
    debugger_ = nullptr;
    stepping_ = false;
}

// Translated code that must be translated again (hooks changed, or the code
// itself).
void Emulator::forget_code(uint32_t begin, uint32_t end)
{
    uc_api_.ctl(uc_, UC_CTL_WRITE(UC_CTL_TB_REMOVE_CACHE, 2), uint64_t(begin), uint64_t(end));
}

void Emulator::hook_debug(uc_engine *, uint64_t addr, uint32_t, void *self)
{
    Emulator &e = *static_cast<Emulator *>(self);
    if (!e.debugger_ || e.stop_ != Stop::None) return;
    const uint32_t a = uint32_t(addr);
    e.last_pc_ = a;
    // The block hook ran before its first instruction: the count before
    // this instruction is the block's start plus its place in the block.
    e.index_ = a == e.block_addr_ ? 0 : e.index_ + 1;
    const uint64_t at = e.instructions_ - e.block_count_ + e.index_;
    if (e.resumed_) {
        e.resumed_ = false; // the instruction the debugger resumed at runs, breakpoint or not
        return;
    }
    Halt why{Halt::Step, a};
    bool halt = true;
    if (e.watch_hit_) {
        why = e.debug_why_;
        why.pc = a;
    } else if (e.stepping_) {
        why.reason = Halt::Step;
    } else if (e.breakpoints_.count(a)) {
        why.reason = Halt::Breakpoint;
    } else {
        halt = false;
    }
    e.watch_hit_ = false;
    if (halt && !e.stepping_ && at != e.target_ && e.debugger_->passes(why, at)) halt = false;
    if (!halt && at == e.target_) {
        why.reason = Halt::Target;
        halt = true;
    } else if (!halt && e.halt_time_ != kNever && e.now() >= e.halt_time_) {
        why.reason = Halt::Request;
        e.halt_time_ = kNever;
        halt = true;
    } else if (!halt && ++e.polls_ % kPollInstructions == 0 && e.debugger_->interrupted()) {
        why.reason = Halt::Interrupt;
        halt = true;
    }
    if (!halt) return;
    e.debug_why_ = why;
    e.not_run_from(a);
    e.continuing_ = true;
    e.continuing_at_ = a;
    e.stop(Stop::Debug, a);
}

// The instructions of the current block from addr on were counted when it
// started but have not run.
void Emulator::not_run_from(uint32_t addr)
{
    if (addr - block_addr_ >= block_size_) return;
    uint32_t n = 0;
    for (uint32_t pc = addr; pc < block_addr_ + block_size_; n++) pc += emu::is_wide(halfword(pc)) ? 4 : 2;
    // A register access earlier in the block handed the whole block's time
    // to the board: what of it is gone already is taken from the next block.
    const uint64_t back = std::min<uint64_t>(pending_, n);
    pending_ -= back;
    owed_ += n - back;
    instructions_ -= std::min<uint64_t>(instructions_, n);
    block_count_ = 0;
}

// Hands the halted core to the debugger; returns where the run goes on.
uint32_t Emulator::debug_halt(const Halt &why)
{
    set_reg(UC_ARM_REG_PC, why.pc | 1);
    const Debugger::Go go = debugger_->halted(why);
    const uint32_t pc = reg(UC_ARM_REG_PC) & ~1u;
    if (pc != why.pc) continuing_ = false; // the debugger moved the core elsewhere
    if (go == Debugger::Go::Detach) {
        detach_debugger();
        return pc;
    }
    stepping_ = go == Debugger::Go::Step;
    resumed_ = true;
    watch_hit_ = false;
    return pc;
}

bool Emulator::set_breakpoint(uint32_t addr, bool on)
{
    addr &= ~1u;
    if (on)
        breakpoints_.insert(addr);
    else
        breakpoints_.erase(addr);
    return true;
}

// Unicorn calls a memory hook for accesses that start in its range: the
// range starts 7 bytes early so that an access overlapping the watched bytes
// from below is seen too. Watched: SRAM, flash (reads of its constants),
// and the registers of the models (the firmware's access reaches the model,
// then the core halts).
bool Emulator::set_watchpoint(WatchKind kind, uint32_t addr, uint32_t len, bool on)
{
    const bool memory = within(addr, len, kSramBase, kSramSize) || within(addr, len, kFlashBase, kFlashSize);
    if (len == 0 || len > 0x10000 || !(memory || in_mmio(addr, len))) return false;
    if (!on) {
        auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(),
                               [&](const Watchpoint &w) { return w.kind == kind && w.addr == addr && w.len == len; });
        if (it == watchpoints_.end()) return false;
        uc_api_.hook_del(uc_, it->hook);
        watchpoints_.erase(it);
    } else {
        Watchpoint &w = watchpoints_.emplace_back(Watchpoint{this, kind, addr, len, 0});
        const int types = kind == WatchKind::Write  ? UC_HOOK_MEM_WRITE
                          : kind == WatchKind::Read ? UC_HOOK_MEM_READ
                                                    : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
        const uint64_t begin = addr >= 7 ? addr - 7 : 0;
        check(uc_api_.hook_add(uc_, &w.hook, types, reinterpret_cast<void *>(hook_watch), &w, begin,
                               uint64_t(addr) + len - 1),
              "a watchpoint");
    }
    forget_code(kFlashBase, kFlashBase + kFlashSize);
    forget_code(kSramBase, kSramBase + kSramSize);
    return true;
}

// The access runs; the core halts before the next instruction.
void Emulator::hook_watch(uc_engine *, uc_mem_type, uint64_t addr, int size, int64_t, void *watchpoint)
{
    const Watchpoint &w = *static_cast<Watchpoint *>(watchpoint);
    Emulator &e = *w.emu;
    if (!e.debugger_ || addr + uint64_t(size) <= w.addr || addr >= uint64_t(w.addr) + w.len) return;
    e.watch_hit_ = true;
    e.debug_why_ = {Halt::Watchpoint, 0, w.kind, w.addr};
}

// ---- memory as a debug probe sees it --------------------------------------------

// Registers: each word the bytes touch, peeked (a block whose clock is off
// reads as 0, as on the bus).
bool Emulator::debug_read(uint32_t addr, void *dst, size_t n)
{
    if (within(addr, n, kFlashBase, kFlashSize) || within(addr, n, kSramBase, kSramSize))
        return uc_api_.mem_read(uc_, addr, dst, n) == UC_ERR_OK;
    if (n == 0 || !in_mmio(addr, n)) return false;
    uint8_t *out = static_cast<uint8_t *>(dst);
    for (uint32_t word = addr & ~3u; word < addr + n; word += 4) {
        Device *d = debug_register(board_.bus(), word, false);
        if (!d) return false;
        const uint32_t v = (d->clock && !*d->clock) ? 0 : d->peek32(word);
        for (uint32_t b = std::max(word, addr); b < std::min<uint64_t>(word + 4, uint64_t(addr) + n); b++)
            out[b - addr] = uint8_t(v >> 8 * (b - word));
    }
    return true;
}

bool Emulator::debug_write(uint32_t addr, const void *src, size_t n)
{
    if (within(addr, n, kSramBase, kSramSize)) {
        forget_code(addr, uint32_t(addr + n));
        return uc_api_.mem_write(uc_, addr, src, n) == UC_ERR_OK;
    }
    if (within(addr, n, kFlashBase, kFlashSize)) {
        std::memcpy(&flash_[addr - kFlashBase], src, n);
        std::fill(flash_blocks_.begin(), flash_blocks_.end(), Block{});
        forget_code(addr, uint32_t(addr + n));
        return uc_api_.mem_write(uc_, addr, src, n) == UC_ERR_OK;
    }
    if (n != 4 || !debug_register(board_.bus(), addr, true)) return false;
    uint32_t v = 0;
    std::memcpy(&v, src, n);
    board_.bus().write32(addr, v);
    return true;
}

// ---- reset ----------------------------------------------------------------------

void Emulator::reset()
{
    sync(); // the time run so far stays
    board_.reset();
    budget_ = 0;
    check_ = true;
    const std::vector<uint8_t> zeros(kSramSize, 0);
    check(uc_api_.mem_write(uc_, kSramBase, zeros.data(), zeros.size()), "clearing SRAM");
    load_image();
    std::fill(flash_blocks_.begin(), flash_blocks_.end(), Block{});
    other_blocks_.clear();
    forget_code(kFlashBase, kFlashBase + kFlashSize);
    forget_code(kSramBase, kSramBase + kSramSize);
    for (int i = 0; i < 13; i++) set_reg(UC_ARM_REG_R0 + i, 0);
    set_reg(UC_ARM_REG_LR, 0xFFFFFFFF);
    set_reg(UC_ARM_REG_CONTROL, 0);
    set_reg(UC_ARM_REG_PRIMASK, 0);
    set_reg(UC_ARM_REG_FPSCR, 0);
    set_reg(UC_ARM_REG_IPSR, 0);
    active_.clear();
    set_reg(UC_ARM_REG_PC, reset_entry() | 1);
}

// ---- the state's digest ---------------------------------------------------------

uint64_t Emulator::state_digest()
{
    // The time run so far goes to the board first: whether it had reached
    // the board at the halt depends on where the last block began (a run
    // halted before came here in other blocks). Events due by now run now
    // instead of at the next block; the core sees nothing of the difference
    // (a register access brings the time up to it anyway, interrupts are
    // taken at the next block either way).
    sync();
    emu::Fnv f;
    f.add(instructions());
    f.add(board_.now());
    static constexpr int kRegs[] = {
        UC_ARM_REG_R0,      UC_ARM_REG_R1,      UC_ARM_REG_R2,        UC_ARM_REG_R3,      UC_ARM_REG_R4,
        UC_ARM_REG_R5,      UC_ARM_REG_R6,      UC_ARM_REG_R7,        UC_ARM_REG_R8,      UC_ARM_REG_R9,
        UC_ARM_REG_R10,     UC_ARM_REG_R11,     UC_ARM_REG_R12,       UC_ARM_REG_SP,      UC_ARM_REG_LR,
        UC_ARM_REG_PC,      UC_ARM_REG_XPSR,    UC_ARM_REG_FPSCR,     UC_ARM_REG_MSP,     UC_ARM_REG_PSP,
        UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL,
    };
    for (int id : kRegs) f.add(reg(id));
    for (int i = 0; i < 16; i++) f.add(reg64(UC_ARM_REG_D0 + i));
    std::vector<uint8_t> sram(kSramSize);
    check(uc_api_.mem_read(uc_, kSramBase, sram.data(), sram.size()), "reading SRAM");
    f.add(sram.data(), sram.size());
    // Every block once, each register it has as the debugger reads it.
    std::set<Device *> seen;
    for (const emu::MmioRange &r : emu::kMmio)
        for (uint64_t a = r.base; a < uint64_t(r.base) + r.size; a += 0x100) {
            Device *d = board_.bus().find(uint32_t(a));
            if (!d || !seen.insert(d).second) continue;
            for (const Device::Window &w : d->windows())
                for (uint64_t x = d->base() + w.offset; x < uint64_t(d->base()) + w.offset + w.size; x += 4) {
                    uint32_t v;
                    if (debug_register(board_.bus(), uint32_t(x), false) == d && debug_read(uint32_t(x), &v, 4)) {
                        f.add(uint32_t(x));
                        f.add(v);
                    }
                }
        }
    return f.h;
}

} // namespace sim
