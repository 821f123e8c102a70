// The chip image (firmware.elf) on an instruction-level core: Unicorn runs
// the Cortex-M4's instructions, the virtual board's models answer its
// register accesses, and this class supplies what Unicorn does not have of
// the core: the NVIC's dispatch through VTOR, exception entry and return with
// the architecture's stack frames, PRIMASK, WFI as "wait for the next event",
// the CPACR check of the FPU, the usage faults the core takes that Unicorn
// does not (below), and the time the instructions take.
//
// Usage faults: an LDRD/STRD, LDM/STM, exclusive or FPU load/store to an
// address that is not word-aligned, and with CCR.UNALIGN_TRP any unaligned
// halfword or word access, and with CCR.DIV_0_TRP an SDIV/UDIV by zero. Each
// instruction that could trap gets a code hook of its own when its block
// first runs (a hook on every instruction would slow the run several times);
// the hook looks at the registers just before the instruction. A fault sets
// CFSR (and HFSR.FORCED when SHCSR leaves UsageFault off, escalating it to
// HardFault) and stops the run naming the instruction; with a debugger
// attached the core halts there instead (debugging, below).
//
// Memory map: flash 0x10000000 (512 KB, read-only to the program), SRAM
// 0x20000000 (128 KB); the register ranges 0x40000000 (1 MB of peripherals),
// 0x50000000 (16 MB, the accelerator) and 0xE0000000 (1 MB, the core's own
// blocks) go to the board's bus. Anything else is unmapped: an access is a
// bus fault (CFSR, BFAR), which stops the run as a usage fault does.
//
// Time: each instruction is one core cycle; a register access adds
// kAccessCycles; exception entry and return take kExceptionCycles each.
// Instructions are counted per translated block, when the block starts, so
// a model sees the time of the block that touches it, and an event falls due
// at the start of the first block that begins after it. With a jitter seed
// (engine/jitter.h) a ready interrupt is taken up to kMaxDeferredBlocks
// blocks later.
//
// A loop that only reads memory and branches (no store, no register access,
// no floating point) and comes back to its first block with every core
// register as it was can end only through an event (an interrupt, a DMA
// write): its passes up to the next event are counted, not run, and the
// last ones before the event run as usual, so the run is the same to the
// instruction. A poll is counted the same way: a loop whose every pass
// reads one steady register (Device::steady) whose read changes nothing
// (Device::read_changes), gets the value it got before and comes back with every core register as it was (no store, no other
// access) would pass the same way until an event; its passes before the
// next event, and before the read at which the idle rule (engine/cpu.h)
// jumps to that event, are counted, not run: instructions, cycles and the
// poll's reads, as the core would have made them. Not while a debugger or a
// profile watches, nor while the bus or the board records accesses.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/emulator/unicorn_api.h"

#include "sim/machine/board.h"
#include "sim/emulator/elf.h"

namespace sim {

class Profile;

class Emulator final : public Cpu::Core, public Memory {
  public:
    static constexpr uint32_t kFlashBase = 0x10000000, kFlashSize = 0x00080000;
    static constexpr uint32_t kSramBase = 0x20000000, kSramSize = 0x00020000;
    static constexpr unsigned kAccessCycles = 2;     // bus bridge and data phase of a register access
    static constexpr unsigned kExceptionCycles = 12; // stacking or unstacking
    static constexpr unsigned kMaxDeferredBlocks = 3;
    // Blocks of a quiet run (no store, no register access) before the
    // emulator looks for a loop, and the longest pass it looks for.
    static constexpr unsigned kQuietBlocks = 32;
    static constexpr uint64_t kMaxLoopInstructions = 256;

    // Maps the memory, loads the image's segments at their load addresses
    // and takes over the board's CPU and memory interface. A segment outside
    // flash and SRAM stops the run (status 2).
    Emulator(Board &board, const ElfImage &elf);
    ~Emulator() override;
    Emulator(const Emulator &) = delete;
    Emulator &operator=(const Emulator &) = delete;

    // Runs from the reset vector (stack pointer from word 0, entry from word
    // 1 of the table at 0x10000000). Returns only after finish(); otherwise
    // the board ends the run (time limit, end of input, halt, fault).
    void run();
    // Ends run() at the next instruction boundary (callable from hooks and
    // from model events).
    void finish();

    // fn runs each time the instruction at addr is about to run (a function's
    // entry). Counts read inside it cover everything before that instruction.
    void on_code(uint32_t addr, std::function<void()> fn);
    // Inside an on_code hook at a function's entry: fn runs when this call
    // of the function returns.
    void on_return(std::function<void()> fn);

    // Instructions executed and virtual time, up to the start of the block
    // that is about to run (exact inside on_code hooks).
    uint64_t instructions() const { return instructions_ - block_count_; }
    Time now() const;
    // What Unicorn has run so far, for measurements: blocks (each calls the
    // block hook), register reads and writes (each through the register
    // callbacks), and, once count_stores() was called, stores to SRAM (each
    // takes Unicorn's check of the stored-to page for code). Passes counted,
    // not run, add nothing.
    struct Work {
        uint64_t blocks = 0, reads = 0, writes = 0, stores = 0;
    };
    const Work &work() const { return work_; }
    // Counts the stores from now on, through a hook on every access to
    // memory: several times slower, for a measurement's run only.
    void count_stores();
    // Argument n (0-3) of a function at its entry.
    uint32_t arg(unsigned n) const;
    const ElfImage &elf() const { return elf_; }
    // Blocks and register accesses go to profile from now on (nullptr: to
    // nothing, the default; profile.h).
    void set_profile(Profile *profile) { profile_ = profile; }

    // Cpu::Core
    void sync() override;
    void interrupts_changed() override { check_ = true; }
    bool primask() const override;
    uint32_t active_vector() const override { return active_.empty() ? 0 : active_.back().vector; }
    std::string where() const override;

    // Memory (the bus's memory interface): flash and SRAM through Unicorn.
    bool read(uint32_t addr, void *dst, size_t n) override;
    bool write(uint32_t addr, const void *src, size_t n) override;

    // ---- debugging (the GDB stub's target) ----------------------------------
    //
    // With a debugger attached (before run()), the core halts at the reset
    // vector, at breakpoints, after a single step, after an access that hits
    // a watchpoint (in SRAM or on a register of a model), when the debugger
    // asks (Ctrl-C, polled every 64 Ki instructions), and before an
    // instruction that faults (a usage fault, a bus fault: the fault status
    // registers are set); while halted, the debugger has control and virtual
    // time stands still. Resumed at the faulting instruction, the core takes
    // the fault's exception as the chip does (its handler runs); resumed
    // elsewhere, it goes on from there. Without a debugger, none of this
    // costs anything: the debugger's per-instruction hook exists only while
    // one is attached, and a fault stops the run naming it.
    //
    // Halts do not change the run: the rest of a block the core halted in
    // goes on as that block (no interrupt is taken, no event falls due
    // there), so a run halted anywhere, any number of times, is the run
    // without a debugger, instruction for instruction. That is what running
    // backwards rests on (history.h): a point of the run is its instruction
    // count, and the run reaches it again from the reset with the same
    // inputs.
    enum class WatchKind { Write, Read, Access };
    struct Halt {
        // Target: the instruction count halt_at() asked for; Request: halt_after().
        enum Reason { Reset, Step, Breakpoint, Watchpoint, Interrupt, Fault, Target, Request } reason = Reset;
        uint32_t pc = 0;
        WatchKind kind = WatchKind::Write; // for a watchpoint: which, and the address it watches
        uint32_t addr = 0;
        int signal = 0; // for a fault: the signal it is to a debugger (GDB's numbers: SIGILL 4, SIGBUS 10, ...)
    };
    class Debugger {
      public:
        enum class Go { Continue, Step, Detach };
        virtual ~Debugger() = default;
        // The core is halted before the instruction at why.pc (also in the PC
        // register); returns how the run goes on, from the PC register.
        virtual Go halted(const Halt &why) = 0;
        // Polled while the core runs: true halts it.
        virtual bool interrupted() = 0;
        // A breakpoint or watchpoint hit at instruction count `count`: true
        // lets the core run on (the debugger only takes note of it).
        virtual bool passes(const Halt &, uint64_t) { return false; }
    };
    void attach(Debugger *debugger);
    // With a debugger: the core halts (Halt::Target) before the instruction
    // that would make the count more than `count` (UINT64_MAX: nowhere);
    // halt_after: at the first instruction seen at or after virtual time t
    // (Halt::Request; no event is scheduled for it: an event would change
    // the run). At a halt, instructions() is the exact count.
    void halt_at(uint64_t count) { target_ = count; }
    // With a debugger: the core runs without its per-instruction hook (five
    // times as fast) until shortly before `count` instructions, then with
    // it, so that halt_at(count) still halts exactly there. Breakpoints,
    // watchpoints and Ctrl-C are not looked at on the way.
    void run_to(uint64_t count);
    void halt_after(Time t) { halt_time_ = t; }
    // A digest of the board's state at a halt: the instruction count,
    // virtual time, the core's registers, SRAM, and every model register as
    // the debugger peeks it.
    uint64_t state_digest();
    bool set_breakpoint(uint32_t addr, bool on);
    bool set_watchpoint(WatchKind kind, uint32_t addr, uint32_t len, bool on);
    // Unicorn's registers (UC_ARM_REG_*); the D registers are 64 bits wide.
    uint32_t reg(int id) const;
    void set_reg(int id, uint32_t v);
    uint64_t reg64(int id) const;
    void set_reg64(int id, uint64_t v);
    // The debugger's view of memory: flash (writable, as a programmer writes
    // it), SRAM, and the registers of the models through the bus, at no cost
    // in virtual time. Registers are read a word at a time as a probe reads
    // them (Device::peek32: no side effects, a FIFO keeps its data) and
    // written as whole aligned words, with the write's effects. False (the
    // debugger's error, the run goes on) where no model has a register.
    bool debug_read(uint32_t addr, void *dst, size_t n);
    bool debug_write(uint32_t addr, const void *src, size_t n);
    // The board as after its reset pin: every model at its power-on state
    // (Board::reset), then the core: SRAM cleared and the image's data loaded
    // again, the registers and exception state at their reset values, PC and
    // SP from the vector table.
    void reset();

  private:
    // R0-R12, SP, LR, xPSR: what a loop's pass can change (PRIMASK and
    // BASEPRI change by MSR and CPS only, which end a quiet run).
    static constexpr unsigned kLoopRegs = 16;
    enum class Stop { None, Interrupt, Return, Wfi, Halt, NoFpu, CpuException, Finish, Debug, Trap, Retranslate };
    struct Block {
        uint32_t size = 0;
        uint16_t count = 0; // instructions
        uint8_t flags = 0;  // kSpin, kFpu
    };
    static constexpr uint8_t kSpin = 1;   // a branch to itself: the core stops here for good
    static constexpr uint8_t kFpu = 2;    // holds a floating-point instruction
    static constexpr uint8_t kWrites = 4; // may change memory or the core's state: a store, MSR, CPS, ...
    struct Active {
        uint32_t vector;
        uint32_t exc_return;
    };
    struct Region {
        Emulator *emu;
        uint32_t base;
    };
    struct Watch {
        uint32_t sp; // the stack pointer the call returns with
        std::function<void()> fn;
    };

    static void hook_block(uc_engine *uc, uint64_t addr, uint32_t size, void *self);
    static void hook_code(uc_engine *uc, uint64_t addr, uint32_t size, void *self);
    static void hook_wfi(uc_engine *uc, uint64_t addr, uint32_t size, void *self);
    static void hook_site(uc_engine *uc, uint64_t addr, uint32_t size, void *self);
    static void hook_intr(uc_engine *uc, uint32_t intno, void *self);
    static void hook_debug(uc_engine *uc, uint64_t addr, uint32_t size, void *self);
    static void hook_watch(uc_engine *uc, uc_mem_type type, uint64_t addr, int size, int64_t value, void *watchpoint);
    static bool hook_unmapped(uc_engine *uc, uc_mem_type type, uint64_t addr, int size, int64_t value, void *self);
    static Emulator &begin_mmio(void *region, uint64_t offset, uint32_t *addr);
    static uint64_t mmio_read(uc_engine *uc, uint64_t offset, unsigned size, void *region);
    static void mmio_write(uc_engine *uc, uint64_t offset, unsigned size, uint64_t value, void *region);

    const Block &block(uint32_t addr, uint32_t size);
    Block decode(uint32_t addr, uint32_t size) const;
    void block_slow(uint32_t addr, const Block &b);
    void quiet_loop(uint32_t addr, const Block &b);
    void loop_registers(uint32_t (&r)[kLoopRegs]) const;
    void poll_loop(uint32_t addr, const Block &b);
    void stop(Stop why, uint32_t pc);
    uint32_t reset_entry();
    uint32_t after_stop();
    uint32_t memory_fault();
    void load_image();
    uint32_t debug_halt(const Halt &why);
    void detach_debugger();
    void hook_debugger(bool on);
    void not_run_from(uint32_t addr);
    void forget_code(uint32_t begin, uint32_t end);
    int ready_vector() const;
    uint64_t cycles_to_next_event() const;
    // Cycles the core may run before block_slow looks again: up to the next
    // event, and no further than run_to()'s point (a cycle an instruction at
    // least).
    uint64_t next_budget() const { return std::min(cycles_to_next_event(), ahead_ - std::min(ahead_, instructions_)); }
    bool fpu_enabled() const;
    void find_wfi();
    void hook_address(uint32_t addr); // a code hook calling hook_code there
    void hook_sites(uint32_t addr, uint32_t size);
    void forget_sites();
    bool trap_enabled(uint8_t kind) const;
    uint32_t trap(uint32_t pc, std::string *what) const;

    uint32_t enter(unsigned vector, uint32_t return_pc);
    uint32_t leave(uint32_t exc_return);
    // The core spins at pc for good: the run ends, unless a debugger halts
    // there first (a breakpoint or a step); then where it goes on.
    uint32_t halted(uint32_t pc);
    // The run stops with what the chip would do: take exception `vector`
    // (HardFault, or UsageFault for a usage fault when SHCSR enables it).
    [[noreturn]] void crash(const std::string &what, unsigned vector = 3);
    // A fault of the instruction at pc that the chip takes as exception
    // `vector`: without a debugger, crash(); with one, the core halts there
    // (the debugger sees `signal`) and returns where the run goes on: the
    // handler when the debugger resumes at pc. counted: the instructions
    // from pc on are still counted as run.
    uint32_t take_fault(const std::string &what, unsigned vector, int signal, uint32_t pc, bool counted = true);
    uint32_t usage_fault(uint32_t cfsr_bits, const std::string &what, uint32_t pc, bool counted = true);
    std::string handler_name(unsigned vector) const;

    uint16_t halfword(uint32_t addr) const;
    uint32_t locate(uint32_t begin, uint32_t size, uint32_t addr) const;
    uint32_t first_fpu_instruction(uint32_t begin, uint32_t size) const;

    Board &board_;
    const ElfImage &elf_;
    const UnicornApi &uc_api_ = unicorn(); // the library, loaded with the first emulator
    uc_engine *uc_ = nullptr;
    std::vector<uint8_t> flash_; // the flash contents, for decoding
    std::vector<Block> flash_blocks_;
    std::unordered_map<uint32_t, Block> other_blocks_;
    std::vector<Region> regions_;

    // Time not yet handed to the board, and how much may pass before the
    // next event is due.
    uint64_t pending_ = 0;
    uint64_t budget_ = 0;
    bool check_ = true; // look at interrupts (and finish) at the next block
    Deferral deferral_; // a ready interrupt taken a few blocks later (a jitter seed)
    // The quiet-loop search (quiet_loop): blocks since the last store,
    // register access or exception; the loop's first block, the instruction
    // count and registers when it last began.
    uint32_t quiet_ = 0, quiet_seen_ = 0;
    uint32_t loop_head_ = 0;
    uint64_t loop_start_ = 0;
    uint32_t loop_regs_[kLoopRegs] = {};
    Work work_;
    // The poll search (poll_loop): the last read and how many reads in a row
    // gave its value; the pass's first block (0: none), and the instructions,
    // cycles, accesses, reads and registers when it last began.
    struct Poll {
        uint64_t seen = 0; // register accesses at the last block looked at
        uint32_t addr = 0, value = 0, same = 0;
        Time next = 0;         // the next event's time as the last read began
        bool given_up = false; // passes of this poll differed: not looked at again
        uint32_t head = 0;
        uint64_t start = 0, cycle = 0, head_accesses = 0;
        uint32_t head_same = 0, head_reads = 0; // head_reads: Cpu::repeated_reads()
        uint32_t regs[kLoopRegs] = {};
    } poll_;
    uint64_t instructions_ = 0;
    uint64_t returned_at_ = UINT64_MAX; // instructions_ at the last exception return
    uint32_t block_addr_ = 0, block_size_ = 0, block_count_ = 0;

    Profile *profile_ = nullptr;
    bool in_mmio_ = false;
    uint32_t mmio_addr_ = 0;

    Stop stop_ = Stop::None;
    uint32_t stop_pc_ = 0;
    uint32_t wfi_pc_ = 0, wfi_size_ = 0;
    uint32_t intno_ = 0;
    // Instructions that may trap, each with its hook; a block that brought
    // new ones runs again, translated with their hooks.
    std::unordered_map<uint32_t, uc_hook> sites_;
    bool retranslate_ = false;
    bool sites_stale_ = false; // CCR changed what traps
    uint32_t trap_bits_ = 0;
    std::string trap_what_;
    bool finish_ = false;
    struct MemFault {
        bool set = false;
        int type = 0;
        uint32_t addr = 0;
        int size = 0;
    } mem_fault_;

    std::vector<Active> active_;

    struct Watchpoint {
        Emulator *emu;
        WatchKind kind;
        uint32_t addr, len;
        uc_hook hook;
    };
    Debugger *debugger_ = nullptr;
    uc_hook debug_hook_ = 0;
    bool stepping_ = false;
    bool resumed_ = false; // the instruction the debugger resumed at has not run yet
    uint32_t polls_ = 0;
    uint32_t last_pc_ = 0; // the instruction the debugger's hook saw last
    uint32_t index_ = 0;   // its place in its block (0: the first)
    uint64_t target_ = UINT64_MAX;
    uint64_t ahead_ = UINT64_MAX; // run_to(): the hook comes back at this count
    bool hooked_ = false;         // the debugger's hook is in place
    Time halt_time_ = kNever;
    // The core halted in a block at this address and goes on from there: the
    // rest runs as part of that block (halts do not change the run).
    bool continuing_ = false;
    uint32_t continuing_at_ = 0;
    uint64_t owed_ = 0; // cycles of instructions taken back that the board had been given already
    Halt debug_why_;
    bool watch_hit_ = false;
    std::set<uint32_t> breakpoints_;
    std::list<Watchpoint> watchpoints_;

    std::map<uint32_t, std::vector<std::function<void()>>> code_hooks_;
    std::map<uint32_t, std::vector<Watch>> returns_;
};

// vboard --elf PATH [--gdb PORT]. prepare_elf reads the image (a file that
// is no ARM executable ends the process with status 2); run_prepared_elf, a
// plain function like the host build's Reset_Handler, then runs it on the
// current board, with whatever the runner has set up on that board, and does
// not return: the board ends the run. With gdb_port >= 0 the core waits at
// reset for a debugger on that port (gdb_target.h).
void prepare_elf(const std::string &path, bool quiet, int gdb_port = -1);
// With the image prepared: write the run's profile as collapsed stacks to
// stacks_path and print the top functions (unless !print_top), and its line
// coverage (LCOV) to lcov_path, when the run ends (an empty path: not that
// one).
void prepare_profile(const std::string &stacks_path, const std::string &lcov_path, bool print_top = true);
// With the image prepared: snapshots (history.h). save_path: a snapshot of
// the run at save_at_ms of virtual time; load_text: a snapshot's text, the
// run goes to its point first; reverse: whether a debugger may take the run
// backwards.
struct StateOptions {
    std::string save_path;
    double save_at_ms = 0;
    std::string load_text;
    bool reverse = true;
    bool replayable = true; // false: the run reads standard input, which a re-execution would not see again
};
void prepare_state(const StateOptions &o);
[[noreturn]] void run_prepared_elf();

} // namespace sim
