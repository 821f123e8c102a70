// The emulator's registers and memory as the board and the runner see them,
// code hooks for measurements, and the runner's entry.
#include "sim/emulator/emulator.h"

#include <unistd.h>

#include <chrono>
#include <memory>

#include "sim/emulator/gdb_target.h"
#include "sim/emulator/history.h"
#include "sim/emulator/internal.h"
#include "sim/emulator/profile.h"

namespace sim {

using emu::check;

// ---- registers and memory ----------------------------------------------------

uint32_t Emulator::reg(int id) const
{
    uint32_t v = 0;
    uc_api_.reg_read(uc_, id, &v);
    return v;
}

void Emulator::set_reg(int id, uint32_t v) { uc_api_.reg_write(uc_, id, &v); }

uint64_t Emulator::reg64(int id) const
{
    uint64_t v = 0;
    uc_api_.reg_read(uc_, id, &v);
    return v;
}

void Emulator::set_reg64(int id, uint64_t v) { uc_api_.reg_write(uc_, id, &v); }

// Only the first four arguments travel in registers, R0 to R3; for n of 4 or more the result is 0
// and the stack is not looked at.
uint32_t Emulator::arg(unsigned n) const { return n < 4 ? reg(UC_ARM_REG_R0 + int(n)) : 0; }

bool Emulator::primask() const { return reg(UC_ARM_REG_PRIMASK) & 1; }

uint16_t Emulator::halfword(uint32_t addr) const
{
    // The unsigned subtraction turns an address below flash into a huge offset, so one comparison
    // checks both ends. The limit is one less than the size because two bytes are read: offset
    // 0x7FFFE is the last one taken here, and 0x7FFFF goes to Unicorn instead.
    if (addr - kFlashBase < kFlashSize - 1)
        return uint16_t(flash_[addr - kFlashBase] | flash_[addr - kFlashBase + 1] << 8);
    uint16_t v = 0;
    uc_api_.mem_read(uc_, addr, &v, 2);
    return v;
}

bool Emulator::read(uint32_t addr, void *dst, size_t n)
{
    // Computed in 64 bits so that a range running past the top of the address space cannot wrap:
    // 0xFFFFFFF0 plus 0x20 gives 0x100000010, which lies beyond both regions. The whole range must
    // fit in one region, otherwise nothing is read.
    const uint64_t end = uint64_t(addr) + n;
    const bool flash = addr >= kFlashBase && end <= uint64_t(kFlashBase) + kFlashSize;
    const bool sram = addr >= kSramBase && end <= uint64_t(kSramBase) + kSramSize;
    if (!flash && !sram) return false;
    return uc_api_.mem_read(uc_, addr, dst, n) == UC_ERR_OK;
}

bool Emulator::write(uint32_t addr, const void *src, size_t n)
{
    const uint64_t end = uint64_t(addr) + n;
    if (addr < kSramBase || end > uint64_t(kSramBase) + kSramSize) return false; // flash is read-only on the bus
    return uc_api_.mem_write(uc_, addr, src, n) == UC_ERR_OK;
}

// ---- code hooks for measurements ----------------------------------------------------

void Emulator::hook_code(uc_engine *, uint64_t addr, uint32_t, void *self)
{
    Emulator &e = *static_cast<Emulator *>(self);
    const uint32_t a = uint32_t(addr);
    // A pass through here calls the hook: no loop's passes are counted
    // without it.
    e.quiet_ = 0;
    e.poll_.head = 0;
    // Returns are handled before entry hooks, so when one address is both, the call that just
    // ended is closed before the new callbacks run.
    if (auto it = e.returns_.find(a); it != e.returns_.end()) {
        const uint32_t sp = e.reg(UC_ARM_REG_SP);
        // The callbacks are moved out first and run after the loop, because one of them may call
        // on_return and add to this same list, which would invalidate the iterator.
        std::vector<std::function<void()>> due;
        auto &list = it->second;
        for (auto w = list.begin(); w != list.end();) {
            // The return address alone does not identify a call. When a function recurses, the
            // inner call may come back to the same address with a lower stack pointer, say
            // 0x2000FFE0 against 0x20010000; the outer call's entry then stays in the list until
            // SP matches.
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
        // A copy, since a callback may call on_code for this address and reallocate the vector
        // being walked; a hook added that way first runs the next time the address is reached.
        const auto fns = it->second;
        for (const auto &fn : fns) fn();
    }
    // Checked after the callbacks, so a finish() called from one of them takes effect at this
    // address.
    if (e.finish_) e.stop(Stop::Finish, a);
}

// Keeps one Unicorn hook per address, however many callbacks it serves. Callers must call this
// before they add their own map entry, or the test below would find that entry and install
// nothing. Emptied lists stay in returns_, which keeps the test right for later calls.
void Emulator::hook_address(uint32_t addr)
{
    if (code_hooks_.count(addr) || returns_.count(addr)) return;
    uc_hook h;
    check(uc_api_.hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(hook_code), this, addr, addr),
          "a code hook");
    // Code translated before the hook existed would not call it.
    forget_code(addr, addr + 2);
}

void Emulator::on_code(uint32_t addr, std::function<void()> fn)
{
    // Symbol values of Thumb functions have bit 0 set, but the hook reports the plain instruction
    // address: 0x10000537 has to be stored as 0x10000536 to be found.
    addr &= ~1u;
    hook_address(addr);
    code_hooks_[addr].push_back(std::move(fn));
}

void Emulator::on_return(std::function<void()> fn)
{
    // LR and SP are only right at the function's first instruction, before its prologue moves the
    // stack pointer or a nested call overwrites LR.
    const uint32_t ret = reg(UC_ARM_REG_LR) & ~1u;
    const uint32_t sp = reg(UC_ARM_REG_SP);
    hook_address(ret);
    returns_[ret].push_back({sp, std::move(fn)});
}

void Emulator::count_stores()
{
    // The lambda captures nothing, so the unary plus below can turn it into the plain function
    // pointer Unicorn takes; the emulator comes in through the user-data argument.
    auto count = [](uc_engine *, uc_mem_type, uint64_t, int, int64_t, void *self) {
        static_cast<Emulator *>(self)->work_.stores++;
    };
    uc_hook h;
    check(uc_api_.hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(+count), this, uint64_t(kSramBase),
                           uint64_t(kSramBase) + kSramSize - 1),
          "the store count's hook");
}

// ---- the runner's entry ---------------------------------------------------------------------

namespace {
struct Prepared {
    ElfImage elf;
    bool quiet = false, print_top = true;
    bool ready = false;
    int gdb_port = -1;
    bool reverse = true, replayable = true;
    std::string path, stacks_path, lcov_path;
    std::string save_path;
    Time save_at = 0;
    bool load = false;
    Point point; // what --load-state goes to
};
// The one instance shared by the prepare functions and the run. Being static, it outlives the
// emulator, which keeps a reference to the image in it.
Prepared &prepared()
{
    static Prepared p;
    return p;
}
} // namespace

void prepare_elf(const std::string &path, bool quiet, int gdb_port)
{
    Prepared &p = prepared();
    std::string error;
    if (!p.elf.load(path, &error)) {
        log("vboard: %s\n", error.c_str());
        _exit(2);
    }
    p.quiet = quiet;
    p.gdb_port = gdb_port;
    p.path = path;
    p.ready = true;
    image_digest(p.elf);
}

// Call after prepare_elf: the snapshot's image digest is compared with that of the image already
// loaded.
void prepare_state(const StateOptions &o)
{
    Prepared &p = prepared();
    p.reverse = o.reverse;
    p.replayable = o.replayable;
    p.save_path = o.save_path;
    // The multiplication is done in double so that fractions of a millisecond count; the cast then
    // drops anything below one unit of Time.
    p.save_at = Time(o.save_at_ms * double(kPsPerMs));
    p.load = !o.load_text.empty();
    std::string error;
    if (p.load && !decode_point(o.load_text, &p.point, &error)) {
        log("vboard: --load-state: %s\n", error.c_str());
        _exit(2);
    }
    if (p.load && p.point.image != image_digest(p.elf)) {
        log("vboard: --load-state: the snapshot was saved with another chip image than %s\n", p.path.c_str());
        _exit(2);
    }
}

namespace {

// --save-state and --load-state without a debugger: the core runs with the
// debugger's hook up to the point (the exact instruction count), then on at
// full speed.
class StatePoint final : public Emulator::Debugger {
  public:
    StatePoint(Emulator &emu, Board &board, const Prepared &p) : emu_(emu), board_(board), p_(p) {}
    // The first halt, at reset, sets the goal: a time to save at, or the snapshot's point to
    // replay to. Later halts go to history_ first, and the run continues until that goal is
    // reached; then the state is checked or saved and the debugger detaches.
    Go halted(const Emulator::Halt &why) override
    {
        const uint64_t at = emu_.instructions();
        if (why.reason == Emulator::Halt::Reset) {
            if (!p_.load) {
                emu_.halt_after(p_.save_at);
                return Go::Continue;
            }
            history_.replay(p_.point);
        }
        if (history_.halt(why, at)) return Go::Continue;
        if (p_.load && !history_.arrived()) return Go::Continue;
        std::string error;
        if (p_.load) {
            // Reaching the right instruction count does not prove it is the same run, as other
            // inputs can lead to the same count with different memory or registers; the digest
            // covers those too.
            if (emu_.state_digest() != p_.point.digest)
                fault(
                    "--load-state: the board's state at the snapshot's point (%llu instructions) is not the "
                    "saved one: the run is not the one that saved it (another command line, script or photo?)",
                    (unsigned long long)at);
            log("vboard: at the snapshot's point: %llu instructions, %.6f ms of virtual time; the run goes on\n",
                (unsigned long long)at, double(emu_.now()) / double(kPsPerMs));
        } else if (!save_state(p_.save_path, emu_, {}, 0, &error)) {
            fault("--save-state: %s", error.c_str());
        } else {
            log("vboard: saved the run at %llu instructions, %.6f ms of virtual time, to %s\n", (unsigned long long)at,
                double(emu_.now()) / double(kPsPerMs), p_.save_path.c_str());
        }
        return Go::Detach;
    }
    bool interrupted() override { return false; }
    bool passes(const Emulator::Halt &why, uint64_t count) override { return history_.passes(why, count); }

  private:
    Emulator &emu_;
    Board &board_;
    const Prepared &p_;
    History history_{emu_};
};

} // namespace

void prepare_profile(const std::string &stacks_path, const std::string &lcov_path, bool print_top)
{
    prepared().print_top = print_top;
    prepared().stacks_path = stacks_path;
    prepared().lcov_path = lcov_path;
}

void run_prepared_elf()
{
    Prepared &p = prepared();
    Board *board = Board::current();
    if (!p.ready || !board) fault("no chip image prepared, or no board to run it on");
    Emulator emu(*board, p.elf);
    const auto started = std::chrono::steady_clock::now();
    if (!p.quiet) {
        // The handler already on the board is moved into the new one and called first, so the
        // speed line comes after its output. The captured references to locals hold because this
        // function never returns.
        auto inner = std::move(board->on_stop);
        board->on_stop = [inner = std::move(inner), &emu, started](int status) {
            if (inner) inner(status);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            log("vboard: %llu instructions executed (%.0f million a second)\n", (unsigned long long)emu.instructions(),
                s > 0 ? double(emu.instructions()) / s / 1e6 : 0.0);
        };
    }
    std::unique_ptr<Profile> profile;
    if (!p.stacks_path.empty() || !p.lcov_path.empty()) {
        profile = std::make_unique<Profile>(p.elf);
        emu.set_profile(profile.get());
        // This wraps the handler installed above, so the profile is written first, then the
        // board's earlier handler runs, and the speed line comes last.
        auto inner = std::move(board->on_stop);
        board->on_stop = [inner = std::move(inner), &p, &profile](int status) {
            std::string error;
            // The table of top functions depends on the stacks file: it is printed only after that
            // file was written, and not when just line coverage was asked for.
            if (!p.stacks_path.empty()) {
                if (!profile->write_stacks(p.stacks_path, &error))
                    log("vboard: %s\n", error.c_str());
                else if (p.print_top)
                    log("%s", profile->top(10).c_str());
            }
            if (!p.lcov_path.empty() && !profile->write_lcov(p.lcov_path, p.path, &error))
                log("vboard: %s\n", error.c_str());
            if (inner) inner(status);
        };
    }
    std::unique_ptr<GdbServer> gdb;
    std::unique_ptr<StatePoint> state;
    // The core has a single debugger slot, so a GDB port takes precedence and no StatePoint is
    // created beside it. Either one must be attached before run() to see the halt at reset.
    if (p.gdb_port >= 0) {
        gdb = std::make_unique<GdbServer>(emu, *board, p.gdb_port, p.reverse, p.replayable);
        emu.attach(gdb.get());
    } else if (p.load || !p.save_path.empty()) {
        state = std::make_unique<StatePoint>(emu, *board, p);
        emu.attach(state.get());
    }
    emu.run();
    // Reached only when run() came back after finish(); the run then ends through the board with
    // status 0, so the on_stop handlers still run.
    board->stop(0, "");
}

} // namespace sim
