// Exception entry and return as the Cortex-M4 does them, how the run ends
// when the core stops for good or takes an exception the emulator does not
// model, and how a fault reaches a debugger.
#include "sim/emulator/emulator.h"

#include "sim/emulator/internal.h"
#include "sim/emulator/profile.h"

namespace sim {

using emu::hex;

namespace {

constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr uint32_t kXpsrRealigned = 1u << 9; // the frame was pushed 4 bytes lower to align it on 8
constexpr uint32_t kControlFpca = 1u << 2;   // floating-point context active
constexpr uint32_t kControlSpsel = 1u << 1;

} // namespace

// All priorities are equal: SysTick first, then the lowest-numbered
// interrupt, as the host build takes them.
int Emulator::ready_vector() const
{
    if (board_.scb().systick_pending) return 15;
    const int irq = board_.nvic().next_ready();
    return irq < 0 ? -1 : 16 + irq;
}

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
    if (thread && (control & kControlSpsel))
        crash("an exception taken on the process stack (CONTROL.SPSEL), which is not modelled, at PC " +
              elf_.describe(return_pc));
    const bool fp = control & kControlFpca;
    const uint32_t sp = reg(UC_ARM_REG_SP);
    const uint32_t frame_size = fp ? 0x68 : 0x20;
    const uint32_t frame = (sp - frame_size) & ~7u;
    if (frame < kSramBase || frame + frame_size > kSramBase + kSramSize)
        crash("stack overflow: the frame of exception " + std::to_string(vector) + " would go to " + hex(frame) +
              ", outside SRAM, at PC " + elf_.describe(return_pc));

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
    uc_api_.mem_write(uc_, frame, w, frame_size);

    const uint32_t entry_addr = board_.scb().vtor() + 4 * vector;
    uint32_t handler = 0;
    if (!read(entry_addr, &handler, 4))
        crash("the vector table entry of exception " + std::to_string(vector) + " at " + hex(entry_addr) +
              " is not in memory");
    if (!(handler & 1))
        crash("the vector of exception " + std::to_string(vector) + " (" + hex(handler) + " at " + hex(entry_addr) +
              ") has no Thumb bit");

    uint32_t exc_return = thread ? 0xFFFFFFF9 : 0xFFFFFFF1;
    if (fp) exc_return &= ~0x10u;
    set_reg(UC_ARM_REG_SP, frame);
    set_reg(UC_ARM_REG_LR, exc_return);
    set_reg(UC_ARM_REG_IPSR, vector);
    set_reg(UC_ARM_REG_CONTROL, control & ~kControlFpca);
    active_.push_back({vector, exc_return});
    if (profile_) profile_->exception_entry();
    board_.cpu().count_interrupt(vector, instructions_ == returned_at_);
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
    returned_at_ = instructions_;
    if (profile_) profile_->exception_return();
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

uint32_t Emulator::halted(uint32_t pc)
{
    // The block's spin is seen before the debugger's hook on its instruction.
    if (debugger_ && !resumed_ && (stepping_ || breakpoints_.count(pc)))
        return debug_halt({stepping_ ? Halt::Step : Halt::Breakpoint, pc});
    const ElfImage::Symbol *s = elf_.containing(pc);
    const bool default_handler =
        s && s->function && s->weak && s->name.size() > 7 && s->name.compare(s->name.size() - 7, 7, "Handler") == 0;
    if (default_handler)
        board_.halt(2, "the firmware reached the default handler " + s->name + " (an unexpected exception) at PC " +
                           elf_.describe(pc));
    board_.halt(1, "the firmware stopped (halted) at PC " + elf_.describe(pc));
}

namespace {

const char *exception_title(unsigned vector)
{
    return vector == 6 ? "UsageFault" : vector == 5 ? "BusFault" : "HardFault";
}

// GDB's signal numbers (not the host's) for what the core faulted on.
constexpr int kSigIll = 4, kSigFpe = 8, kSigBus = 10, kSigSegv = 11;

int usage_signal(uint32_t cfsr_bits)
{
    if (cfsr_bits & Scb::kDivByZero) return kSigFpe;
    if (cfsr_bits & Scb::kUnaligned) return kSigBus;
    return kSigIll;
}

} // namespace

void Emulator::crash(const std::string &what, unsigned vector)
{
    board_.stop(2, what + "; the chip would take a " + exception_title(vector) + " (" + handler_name(vector) + ")");
}

uint32_t Emulator::take_fault(const std::string &what, unsigned vector, int signal, uint32_t pc, bool counted)
{
    if (!debugger_) crash(what, vector);
    log("vboard: %s; the core is halted there for the debugger, and takes a %s (%s) when it goes on from there\n",
        what.c_str(), exception_title(vector), handler_name(vector).c_str());
    if (counted) not_run_from(pc);
    Halt why;
    why.reason = Halt::Fault;
    why.pc = pc;
    why.signal = signal;
    const uint32_t go = debug_halt(why);
    if (go != pc) return go; // the debugger moved the core on: the faulting instruction is skipped
    resumed_ = false;        // a breakpoint on the handler's first instruction, or a step, halts there
    return enter(vector, pc);
}

uint32_t Emulator::usage_fault(uint32_t cfsr_bits, const std::string &what, uint32_t pc, bool counted)
{
    return take_fault(what, board_.scb().usage_fault(cfsr_bits), usage_signal(cfsr_bits), pc, counted);
}

uint32_t Emulator::memory_fault()
{
    const MemFault f = mem_fault_;
    if (f.type == UC_MEM_FETCH_UNMAPPED || f.type == UC_MEM_FETCH_PROT)
        return take_fault("bus fault: instruction fetch from " + hex(f.addr) +
                              ", where no code can be, after the block at PC " + elf_.describe(block_addr_),
                          board_.scb().bus_fault(false, f.addr), kSigSegv, f.addr);
    std::string what;
    switch (f.type) {
    case UC_MEM_WRITE_PROT: what = "write of " + std::to_string(f.size) + " bytes to flash at " + hex(f.addr); break;
    case UC_MEM_WRITE_UNMAPPED:
        what = "write of " + std::to_string(f.size) + " bytes to " + hex(f.addr) + ", where nothing is";
        break;
    default: what = "read of " + std::to_string(f.size) + " bytes at " + hex(f.addr) + ", where nothing is"; break;
    }
    // With a debugger the hook before each instruction knows which one it was.
    const uint32_t found = debugger_ ? last_pc_ : locate(block_addr_, block_size_, f.addr);
    const uint32_t at = found ? found : block_addr_;
    return take_fault("bus fault: " + what + ", by the instruction at PC " + elf_.describe(at),
                      board_.scb().bus_fault(true, f.addr), kSigBus, at);
}

} // namespace sim
