#include "sim/emulator/emulator.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "sim/engine/fault.h"

namespace sim {

namespace {

constexpr uint32_t kExcReturnBase = 0xFFFFFF00; // EXC_RETURN values live above this
constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr uint32_t kXpsrRealigned = 1u << 9; // the frame was pushed 4 bytes lower to align it on 8
constexpr uint32_t kControlFpca = 1u << 2;    // floating-point context active
constexpr uint32_t kControlSpsel = 1u << 1;
constexpr unsigned kExcpExceptionExit = 8;     // Unicorn's interrupt number for an exception return

struct MmioRange {
    uint32_t base, size;
};
constexpr MmioRange kMmio[] = {
    {0x40000000, 0x00100000}, // peripherals
    {0x50000000, 0x01000000}, // the CNN accelerator
    {0xE0000000, 0x00100000}, // the core's own blocks: SysTick, NVIC, SCB
};

void check(uc_err e, const char *what)
{
    if (e != UC_ERR_OK) fault("emulator: %s failed: %s", what, uc_strerror(e));
}

bool is_wide(uint16_t hw) { return (hw >> 11) >= 0x1D; }

// A coprocessor instruction for CP10/CP11: the FPU's.
bool is_fpu(uint16_t hw1, uint16_t hw2)
{
    const unsigned top = hw1 >> 8;
    const bool coproc = (top & 0xEE) == 0xEC || (top & 0xEF) == 0xEE; // LDC/STC/MCRR/MRRC, CDP/MCR/MRC
    return coproc && ((hw2 >> 9) & 7) == 5;
}

std::string hex(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

const char *exception_name(uint32_t intno)
{
    switch (intno) {
    case 1: return "an undefined instruction";
    case 2: return "an SVC instruction (supervisor calls are not modelled)";
    case 3: return "an instruction fetch fault";
    case 4: return "a data access fault";
    case 7: return "a breakpoint (BKPT)";
    case 17: return "a coprocessor instruction for a coprocessor that is off";
    case 18: return "an invalid state (a branch to an address without the Thumb bit)";
    case 22: return "an unaligned access";
    }
    return "an exception the emulator does not know";
}

} // namespace

// ---- set-up ------------------------------------------------------------------

Emulator::Emulator(Board &board, const ElfImage &elf)
    : board_(board), elf_(elf), flash_(kFlashSize, 0xFF) /* erased flash reads as ones */, flash_blocks_(kFlashSize / 2)
{
    // Thumb mode only, and the Cortex-M4 model before anything else: with the
    // M-profile mode flag Unicorn would stay a Cortex-M33.
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "uc_open");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "selecting the Cortex-M4");

    check(uc_mem_map(uc_, kFlashBase, kFlashSize, UC_PROT_ALL), "mapping flash");
    check(uc_mem_map(uc_, kSramBase, kSramSize, UC_PROT_ALL), "mapping SRAM");
    regions_.reserve(std::size(kMmio));
    for (const MmioRange &r : kMmio) {
        regions_.push_back({this, r.base});
        check(uc_mmio_map(uc_, r.base, r.size, mmio_read, &regions_.back(), mmio_write, &regions_.back()), "mapping registers");
    }

    // The segments at their load addresses: code and constants in flash, the
    // initialised data's image after them (the start-up code copies it).
    for (const ElfImage::Segment &s : elf.segments()) {
        if (s.bytes.empty()) continue;
        const uint64_t end = uint64_t(s.paddr) + s.bytes.size();
        if (s.paddr >= kFlashBase && end <= uint64_t(kFlashBase) + kFlashSize) {
            std::memcpy(&flash_[s.paddr - kFlashBase], s.bytes.data(), s.bytes.size());
        } else if (s.paddr >= kSramBase && end <= uint64_t(kSramBase) + kSramSize) {
            check(uc_mem_write(uc_, s.paddr, s.bytes.data(), s.bytes.size()), "loading a segment into SRAM");
        } else {
            fault("emulator: a segment of %zu bytes at 0x%08X lies outside flash and SRAM", s.bytes.size(), s.paddr);
        }
    }
    check(uc_mem_write(uc_, kFlashBase, flash_.data(), flash_.size()), "loading flash");
    check(uc_mem_protect(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC), "protecting flash");

    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(hook_block), this, 1, 0), "the block hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(hook_intr), this, 1, 0), "the interrupt hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void *>(hook_unmapped), this, 1, 0),
          "the memory fault hook");
    find_wfi();

    board_.cpu().attach(this, kAccessCycles);
    board_.bus().set_memory(this);
}

Emulator::~Emulator()
{
    board_.cpu().attach(nullptr, 0);
    board_.bus().set_memory(nullptr);
    if (uc_) uc_close(uc_);
}

// WFI only ends Unicorn's run without a word: every WFI in the code gets a
// hook of its own.
void Emulator::find_wfi()
{
    for (const ElfImage::CodeRange &r : elf_.code()) {
        if (r.begin < kFlashBase || r.end > kFlashBase + kFlashSize) continue;
        for (uint32_t pc = r.begin & ~1u; pc + 2 <= r.end;) {
            const uint16_t hw1 = halfword(pc);
            const bool wide = is_wide(hw1) && pc + 4 <= r.end;
            const uint16_t hw2 = wide ? halfword(pc + 2) : 0;
            if ((!wide && hw1 == 0xBF30) || (wide && hw1 == 0xF3AF && hw2 == 0x8003)) {
                uc_hook h;
                check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(hook_wfi), this, pc, pc), "a WFI hook");
            }
            pc += wide ? 4 : 2;
        }
    }
}

// ---- registers and memory ----------------------------------------------------

uint32_t Emulator::reg(int id) const
{
    uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
}

void Emulator::set_reg(int id, uint32_t v) { uc_reg_write(uc_, id, &v); }

uint32_t Emulator::arg(unsigned n) const { return n < 4 ? reg(UC_ARM_REG_R0 + int(n)) : 0; }

bool Emulator::primask() const { return reg(UC_ARM_REG_PRIMASK) & 1; }

uint16_t Emulator::halfword(uint32_t addr) const
{
    if (addr - kFlashBase < kFlashSize - 1) return uint16_t(flash_[addr - kFlashBase] | flash_[addr - kFlashBase + 1] << 8);
    uint16_t v = 0;
    uc_mem_read(uc_, addr, &v, 2);
    return v;
}

bool Emulator::read(uint32_t addr, void *dst, size_t n)
{
    const uint64_t end = uint64_t(addr) + n;
    const bool flash = addr >= kFlashBase && end <= uint64_t(kFlashBase) + kFlashSize;
    const bool sram = addr >= kSramBase && end <= uint64_t(kSramBase) + kSramSize;
    if (!flash && !sram) return false;
    return uc_mem_read(uc_, addr, dst, n) == UC_ERR_OK;
}

bool Emulator::write(uint32_t addr, const void *src, size_t n)
{
    const uint64_t end = uint64_t(addr) + n;
    if (addr < kSramBase || end > uint64_t(kSramBase) + kSramSize) return false; // flash is read-only on the bus
    return uc_mem_write(uc_, addr, src, n) == UC_ERR_OK;
}

// ---- time ------------------------------------------------------------------------

void Emulator::sync()
{
    if (pending_) {
        const uint64_t n = pending_;
        pending_ = 0;
        board_.run_cycles(n);
    }
    check_ = true;
}

Time Emulator::now() const
{
    const uint64_t n = pending_ > block_count_ ? pending_ - block_count_ : 0;
    if (n == 0) return board_.now();
    return std::max(board_.now(), board_.time_at_cycle(board_.cycles() + n));
}

uint64_t Emulator::cycles_to_next_event() const
{
    const Time next = board_.scheduler().next_time();
    if (next == kNever) return UINT64_MAX;
    const Time t = board_.now();
    if (next <= t) return 0;
    return uint64_t((__uint128_t(next - t) * board_.core_hz() + 999999999999ull) / 1000000000000ull);
}

// ---- blocks ------------------------------------------------------------------------

Emulator::Block Emulator::decode(uint32_t addr, uint32_t size) const
{
    Block b;
    b.size = size;
    unsigned count = 0;
    for (uint32_t pc = addr; pc < addr + size;) {
        const uint16_t hw1 = halfword(pc);
        const bool wide = is_wide(hw1);
        const uint16_t hw2 = wide ? halfword(pc + 2) : 0;
        if (wide && is_fpu(hw1, hw2)) b.flags |= kFpu;
        count++;
        pc += wide ? 4 : 2;
    }
    b.count = uint16_t(std::min(count, 0xFFFFu));
    const uint16_t hw1 = halfword(addr);
    if ((size == 2 && hw1 == 0xE7FE) || (size == 4 && hw1 == 0xF7FF && halfword(addr + 2) == 0xBFFE)) b.flags |= kSpin;
    return b;
}

const Emulator::Block &Emulator::block(uint32_t addr, uint32_t size)
{
    Block &b = addr - kFlashBase < kFlashSize ? flash_blocks_[(addr - kFlashBase) >> 1] : other_blocks_[addr];
    if (b.size != size) b = decode(addr, size);
    return b;
}

void Emulator::hook_block(uc_engine *, uint64_t addr, uint32_t size, void *self)
{
    Emulator &e = *static_cast<Emulator *>(self);
    const Block &b = e.block(uint32_t(addr), size);
    e.pending_ += b.count;
    e.instructions_ += b.count;
    e.block_addr_ = uint32_t(addr);
    e.block_size_ = size;
    e.block_count_ = b.count;
    // A block with a floating-point instruction needs a look only while
    // CPACR keeps the FPU off.
    const bool look = (b.flags & kSpin) || ((b.flags & kFpu) && !e.fpu_enabled());
    if (e.pending_ >= e.budget_ || e.check_ || look) e.block_slow(uint32_t(addr), b);
}

// At the start of a block: events that are due, the core stopping for good,
// the FPU check, interrupts.
void Emulator::block_slow(uint32_t addr, const Block &b)
{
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
    if (b.flags & kSpin) {
        stop(Stop::Halt, addr);
        return;
    }
    if ((b.flags & kFpu) && !fpu_enabled()) {
        stop(Stop::NoFpu, addr);
        return;
    }
    if (ready_vector() >= 0 && active_.empty()) {
        if (!primask()) {
            not_run();
            stop(Stop::Interrupt, addr);
            return;
        }
        check_ = true; // masked: look again at every block until PRIMASK clears
    }
    budget_ = cycles_to_next_event();
}

void Emulator::stop(Stop why, uint32_t pc)
{
    stop_ = why;
    stop_pc_ = pc;
    uc_emu_stop(uc_);
}

void Emulator::finish()
{
    finish_ = true;
    check_ = true;
}

bool Emulator::fpu_enabled() const { return (board_.scb().cpacr() & 0x00F00000) == 0x00F00000; }

// All priorities are equal: SysTick first, then the lowest-numbered
// interrupt, as the host build takes them.
int Emulator::ready_vector() const
{
    if (board_.scb().systick_pending) return 15;
    const int irq = board_.nvic().next_ready();
    return irq < 0 ? -1 : 16 + irq;
}

// ---- hooks -------------------------------------------------------------------------

void Emulator::hook_wfi(uc_engine *, uint64_t addr, uint32_t size, void *self)
{
    Emulator &e = *static_cast<Emulator *>(self);
    e.wfi_pc_ = uint32_t(addr);
    e.wfi_size_ = size;
    e.stop(Stop::Wfi, uint32_t(addr));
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

uint64_t Emulator::mmio_read(uc_engine *, uint64_t offset, unsigned size, void *region)
{
    const Region &r = *static_cast<Region *>(region);
    Emulator &e = *r.emu;
    const uint32_t addr = r.base + uint32_t(offset);
    e.in_mmio_ = true;
    e.mmio_addr_ = addr;
    uint64_t v = 0;
    switch (size) {
    case 1: v = e.board_.read8(addr); break;
    case 2: v = e.board_.read16(addr); break;
    case 4: v = e.board_.read32(addr); break;
    default: fault("bus fault: %u-byte register read at 0x%08X", size, addr);
    }
    e.in_mmio_ = false;
    return v;
}

void Emulator::mmio_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *region)
{
    const Region &r = *static_cast<Region *>(region);
    Emulator &e = *r.emu;
    const uint32_t addr = r.base + uint32_t(offset);
    e.in_mmio_ = true;
    e.mmio_addr_ = addr;
    switch (size) {
    case 1: e.board_.write8(addr, uint8_t(value)); break;
    case 2: e.board_.write16(addr, uint16_t(value)); break;
    case 4: e.board_.write32(addr, uint32_t(value)); break;
    default: fault("bus fault: %u-byte register write at 0x%08X", size, addr);
    }
    e.in_mmio_ = false;
}

// ---- code hooks for measurements ----------------------------------------------------

void Emulator::hook_code(uc_engine *, uint64_t addr, uint32_t, void *self)
{
    Emulator &e = *static_cast<Emulator *>(self);
    const uint32_t a = uint32_t(addr);
    if (auto it = e.returns_.find(a); it != e.returns_.end()) {
        const uint32_t sp = e.reg(UC_ARM_REG_SP);
        std::vector<std::function<void()>> due;
        auto &list = it->second;
        for (auto w = list.begin(); w != list.end();) {
            if (w->sp == sp) {
                due.push_back(std::move(w->fn));
                w = list.erase(w);
            } else {
                ++w;
            }
        }
        for (auto &fn : due) fn();
    }
    if (auto it = e.code_hooks_.find(a); it != e.code_hooks_.end()) {
        const auto fns = it->second;
        for (const auto &fn : fns) fn();
    }
    if (e.finish_) e.stop(Stop::Finish, a);
}

void Emulator::hook_address(uint32_t addr)
{
    if (code_hooks_.count(addr) || returns_.count(addr)) return;
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(hook_code), this, addr, addr), "a code hook");
    // Code translated before the hook existed would not call it.
    uc_ctl_remove_cache(uc_, addr, addr + 2);
}

void Emulator::on_code(uint32_t addr, std::function<void()> fn)
{
    addr &= ~1u;
    hook_address(addr);
    code_hooks_[addr].push_back(std::move(fn));
}

void Emulator::on_return(std::function<void()> fn)
{
    const uint32_t ret = reg(UC_ARM_REG_LR) & ~1u;
    const uint32_t sp = reg(UC_ARM_REG_SP);
    hook_address(ret);
    returns_[ret].push_back({sp, std::move(fn)});
}

// ---- exceptions ----------------------------------------------------------------------

// Exception entry as the core does it: the frame (R0-R3, R12, LR, the return
// address, xPSR, and S0-S15 with FPSCR when the floating-point context is
// active) on the main stack, aligned on 8 bytes (xPSR bit 9 says a word was
// skipped), EXC_RETURN in LR, the exception number in IPSR, FPCA cleared.
// The chip stacks the FPU registers lazily, when the handler first uses the
// FPU; storing them at once has the same effect on the program.
uint32_t Emulator::enter(unsigned vector, uint32_t return_pc)
{
    const uint32_t control = reg(UC_ARM_REG_CONTROL);
    const bool thread = active_.empty();
    if (thread && (control & kControlSpsel)) crash("an exception taken on the process stack (CONTROL.SPSEL), which is not modelled, at PC " + elf_.describe(return_pc));
    const bool fp = control & kControlFpca;
    const uint32_t sp = reg(UC_ARM_REG_SP);
    const uint32_t frame_size = fp ? 0x68 : 0x20;
    const uint32_t frame = (sp - frame_size) & ~7u;
    if (frame < kSramBase || frame + frame_size > kSramBase + kSramSize)
        crash("stack overflow: the frame of exception " + std::to_string(vector) + " would go to " + hex(frame) + ", outside SRAM, at PC " +
              elf_.describe(return_pc));

    uint32_t w[26] = {};
    for (int i = 0; i < 4; i++) w[i] = reg(UC_ARM_REG_R0 + i);
    w[4] = reg(UC_ARM_REG_R12);
    w[5] = reg(UC_ARM_REG_LR);
    w[6] = return_pc & ~1u;
    w[7] = (reg(UC_ARM_REG_XPSR) & ~kXpsrRealigned) | kXpsrThumb | ((sp & 4) ? kXpsrRealigned : 0);
    if (fp) {
        for (int i = 0; i < 16; i++) w[8 + i] = reg(UC_ARM_REG_S0 + i);
        w[24] = reg(UC_ARM_REG_FPSCR);
    }
    uc_mem_write(uc_, frame, w, frame_size);

    const uint32_t entry_addr = board_.scb().vtor() + 4 * vector;
    uint32_t handler = 0;
    if (!read(entry_addr, &handler, 4)) crash("the vector table entry of exception " + std::to_string(vector) + " at " + hex(entry_addr) + " is not in memory");
    if (!(handler & 1))
        crash("the vector of exception " + std::to_string(vector) + " (" + hex(handler) + " at " + hex(entry_addr) + ") has no Thumb bit");

    uint32_t exc_return = thread ? 0xFFFFFFF9 : 0xFFFFFFF1;
    if (fp) exc_return &= ~0x10u;
    set_reg(UC_ARM_REG_SP, frame);
    set_reg(UC_ARM_REG_LR, exc_return);
    set_reg(UC_ARM_REG_IPSR, vector);
    set_reg(UC_ARM_REG_CONTROL, control & ~kControlFpca);
    active_.push_back({vector, exc_return});
    board_.cpu().count_interrupt();
    pending_ += kExceptionCycles;
    return handler & ~1u;
}

uint32_t Emulator::leave(uint32_t exc_return)
{
    if (active_.empty()) crash("a branch to " + hex(exc_return) + " outside any exception handler");
    const unsigned kind = exc_return & 0xF;
    if ((exc_return & 0xFFFFFFE0) != 0xFFFFFFE0 || (kind != 0x1 && kind != 0x9 && kind != 0xD))
        crash("an exception return with the bad value " + hex(exc_return));
    if (kind == 0xD) crash("an exception return to the process stack, which is not modelled");
    const bool fp = !(exc_return & 0x10);
    const uint32_t sp = reg(UC_ARM_REG_SP);
    const uint32_t frame_size = fp ? 0x68 : 0x20;
    uint32_t w[26] = {};
    if (!read(sp, w, frame_size)) crash("the exception frame at " + hex(sp) + " is not in SRAM");

    for (int i = 0; i < 4; i++) set_reg(UC_ARM_REG_R0 + i, w[i]);
    set_reg(UC_ARM_REG_R12, w[4]);
    set_reg(UC_ARM_REG_LR, w[5]);
    if (fp) {
        for (int i = 0; i < 16; i++) set_reg(UC_ARM_REG_S0 + i, w[8 + i]);
        set_reg(UC_ARM_REG_FPSCR, w[24]);
    }
    active_.pop_back();
    const uint32_t control = reg(UC_ARM_REG_CONTROL);
    set_reg(UC_ARM_REG_CONTROL, fp ? control | kControlFpca : control & ~kControlFpca);
    set_reg(UC_ARM_REG_XPSR, (w[7] & ~kXpsrRealigned & ~0x1FFu) | active_vector());
    set_reg(UC_ARM_REG_IPSR, active_vector());
    set_reg(UC_ARM_REG_SP, sp + frame_size + ((w[7] & kXpsrRealigned) ? 4 : 0));
    pending_ += kExceptionCycles;
    check_ = true; // something that became ready meanwhile is taken now
    return w[6];
}

std::string Emulator::handler_name(unsigned vector) const
{
    uint32_t entry = 0;
    const uint32_t at = board_.scb().vtor() + 4 * vector;
    if (!const_cast<Emulator *>(this)->read(at, &entry, 4)) return "vector " + std::to_string(vector);
    const ElfImage::Symbol *s = elf_.containing(entry & ~1u);
    return s ? s->name : "the handler at " + hex(entry & ~1u);
}

void Emulator::halted(uint32_t pc)
{
    const ElfImage::Symbol *s = elf_.containing(pc);
    const bool default_handler = s && s->function && s->weak && s->name.size() > 7 &&
                                 s->name.compare(s->name.size() - 7, 7, "Handler") == 0;
    if (default_handler)
        board_.halt(2, "the firmware reached the default handler " + s->name + " (an unexpected exception) at PC " + elf_.describe(pc));
    board_.halt(1, "the firmware stopped (halted) at PC " + elf_.describe(pc));
}

void Emulator::crash(const std::string &what)
{
    board_.stop(2, what + "; the chip would take a HardFault (" + handler_name(3) + ")");
}

// ---- finding the instruction behind an access ------------------------------------------
//
// Unicorn reports the start of the block, not the instruction, when a memory
// access faults. The registers are those just before the faulting
// instruction, so the first load or store of the block whose address,
// computed from them, covers the faulting address is the one.
uint32_t Emulator::locate(uint32_t begin, uint32_t size, uint32_t addr) const
{
    uint32_t r[16];
    for (int i = 0; i < 13; i++) r[i] = reg(UC_ARM_REG_R0 + i);
    r[13] = reg(UC_ARM_REG_SP);
    r[14] = reg(UC_ARM_REG_LR);
    for (uint32_t pc = begin; pc < begin + size;) {
        const uint16_t hw1 = halfword(pc);
        const bool wide = is_wide(hw1);
        const uint16_t hw2 = wide ? halfword(pc + 2) : 0;
        r[15] = pc + 4;
        const uint32_t lit = (pc + 4) & ~3u;
        uint32_t lo = 0, len = 0;
        if (!wide) {
            const unsigned rn = (hw1 >> 3) & 7, imm5 = (hw1 >> 6) & 31;
            switch (hw1 >> 11) {
            case 0x09: lo = lit + (hw1 & 0xFF) * 4, len = 4; break;                          // LDR literal
            case 0x0A: case 0x0B: lo = r[rn] + r[(hw1 >> 6) & 7], len = 4; break;            // register offset
            case 0x0C: case 0x0D: lo = r[rn] + imm5 * 4, len = 4; break;                     // STR/LDR
            case 0x0E: case 0x0F: lo = r[rn] + imm5, len = 1; break;                         // STRB/LDRB
            case 0x10: case 0x11: lo = r[rn] + imm5 * 2, len = 2; break;                     // STRH/LDRH
            case 0x12: case 0x13: lo = r[13] + (hw1 & 0xFF) * 4, len = 4; break;             // SP-relative
            case 0x18: case 0x19: lo = r[(hw1 >> 8) & 7], len = 4 * __builtin_popcount(hw1 & 0xFF); break; // STM/LDM
            case 0x16: case 0x17:
                if ((hw1 & 0xFE00) == 0xB400) lo = r[13] - 4 * __builtin_popcount(hw1 & 0x1FF), len = 4 * __builtin_popcount(hw1 & 0x1FF);
                if ((hw1 & 0xFE00) == 0xBC00) lo = r[13], len = 4 * __builtin_popcount(hw1 & 0x1FF);
                break;
            }
        } else {
            const unsigned rn = hw1 & 0xF;
            const uint32_t base = rn == 15 ? lit : r[rn];
            const bool p = hw1 & 0x100, u = hw1 & 0x80, w = hw1 & 0x20;
            if ((hw1 & 0xFE00) == 0xF800) { // load/store of one register
                len = 1u << std::min((hw1 >> 5) & 3, 2);
                if (rn == 15) lo = u ? lit + (hw2 & 0xFFF) : lit - (hw2 & 0xFFF);
                else if (u) lo = base + (hw2 & 0xFFF);
                else if (hw2 & 0x800) lo = (hw2 & 0x400) ? ((hw2 & 0x200) ? base + (hw2 & 0xFF) : base - (hw2 & 0xFF)) : base;
                else if ((hw2 & 0xFC0) == 0) lo = base + (r[hw2 & 0xF] << ((hw2 >> 4) & 3));
                else len = 0;
            } else if ((hw1 & 0xFE40) == 0xE840) { // LDRD/STRD, exclusives, table branches
                if (p || w) lo = p ? (u ? base + (hw2 & 0xFF) * 4 : base - (hw2 & 0xFF) * 4) : base, len = 8;
                else if ((hw1 & 0xFFF0) == 0xE8D0 && (hw2 & 0xFFE0) == 0xF000) lo = base + (r[hw2 & 0xF] << ((hw2 >> 4) & 1)), len = 2;
                else lo = base + ((hw1 & 0xFFF0) == 0xE840 || (hw1 & 0xFFF0) == 0xE850 ? (hw2 & 0xFF) * 4 : 0), len = 4;
            } else if ((hw1 & 0xFE40) == 0xE800) { // LDM/STM
                const uint32_t n = 4 * __builtin_popcount(hw2);
                lo = ((hw1 >> 7) & 3) == 2 ? base - n : base, len = n;
            } else if (is_fpu(hw1, hw2) && (hw1 & 0xEE00) == 0xEC00 && (p || u || w)) { // VLDR/VSTR/VLDM/VSTM
                const uint32_t imm = (hw2 & 0xFF) * 4;
                if (p && !w) lo = u ? base + imm : base - imm, len = 8;
                else lo = p ? base - imm : base, len = imm;
            }
        }
        if (len && addr - lo < len) return pc;
        pc += wide ? 4 : 2;
    }
    return 0;
}

uint32_t Emulator::first_fpu_instruction(uint32_t begin, uint32_t size) const
{
    for (uint32_t pc = begin; pc < begin + size;) {
        const uint16_t hw1 = halfword(pc);
        const bool wide = is_wide(hw1);
        if (wide && is_fpu(hw1, halfword(pc + 2))) return pc;
        pc += wide ? 4 : 2;
    }
    return begin;
}

std::string Emulator::where() const
{
    if (in_mmio_) {
        const uint32_t pc = locate(block_addr_, block_size_, mmio_addr_);
        if (pc) return "the instruction at PC " + elf_.describe(pc);
    }
    return "in the block at PC " + elf_.describe(block_addr_);
}

// ---- the run --------------------------------------------------------------------------------

void Emulator::run()
{
    uint32_t word[2];
    std::memcpy(word, flash_.data(), sizeof word);
    if (!(word[1] & 1)) crash("the reset vector " + hex(word[1]) + " has no Thumb bit");
    set_reg(UC_ARM_REG_SP, word[0]);
    uint32_t pc = word[1] & ~1u;

    for (;;) {
        stop_ = Stop::None;
        mem_fault_.set = false;
        check_ = true;
        const uc_err err = uc_emu_start(uc_, pc | 1, 0, 0, 0);
        if (stop_ == Stop::Finish || (finish_ && err == UC_ERR_OK)) return;

        if (mem_fault_.set) {
            const MemFault f = mem_fault_;
            std::string what;
            switch (f.type) {
            case UC_MEM_FETCH_UNMAPPED:
            case UC_MEM_FETCH_PROT:
                crash("bus fault: instruction fetch from " + hex(f.addr) + ", where no code can be, after the block at PC " +
                      elf_.describe(block_addr_));
            case UC_MEM_WRITE_PROT: what = "write of " + std::to_string(f.size) + " bytes to flash at " + hex(f.addr); break;
            case UC_MEM_WRITE_UNMAPPED: what = "write of " + std::to_string(f.size) + " bytes to " + hex(f.addr) + ", where nothing is"; break;
            default: what = "read of " + std::to_string(f.size) + " bytes at " + hex(f.addr) + ", where nothing is"; break;
            }
            const uint32_t at = locate(block_addr_, block_size_, f.addr);
            crash("bus fault: " + what + ", by the instruction at PC " + elf_.describe(at ? at : block_addr_));
        }
        if (err != UC_ERR_OK) {
            const uint32_t p = reg(UC_ARM_REG_PC);
            if (err == UC_ERR_INSN_INVALID) crash("usage fault: an undefined instruction at PC " + elf_.describe(p));
            crash(std::string("the core stopped (") + uc_strerror(err) + ") at PC " + elf_.describe(p));
        }

        switch (stop_) {
        case Stop::Interrupt: {
            const int v = ready_vector();
            pc = stop_pc_;
            if (v < 0) break;
            if (v == 15) board_.scb().systick_pending = false;
            else board_.nvic().clear_pending(v - 16);
            pc = enter(unsigned(v), stop_pc_);
            break;
        }
        case Stop::Return: pc = leave(stop_pc_ | 1); break;
        case Stop::Wfi:
            pc = wfi_pc_ + wfi_size_;
            sync();
            board_.cpu().wfi();
            break;
        case Stop::Halt: halted(stop_pc_);
        case Stop::NoFpu: {
            const uint32_t at = first_fpu_instruction(stop_pc_, block_size_);
            crash("usage fault: a floating-point instruction at PC " + elf_.describe(at) +
                      " while CPACR leaves the FPU (CP10, CP11) off");
        }
        case Stop::CpuException:
            crash(std::string("usage fault: ") + exception_name(intno_) + " at PC " + elf_.describe(stop_pc_));
        case Stop::Finish: return;
        case Stop::None: {
            // A WFI that ended the run before its hook could say so.
            const uint32_t p = reg(UC_ARM_REG_PC);
            if (wfi_pc_ && p == wfi_pc_ + wfi_size_) {
                pc = p;
                sync();
                board_.cpu().wfi();
                break;
            }
            crash("the core stopped for no known reason at PC " + elf_.describe(p));
        }
        }
    }
}

// ---- the runner's entry ---------------------------------------------------------------------

namespace {
struct Prepared {
    ElfImage elf;
    bool quiet = false;
    bool ready = false;
};
Prepared &prepared()
{
    static Prepared p;
    return p;
}
} // namespace

void prepare_elf(const std::string &path, bool quiet)
{
    Prepared &p = prepared();
    std::string error;
    if (!p.elf.load(path, &error)) {
        log("vboard: %s\n", error.c_str());
        _exit(2);
    }
    p.quiet = quiet;
    p.ready = true;
}

void run_prepared_elf()
{
    Prepared &p = prepared();
    Board *board = Board::current();
    if (!p.ready || !board) fault("no chip image prepared, or no board to run it on");
    Emulator emu(*board, p.elf);
    const auto started = std::chrono::steady_clock::now();
    if (!p.quiet) {
        auto inner = std::move(board->on_stop);
        board->on_stop = [inner = std::move(inner), &emu, started](int status) {
            if (inner) inner(status);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            log("vboard: %llu instructions executed (%.0f million a second)\n", (unsigned long long)emu.instructions(),
                s > 0 ? double(emu.instructions()) / s / 1e6 : 0.0);
        };
    }
    emu.run();
    board->stop(0, "");
}

} // namespace sim
