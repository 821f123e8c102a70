// The GDB stub on the chip image: a TCP listener on 127.0.0.1, the packet
// layer of gdb_stub.h, and the emulated core as its target (registers,
// memory, breakpoints and watchpoints of the Emulator).
//
// The first halt (at the reset vector) waits for the debugger to connect;
// from then on, whenever the core halts, the debugger's commands are served
// until it resumes the core. A connection whose first bytes are not the
// protocol's (or that closes before a packet) is dropped, and the stub waits
// for the next. Detaching lets the run go on to its end; a kill, or the
// connection closing, ends the run (status 0, the transcript written as at
// any end); a run that ends while the debugger waits for the core to halt
// reaches it as an exit with the run's status.
//
// Running backwards (gdb's reverse-stepi, reverse-continue, ...: the bs and
// bc packets) goes through the history's root (history.h): this process
// forks at the debugger's first packet; the live process serves gdb and,
// asked to go back, hands the point over to a new live process that runs
// there from the reset. What the debugger changes (memory, registers, a
// reset) is recorded with its instruction count and replayed; monitor save
// FILE writes a snapshot of the run at the halt.
//
// The monitor commands (gdb_stub.h's kMonitorHelp) reset the board (the
// scripted inputs start again from the reset), and let the core run while
// gdb stays at its prompt: then the core halts for a moment at each packet
// the debugger sends, which is served as when halted (virtual time does not
// move while it is).
#pragma once

#include <string>

#include "sim/emulator/emulator.h"
#include "sim/emulator/gdb_stub.h"
#include "sim/emulator/history.h"

namespace sim {

class GdbServer final : public Emulator::Debugger, public gdb::Target {
  public:
    // Listens on 127.0.0.1:port (0: a free port, named in the message); ends
    // the process with status 2 if it cannot. reverse: whether the run can
    // go backwards (not with outputs a second process cannot continue: a
    // VCD trace, a window).
    // reverse: going backwards may be done (no --vcd, no window); replayable: the
    // run reads no standard input, so that executing it again gives the same run.
    GdbServer(Emulator &emu, Board &board, int port, bool reverse = true, bool replayable = true);
    ~GdbServer() override;
    GdbServer(const GdbServer &) = delete;
    GdbServer &operator=(const GdbServer &) = delete;
    int port() const { return port_; }

    // Emulator::Debugger
    Go halted(const Emulator::Halt &why) override;
    bool interrupted() override;
    bool passes(const Emulator::Halt &why, uint64_t count) override { return history_.passes(why, count); }

    // gdb::Target
    bool read_register(unsigned regnum, uint8_t *bytes) override;
    bool write_register(unsigned regnum, const uint8_t *bytes) override;
    bool read_memory(uint32_t addr, uint8_t *dst, size_t n) override;
    bool write_memory(uint32_t addr, const uint8_t *src, size_t n) override;
    bool breakpoint(uint32_t addr, bool insert) override;
    bool watchpoint(gdb::Watch kind, uint32_t addr, uint32_t len, bool insert) override;
    bool monitor(std::string_view cmd, std::string *out) override;

  private:
    void accept_debugger(bool first = true);
    void drop(const char *why); // the connection is not a debugger's: wait for the next
    bool receive(bool wait);    // more bytes into inbox_; false if none (or the connection was dropped)
    void send_raw(const std::string &bytes);
    [[noreturn]] void gone();
    int uc_register(unsigned regnum) const;
    std::string where() const;
    void reset_board();
    bool start_history();                                // at the first packet; true in a new live process
    void arrive(const Emulator::Halt &why, uint64_t at); // a replay reached its point
    [[noreturn]] void go_back(bool to_hit);              // bs (one instruction) or bc (the last hit)
    void record(Change::Kind kind, uint32_t addr, const void *bytes, size_t n);

    Emulator &emu_;
    Board &board_;
    gdb::Stub stub_{*this};
    int listener_ = -1, client_ = -1, port_ = 0;
    std::string inbox_; // received, not yet framed
    size_t next_ = 0;
    bool spoken_ = false;  // a packet arrived on this connection
    bool waiting_ = false; // the debugger waits for the core to halt
    bool free_ = false;    // the core runs on a monitor command, gdb at its prompt
    bool run_on_ = false;  // a monitor command asked the core to run
    bool reverse_ = true;
    bool replayable_ = true;
    bool detached_ = false; // detached while the outputs are muted: the hook stays until they are shown
    History history_{emu_};
    std::vector<uint32_t> breakpoints_; // as gdb set them, for a replay
    std::vector<Point::Watch> watchpoints_;
};

} // namespace sim
