// The chip image's history. A run of the board is deterministic (halts do
// not change it: emulator.h), so a point of a run is its instruction count,
// and a run executed again from the reset with the same inputs comes to the
// same point in the same state. The inputs are the command line (options,
// script, photos, jitter seed) and what a debugger changed at a halt:
// memory, registers, a reset of the board, each at its instruction count.
//
// Snapshots and running backwards are built on that, not on a copy of the
// board's state: the models' state and their pending events (closures in
// the scheduler) have no serialised form, and need none.
//
// - A snapshot (vboard --save-state FILE --save-at MS, or monitor save FILE
//   from gdb) holds the command line, a digest of the chip image, the
//   debugger's changes, the point (instruction count and virtual time) and a
//   digest of the board's state there (Emulator::state_digest: the core's
//   registers, SRAM, every model register as the debugger peeks it).
//   --load-state FILE executes the run again from the reset to the point,
//   outputs muted, checks the digest (a mismatch ends the run, status 2),
//   and from there the run goes on, its outputs shown.
// - Backwards (gdb's bs and bc packets, from which gdb builds reverse-stepi,
//   reverse-continue, reverse-step, reverse-next, reverse-finish): the
//   process that gdb connected to forks at gdb's first packet, before the
//   core has run, and stays as the history's root: the reset, kept. Going
//   back to count N, the live process hands the point to the root and
//   ends; the root forks a new live process, which runs from the reset to N
//   with the breakpoints and watchpoints gdb has set (hits before N are
//   only noted), outputs muted up to where the run had shown them, and
//   takes over the debugger's connection there. reverse-continue runs to
//   the current point noting the last hit before it, then goes there. The
//   root ends with the status of the last live process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/emulator/emulator.h"

namespace sim {

// A debugger's change to the run, made at a halt at instruction count `count`.
struct Change {
    enum Kind { Memory, Register, Reset } kind = Memory;
    uint64_t count = 0;
    uint32_t addr = 0; // the address, or the register's number in the target description
    std::string bytes;
};

// A point of the run and what the run there depends on: a snapshot's
// contents, and what a live process hands the root.
struct Point {
    uint64_t count = 0;    // instructions executed
    Time time = 0;         // virtual time there (for people; the digest holds it)
    uint64_t digest = 0;   // Emulator::state_digest there; 0: not checked
    uint64_t shown = 0;    // the outputs were shown up to this count
    bool scan = false;     // go to the last breakpoint or watchpoint hit before `count` instead
    bool extended = false; // the debugger's session is gdb's extended-remote
    std::vector<Change> changes;
    struct Watch {
        int kind; // Emulator::WatchKind
        uint32_t addr, len;
    };
    std::vector<uint32_t> breakpoints;
    std::vector<Watch> watchpoints;
    std::vector<std::string> args; // a snapshot's command line (vboard's options)
    uint64_t image = 0;            // a snapshot's digest of the chip image file
};

// The text of a point (a snapshot file), and back; false with *error on a
// malformed one.
std::string encode_point(const Point &p);
bool decode_point(const std::string &text, Point *p, std::string *error);

// The command line a snapshot repeats (vboard's options, without the
// snapshot's own), and the chip image's digest (kept for the snapshots): of
// what it loads (entry, segments and their bytes), so that the same program
// built in another folder, whose debugging sections name that folder, is the
// same image.
void set_run_arguments(std::vector<std::string> args);
uint64_t image_digest(const ElfImage &elf);

// A snapshot of the run at this halt, to `path`.
bool save_state(const std::string &path, Emulator &emu, const std::vector<Change> &changes, uint64_t shown,
                std::string *error);

// Replays a run up to a point and keeps the debugger's changes.
class History {
  public:
    explicit History(Emulator &emu) : emu_(emu) {}

    // The debugger changed the run at this count: a change from a past
    // point starts a new future (the changes after it go, and the outputs
    // from here on are new ones).
    void record(Change c);
    const std::vector<Change> &changes() const { return changes_; }
    uint64_t shown() const { return shown_; }

    // With the core at the reset: go to `p` (its changes replayed, outputs
    // muted up to p.shown, hits noted when p.scan).
    void replay(const Point &p);
    bool replaying() const { return replaying_; }
    // At each halt, first (at: the instruction count): applies the changes
    // due here, shows the outputs from here on once past what was shown.
    // True: the halt is the history's own and the core runs on.
    bool halt(const Emulator::Halt &why, uint64_t at);
    // The replay reached its point (after halt() returned false).
    bool arrived() const { return arrived_; }
    // A hit while replaying: noted, passed.
    bool passes(const Emulator::Halt &why, uint64_t at);
    // For a scan that arrived: the last hit before its point (false: none).
    bool last_hit(uint64_t *count) const;
    const Point &point() const { return point_; }

  private:
    void apply(const Change &c);
    void aim(uint64_t at); // the next halt the history needs

    Emulator &emu_;
    std::vector<Change> changes_;
    size_t next_ = 0; // the first change not yet applied
    uint64_t shown_ = 0;
    bool replaying_ = false, arrived_ = false;
    Point point_;
    bool hit_ = false;
    uint64_t hit_at_ = 0;
};

// The history's root (see above). fork_live: in the process gdb connected
// to, at its first packet; returns in the live process, with the point to
// go to (false: none, the first live process), and never in the root.
bool fork_live(Point *p);
// In a live process: a new live process goes to p; this one ends.
[[noreturn]] void hand_over(const Point &p);
bool has_root();

} // namespace sim
