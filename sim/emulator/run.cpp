// The engine glue and the run loop: Unicorn's hooks, the time the
// instructions take, interrupts taken at block boundaries, and what ends
// Unicorn's run and how the loop goes on from there.
#include "sim/emulator/emulator.h"

#include <algorithm>
#include <cstring>

#include "sim/emulator/internal.h"
#include "sim/emulator/profile.h"

namespace sim {

using emu::check;
using emu::hex;

namespace {

constexpr uint32_t kExcReturnBase = 0xFFFFFF00; // EXC_RETURN values live above this
constexpr unsigned kExcpExceptionExit = 8;      // Unicorn's interrupt number for an exception return

} // namespace

// ---- time ------------------------------------------------------------------------

void Emulator::sync()
{
    if (pending_) {
        const uint64_t n = pending_;
        pending_ = 0;
        board_.run_cycles(n);
    }
    budget_ = 0; // from here, looked at again at the next block (a register access sets it after itself)
}

Time Emulator::now() const
{
    const uint64_t n = pending_ > block_count_ ? pending_ - block_count_ : 0;
    if (n == 0) return board_.now();
    return std::max(board_.now(), board_.time_at_cycle(board_.cycles() + n));
}

uint64_t Emulator::cycles_to_next_event() const
{
    const uint64_t next = board_.first_cycle_at(board_.scheduler().next_time());
    const uint64_t now = board_.cycles();
    return next > now ? next - now : 0;
}

// ---- blocks ------------------------------------------------------------------------

const Emulator::Block &Emulator::block(uint32_t addr, uint32_t size)
{
    Block &b = addr - kFlashBase < kFlashSize ? flash_blocks_[(addr - kFlashBase) >> 1] : other_blocks_[addr];
    if (b.size != size) {
        b = decode(addr, size);
        hook_sites(addr, size);
    }
    return b;
}

// The instructions of a newly seen block that may trap, under what CCR
// traps now, get their hooks. Unicorn translated the block before it called
// the block hook: one that brought a new hook runs again, translated anew.
void Emulator::hook_sites(uint32_t addr, uint32_t size)
{
    for (uint32_t pc = addr; pc < addr + size;) {
        const uint16_t hw1 = halfword(pc);
        const bool wide = emu::is_wide(hw1);
        const emu::TrapKind k = emu::trap_kind(hw1, wide ? halfword(pc + 2) : 0);
        if (k.kind != emu::TrapKind::None && trap_enabled(k.kind) && !sites_.count(pc)) {
            uc_hook h;
            check(uc_api_.hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(hook_site), this, pc, pc),
                  "a trap hook");
            sites_.emplace(pc, h);
            retranslate_ = true;
        }
        pc += wide ? 4 : 2;
    }
}

// CCR changed what traps: every block is looked at again as it runs.
void Emulator::forget_sites()
{
    for (const auto &[pc, h] : sites_) uc_api_.hook_del(uc_, h);
    sites_.clear();
    std::fill(flash_blocks_.begin(), flash_blocks_.end(), Block{});
    other_blocks_.clear();
    forget_code(kFlashBase, kFlashBase + kFlashSize);
    forget_code(kSramBase, kSramBase + kSramSize);
    sites_stale_ = false;
}

void Emulator::hook_block(uc_engine *, uint64_t addr, uint32_t size, void *self)
{
    Emulator &e = *static_cast<Emulator *>(self);
    e.work_.blocks++;
    // A block of flash seen before: its entry, without a call.
    const uint32_t at = uint32_t(addr) - kFlashBase;
    const Block &b = at < kFlashSize && e.flash_blocks_[at >> 1].size == size ? e.flash_blocks_[at >> 1]
                                                                              : e.block(uint32_t(addr), size);
    e.pending_ += b.count;
    e.instructions_ += b.count;
    e.block_addr_ = uint32_t(addr);
    e.block_size_ = size;
    e.block_count_ = b.count;
    const bool quiet = !(b.flags & (kWrites | kFpu | kSpin));
    if (!quiet) {
        e.quiet_ = 0;
        e.poll_.head = 0;
    } else if (++e.quiet_ >= kQuietBlocks) {
        e.quiet_loop(uint32_t(addr), b);
    }
    // A block with a floating-point instruction needs a look only while
    // CPACR keeps the FPU off.
    const bool look = (b.flags & kSpin) || ((b.flags & kFpu) && !e.fpu_enabled());
    if (e.pending_ >= e.budget_ || e.check_ || look || e.retranslate_) e.block_slow(uint32_t(addr), b);
    // After block_slow: an interrupt it takes comes before the passes.
    if (quiet && e.poll_.same && e.stop_ == Stop::None) e.poll_loop(uint32_t(addr), b);
    if (e.profile_ && e.block_count_) e.profile_->block(uint32_t(addr), size, b.count);
}

// At the start of a block: events that are due, the core stopping for good,
// the FPU check, interrupts.
void Emulator::block_slow(uint32_t addr, const Block &b)
{
    if (owed_) { // not_run_from()
        const uint64_t n = std::min(pending_, owed_);
        pending_ -= n;
        owed_ -= n;
    }
    if (continuing_) { // the rest of a block the debugger halted in: checked at the next block
        continuing_ = false;
        if (addr == continuing_at_ && !retranslate_ && !finish_) return;
    }
    check_ = false;
    // The time up to this block (its own instructions stay pending).
    if (pending_ > b.count) {
        const uint64_t before = pending_ - b.count;
        pending_ = b.count;
        board_.run_cycles(before);
    }
    auto not_run = [this, &b] {
        pending_ -= std::min<uint64_t>(pending_, b.count);
        instructions_ -= b.count;
        block_count_ = 0;
    };
    if (finish_) {
        not_run();
        stop(Stop::Finish, addr);
        return;
    }
    if (instructions_ >= ahead_) { // run_to(): this block again, with the debugger's hook
        not_run();
        ahead_ = UINT64_MAX;
        hook_debugger(true);
        stop(Stop::Retranslate, addr);
        return;
    }
    if (retranslate_ || sites_stale_) {
        const uint32_t size = b.size;
        not_run();
        if (sites_stale_)
            forget_sites(); // b goes with the blocks
        else
            forget_code(addr, addr + size);
        retranslate_ = false;
        stop(Stop::Retranslate, addr);
        return;
    }
    if (ready_vector() < 0 || !active_.empty()) {
        deferral_.clear();
    } else {
        if (primask()) {
            deferral_.clear();
            check_ = true; // masked: look again at every block until PRIMASK clears
        } else if (!(b.flags & kSpin) && deferral_.wait()) {
            check_ = true; // taken a few blocks later (the seed's jitter)
        } else {
            deferral_.clear();
            not_run();
            stop(Stop::Interrupt, addr);
            return;
        }
    }
    // After the interrupts: the chip takes one that is pending before it
    // would spin at a branch to itself.
    if (b.flags & kSpin) {
        stop(Stop::Halt, addr);
        return;
    }
    if ((b.flags & kFpu) && !fpu_enabled()) {
        stop(Stop::NoFpu, addr);
        return;
    }
    budget_ = next_budget();
}

// The registers a quiet loop's pass depends on and could change.
void Emulator::loop_registers(uint32_t (&r)[kLoopRegs]) const
{
    static int ids[kLoopRegs] = {
        UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,   UC_ARM_REG_R4,  UC_ARM_REG_R5,
        UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,   UC_ARM_REG_R10, UC_ARM_REG_R11,
        UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR,
    };
    void *dst[kLoopRegs];
    for (unsigned i = 0; i < kLoopRegs; i++) {
        r[i] = 0;
        dst[i] = &r[i];
    }
    uc_api_.reg_read_batch(uc_, ids, dst, int(kLoopRegs)); // one call: the poll search reads them often
}

// A quiet run (kQuietBlocks blocks without a store, a register access or an
// exception) reached block `addr`: the first time, remember it and the
// registers; when the run comes back to it with the same registers, each
// pass is the same pass, and memory changes only through an event: the
// passes that end before the next event are counted at once.
void Emulator::quiet_loop(uint32_t addr, const Block &b)
{
    const bool consecutive = quiet_ == quiet_seen_ + 1;
    quiet_seen_ = quiet_;
    if (debugger_ || profile_ || deferral_.waiting()) {
        quiet_ = 0;
        return;
    }
    const uint64_t start = instructions_ - b.count; // this block's first instruction
    if (consecutive && loop_head_ != 0) {
        if (addr != loop_head_) {
            if (start - loop_start_ > kMaxLoopInstructions) loop_head_ = 0;
            return;
        }
        uint32_t r[kLoopRegs];
        loop_registers(r);
        const uint64_t pass = start - loop_start_;
        loop_head_ = 0;
        quiet_ = 0;
        if (pass == 0 || std::memcmp(r, loop_regs_, sizeof r) != 0) return;
        const uint64_t now = board_.cycles() + pending_ - b.count; // the cycle this pass begins at
        const uint64_t due = board_.first_cycle_at(board_.scheduler().next_time());
        if (due == UINT64_MAX) {
            // Nothing can ever end the loop: the host build's idle rule.
            sync();
            return board_.cpu().idle(0);
        }
        if (due <= now) return;
        const uint64_t n = (due - now) / pass * pass; // the passes that begin no later than the event
        pending_ += n;
        instructions_ += n;
        return;
    }
    loop_head_ = addr;
    loop_start_ = start;
    loop_registers(loop_regs_);
}

// A block of a poll (the last read gave the value the one before it gave)
// begins. The first block after a read is where a pass begins: remember it
// and the registers; when the run comes back to it after one more such read
// and nothing else, with the same registers, each pass is the same pass,
// and its read gives the same value until an event: the passes that end
// before the next event, and before the read the idle rule stops at, are
// counted at once.
void Emulator::poll_loop(uint32_t addr, const Block &b)
{
    Poll &p = poll_;
    const uint64_t accesses = work_.reads + work_.writes;
    const bool after_access = accesses != p.seen;
    p.seen = accesses;
    if (p.given_up || debugger_ || profile_ || deferral_.waiting() || board_.on_access || board_.bus().tracing())
        return;
    const uint64_t start = instructions_ - b.count;              // this block's first instruction
    const uint64_t cycle = board_.cycles() + pending_ - b.count; // the cycle it begins at
    const unsigned reads = board_.cpu().repeated_reads();
    // One more read since the pass began, no jump of the idle rule (which
    // begins its count anew) in between, and no event since that read began
    // (the next one is still the one it saw).
    if (addr == p.head && accesses == p.head_accesses + 1 && p.same == p.head_same + 1 && reads == p.head_reads + 1 &&
        board_.scheduler().next_time() == p.next) {
        const uint64_t pass = start - p.start, cycles = cycle - p.cycle;
        p.head = 0; // unless the passes are counted below
        const Device *dev = board_.bus().find(p.addr);
        if (reads + 1 >= Cpu::kIdlePolls || !dev || !dev->steady(p.addr) || dev->read_changes(p.addr)) return;
        uint64_t n = Cpu::kIdlePolls - 1 - reads; // the read after them makes the idle rule's count
        const uint64_t due = board_.first_cycle_at(board_.scheduler().next_time());
        if (due != UINT64_MAX) n = due > cycle ? std::min(n, (due - 1 - cycle) / cycles) : 0; // all end before it
        if (n == 0) return;
        uint32_t r[kLoopRegs];
        loop_registers(r);
        if (std::memcmp(r, p.regs, sizeof r) != 0) {
            p.given_up = true; // a loop that counts, or no loop: not this poll
            return;
        }
        pending_ += n * cycles;
        instructions_ += n * pass;
        board_.cpu().count_repeated_reads(unsigned(n));
        // The pass this block begins is the one after them.
        p.head = addr;
        p.start = start + n * pass;
        p.cycle = cycle + n * cycles;
        p.head_accesses = accesses;
        p.head_same = p.same;
        p.head_reads = reads + unsigned(n);
        return;
    }
    // A pass may begin here; not if the next could not count any.
    if (!after_access || reads + 2 >= Cpu::kIdlePolls) return;
    p.head = addr;
    p.start = start;
    p.cycle = cycle;
    p.head_accesses = accesses;
    p.head_same = p.same;
    p.head_reads = reads;
    loop_registers(p.regs);
}

void Emulator::stop(Stop why, uint32_t pc)
{
    stop_ = why;
    stop_pc_ = pc;
    uc_api_.emu_stop(uc_);
}

void Emulator::finish()
{
    finish_ = true;
    check_ = true;
}

bool Emulator::fpu_enabled() const { return (board_.scb().cpacr() & 0x00F00000) == 0x00F00000; }

// ---- hooks -------------------------------------------------------------------------

void Emulator::hook_wfi(uc_engine *, uint64_t addr, uint32_t size, void *self)
{
    Emulator &e = *static_cast<Emulator *>(self);
    e.wfi_pc_ = uint32_t(addr);
    e.wfi_size_ = size;
    e.stop(Stop::Wfi, uint32_t(addr));
}

// Before an instruction that may trap: a usage fault stops the run before it.
void Emulator::hook_site(uc_engine *, uint64_t addr, uint32_t, void *self)
{
    Emulator &e = *static_cast<Emulator *>(self);
    if (e.stop_ != Stop::None) return;
    const uint32_t bits = e.trap(uint32_t(addr), &e.trap_what_);
    if (!bits) return;
    e.trap_bits_ = bits;
    e.not_run_from(uint32_t(addr));
    e.stop(Stop::Trap, uint32_t(addr));
}

void Emulator::hook_intr(uc_engine *, uint32_t intno, void *self)
{
    Emulator &e = *static_cast<Emulator *>(self);
    const uint32_t pc = e.reg(UC_ARM_REG_PC);
    if (intno == kExcpExceptionExit || (pc >= kExcReturnBase && !e.active_.empty())) {
        e.stop(Stop::Return, pc);
        return;
    }
    e.intno_ = intno;
    e.stop(Stop::CpuException, pc);
}

bool Emulator::hook_unmapped(uc_engine *, uc_mem_type type, uint64_t addr, int size, int64_t, void *self)
{
    Emulator &e = *static_cast<Emulator *>(self);
    e.mem_fault_ = {true, int(type), uint32_t(addr), size};
    return false;
}

// A register access begins: the emulator the region belongs to, the chip
// address.
Emulator &Emulator::begin_mmio(void *region, uint64_t offset, uint32_t *addr)
{
    const Region &r = *static_cast<Region *>(region);
    Emulator &e = *r.emu;
    *addr = r.base + uint32_t(offset);
    e.in_mmio_ = true;
    e.mmio_addr_ = *addr;
    e.quiet_ = 0;
    if (e.profile_) e.profile_->access(kAccessCycles);
    return e;
}

uint64_t Emulator::mmio_read(uc_engine *, uint64_t offset, unsigned size, void *region)
{
    uint32_t addr;
    Emulator &e = begin_mmio(region, offset, &addr);
    e.poll_.next = e.board_.scheduler().next_time();
    e.work_.reads++;
    uint64_t v = 0;
    switch (size) {
    case 1: v = e.board_.read8(addr); break;
    case 2: v = e.board_.read16(addr); break;
    case 4: v = e.board_.read32(addr); break;
    default: fault("bus fault: %u-byte register read at 0x%08X", size, addr);
    }
    e.in_mmio_ = false;
    e.budget_ = e.next_budget(); // the access's time is the board's: nothing pending
    Poll &p = e.poll_;
    if (addr == p.addr && uint32_t(v) == p.value) {
        p.same++;
    } else {
        p.addr = addr;
        p.value = uint32_t(v);
        p.same = 0;
        p.given_up = false;
    }
    return v;
}

void Emulator::mmio_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *region)
{
    uint32_t addr;
    Emulator &e = begin_mmio(region, offset, &addr);
    e.work_.writes++;
    switch (size) {
    case 1: e.board_.write8(addr, uint8_t(value)); break;
    case 2: e.board_.write16(addr, uint16_t(value)); break;
    case 4: e.board_.write32(addr, uint32_t(value)); break;
    default: fault("bus fault: %u-byte register write at 0x%08X", size, addr);
    }
    e.in_mmio_ = false;
    e.budget_ = e.next_budget();
    e.poll_.addr = 0;
    e.poll_.same = 0;
    e.poll_.given_up = false;
}

// ---- the run --------------------------------------------------------------------------------

// The reset vector: SP from word 0, the entry from word 1 of the table at
// the start of flash.
uint32_t Emulator::reset_entry()
{
    uint32_t word[2];
    std::memcpy(word, flash_.data(), sizeof word);
    if (!(word[1] & 1)) crash("the reset vector " + hex(word[1]) + " has no Thumb bit");
    set_reg(UC_ARM_REG_SP, word[0]);
    return word[1] & ~1u;
}

void Emulator::run()
{
    uint32_t pc = reset_entry();
    if (debugger_) pc = debug_halt({Halt::Reset, pc});
    for (;;) {
        stop_ = Stop::None;
        mem_fault_.set = false;
        check_ = true;
        quiet_ = 0;
        poll_.head = 0;
        const uc_err err = uc_api_.emu_start(uc_, pc | 1, 0, 0, 0);
        if (stop_ == Stop::Finish || (finish_ && err == UC_ERR_OK)) return;
        if (mem_fault_.set) {
            pc = memory_fault();
            continue;
        }
        if (err != UC_ERR_OK) {
            const uint32_t p = reg(UC_ARM_REG_PC) & ~1u;
            if (err == UC_ERR_INSN_INVALID) {
                pc =
                    usage_fault(Scb::kUndefInstr, "usage fault: an undefined instruction at PC " + elf_.describe(p), p);
                continue;
            }
            crash(std::string("the core stopped (") + uc_api_.strerror(err) + ") at PC " + elf_.describe(p));
        }
        const size_t depth = active_.size();
        pc = after_stop();
        // A step that enters an exception halts at the handler's first instruction.
        if (stepping_ && active_.size() > depth) pc = debug_halt({Halt::Step, pc});
    }
}

// Unicorn stopped at a hook's request: do what the hook asked for and say
// where the run goes on.
uint32_t Emulator::after_stop()
{
    switch (stop_) {
    case Stop::Interrupt: {
        const int v = ready_vector();
        if (v < 0) return stop_pc_;
        if (v == 15)
            board_.scb().systick_pending = false;
        else
            board_.nvic().clear_pending(v - 16);
        return enter(unsigned(v), stop_pc_);
    }
    case Stop::Return: return leave(stop_pc_ | 1);
    case Stop::Wfi: {
        const uint32_t next = wfi_pc_ + wfi_size_;
        sync();
        board_.cpu().wfi();
        return next;
    }
    case Stop::Halt: return halted(stop_pc_);
    case Stop::NoFpu: {
        const uint32_t at = first_fpu_instruction(stop_pc_, block_size_);
        const std::string what = "usage fault: a floating-point instruction at PC " + elf_.describe(at) +
                                 " while CPACR leaves the FPU (CP10, CP11) off";
        // The block stopped before its first instruction: a debugger sees
        // the fault only where that is the floating-point one.
        if (at != stop_pc_) crash(what, board_.scb().usage_fault(Scb::kNoCp));
        return usage_fault(Scb::kNoCp, what, at);
    }
    case Stop::CpuException: {
        const std::string what =
            std::string("usage fault: ") + emu::exception_name(intno_) + " at PC " + elf_.describe(stop_pc_);
        const uint32_t bits = intno_ == 1    ? Scb::kUndefInstr
                              : intno_ == 17 ? Scb::kNoCp
                              : intno_ == 18 ? Scb::kInvState
                                             : 0;
        if (bits) return usage_fault(bits, what, stop_pc_ & ~1u);
        crash(what);
    }
    case Stop::Trap: set_reg(UC_ARM_REG_PC, stop_pc_ | 1); return usage_fault(trap_bits_, trap_what_, stop_pc_, false);
    case Stop::Retranslate:
    case Stop::Finish: return stop_pc_; // for Finish, run() has returned before
    case Stop::Debug: return debug_halt(debug_why_);
    case Stop::None: break;
    }
    // A WFI that ended the run before its hook could say so.
    const uint32_t p = reg(UC_ARM_REG_PC);
    if (wfi_pc_ && p == wfi_pc_ + wfi_size_) {
        sync();
        board_.cpu().wfi();
        return p;
    }
    crash("the core stopped for no known reason at PC " + elf_.describe(p));
}

} // namespace sim
