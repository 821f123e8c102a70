/*
 * Lets gdb drive the emulated core over one loopback TCP connection: halted() is the command loop
 * while the core stands still, and interrupted() polls the socket while it runs. Received bytes
 * collect in inbox_ and pass one at a time through stub_, which answers commands by calling back
 * into the gdb::Target methods. waiting_, free_ and run_on_ tell whether gdb awaits a stop reply,
 * or sits at its prompt with the core running or about to run. What gdb changes is recorded in
 * history_ with its instruction count; going backwards hands a Point to the history's root and
 * ends this process, and a new one replays up to it.
 */
#include "sim/emulator/gdb_target.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/engine/fault.h"

namespace sim {

namespace {

// Only a watchpoint carries an address and only a fault a signal number. The reasons without a
// reply of their own, a finished step among them, share the plain Signal at the end.
gdb::StopReason stop_reason(const Emulator::Halt &why)
{
    switch (why.reason) {
    case Emulator::Halt::Breakpoint: return {gdb::StopReason::Breakpoint};
    case Emulator::Halt::Interrupt: return {gdb::StopReason::Interrupt};
    case Emulator::Halt::Watchpoint: {
        const gdb::Watch kind = why.kind == Emulator::WatchKind::Write  ? gdb::Watch::Write
                                : why.kind == Emulator::WatchKind::Read ? gdb::Watch::Read
                                                                        : gdb::Watch::Access;
        return {gdb::StopReason::Watchpoint, kind, why.addr};
    }
    case Emulator::Halt::Fault: {
        gdb::StopReason r{gdb::StopReason::Fault};
        r.signal = why.signal;
        return r;
    }
    case Emulator::Halt::Reset:
    case Emulator::Halt::Step:
    case Emulator::Halt::Target:
    case Emulator::Halt::Request: break;
    }
    return {gdb::StopReason::Signal};
}

} // namespace

GdbServer::GdbServer(Emulator &emu, Board &board, int port, bool reverse, bool replayable)
    : emu_(emu), board_(board), reverse_(reverse), replayable_(replayable)
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // this machine only
    socklen_t len = sizeof a;
    // A failed socket() is caught here too: the setsockopt above then merely fails on -1.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listener_, 1) != 0 || getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        log("vboard: cannot listen for the debugger on 127.0.0.1:%d: %s\n", port, strerror(errno));
        _exit(2);
    }
    // With port 0 the system chose a free port at bind, and getsockname has written it into a;
    // with any other value this gives the same number back.
    port_ = ntohs(a.sin_port);
    // The end of the run, while the debugger waits for a halt, is its exit
    // status, after why as console output (sent as best they can be: the run
    // is ending anyway).
    auto inner = std::move(board_.on_stop);
    // The hook already there runs first, whether or not a debugger is connected. The exit packet
    // goes out only while waiting_ is set: at its prompt gdb expects no stop reply.
    board_.on_stop = [this, inner = std::move(inner)](int status) {
        if (inner) inner(status);
        if (client_ >= 0 && waiting_) {
            const std::string &why = board_.run().stopping_why();
            const std::string w =
                (why.empty() ? "" : gdb::Stub::console("vboard: " + why + "\n")) + gdb::Stub::exited(status);
            // MSG_NOSIGNAL turns a connection closed at the other end into an error return, where
            // SIGPIPE would kill the process in the middle of its ending.
            ssize_t n = ::send(client_, w.data(), w.size(), MSG_NOSIGNAL);
            // The debugger acknowledges, then closes: reading on until it has
            // (a second at most) keeps its acknowledgement from meeting a
            // closed socket, whose reset could cost it the exit packet.
            shutdown(client_, SHUT_WR);
            // The shutdown acts on the connection and not just on this descriptor, so gdb sees the
            // stream end even while the history's root still holds its copy of the socket.
            char buf[256];
            pollfd p{client_, POLLIN, 0};
            while (n >= 0 && poll(&p, 1, 1000) > 0 && (n = recv(client_, buf, sizeof buf, 0)) > 0) {}
        }
    };
}

GdbServer::~GdbServer()
{
    if (client_ >= 0) close(client_);
    if (listener_ >= 0) close(listener_);
}

// Blocks until somebody connects. first only chooses whether the waiting message is logged; the
// per-connection state (spoken_, the stub's framer) starts afresh each time.
void GdbServer::accept_debugger(bool first)
{
    if (first)
        log("vboard: the core is halted at reset; waiting for the debugger on 127.0.0.1:%d (gdb-multiarch: target "
            "remote :%d)\n",
            port_, port_);
    do client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    while (client_ < 0 && errno == EINTR);
    if (client_ < 0) fault("accepting the debugger's connection failed: %s", strerror(errno));
    const int one = 1;
    // Packets are small and each waits for its answer, so Nagle's algorithm would only add delay.
    setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    spoken_ = false;
    stub_.restart();
}

// Returns with client_ already on the next connection, so a caller just goes on reading. The inbox
// is emptied first, or leftover bytes of the old peer would be parsed as the new one's.
void GdbServer::drop(const char *why)
{
    log("vboard: a connection on 127.0.0.1:%d %s: dropped; waiting for the next\n", port_, why);
    close(client_);
    client_ = -1;
    inbox_.clear();
    next_ = 0;
    accept_debugger(false);
}

// ---- the connection ----------------------------------------------------------------

bool GdbServer::receive(bool wait)
{
    // The buffer is reset only once everything in it is consumed; until then next_ indexes the
    // first byte not yet fed to the stub.
    if (next_ == inbox_.size()) {
        inbox_.clear();
        next_ = 0;
    }
    char buf[4096];
    ssize_t n;
    do n = recv(client_, buf, sizeof buf, wait ? 0 : MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    // Before the first packet a close or an error costs only this connection; after it, the same
    // event ends the run through gone(), which does not return, so the append below sees n > 0.
    if (n <= 0 && !spoken_) {
        drop("closed before a packet");
        return false;
    }
    if (n <= 0) gone();
    inbox_.append(buf, size_t(n));
    return true;
}

void GdbServer::send_raw(const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // send() may take only part of the bytes, hence the loop from done onwards.
        const ssize_t n = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) gone();
        done += size_t(n);
    }
}

void GdbServer::gone() { board_.stop(0, "the debugger closed the connection; the run ends"); }

// ---- Emulator::Debugger ----------------------------------------------------------------

// Halted for the debugger: at reset (it connects), where it asked (the stop
// reply tells it), or, while the core runs on a monitor command, to serve
// what it sent (no stop reply: it does not wait for one).
Emulator::Debugger::Go GdbServer::halted(const Emulator::Halt &why)
{
    if (client_ < 0) accept_debugger();
    const uint64_t at = emu_.instructions();
    // Must come first at each halt: it applies the recorded changes due at this count and aims at
    // the next stop. own means the stop was the history's and gdb is not to hear of it.
    const bool own = history_.halt(why, at);
    // After a detach the hook stays only to let the history turn the outputs on again; at the
    // first halt where they are on, it is given up.
    if (detached_) return outputs_muted() ? Go::Continue : Go::Detach;
    if (own) return Go::Continue;
    if (history_.arrived())
        arrive(why, at);
    else if (why.reason != Emulator::Halt::Reset && !free_)
        send_raw(stub_.stopped(stop_reason(why)));
    if (free_ && why.reason != Emulator::Halt::Interrupt) {
        // A breakpoint, a watchpoint or a fault while gdb is at its prompt:
        // the core stays halted there (monitor halt says where).
        free_ = false;
        log("vboard: the core halted at %s while the debugger was at its prompt\n", where().c_str());
    }
    // gdb has its stop reply, or was not waiting for one, so a run ending from here on sends no
    // exit packet.
    waiting_ = false;
    for (;;) {
        if (free_ && next_ == inbox_.size()) return Go::Continue; // served: the core runs on
        if (next_ == inbox_.size() && !receive(true)) continue;   // a stray connection went; the next one
        // One byte at a time, so that a resume packet takes effect before anything behind it is
        // looked at; the rest stays in inbox_.
        const gdb::Stub::Output o = stub_.feed(uint8_t(inbox_[next_++]));
        if (!spoken_) {
            // A lone "-" is the stub's answer to a bad checksum, which from an unproven peer
            // counts as not speaking the protocol.
            if (o.stray || o.bytes == "-") {
                drop("does not speak the GDB protocol");
                continue;
            }
            if (o.packet) {
                spoken_ = true; // a debugger: nobody else gets in
                close(listener_);
                listener_ = -1;
                // Forks here, with spoken_ set and the listener closed, so that each later live
                // process inherits both. The first live process gets false and answers the packet
                // below; a later one gets true and skips that answer, which gdb received long ago.
                if (start_history()) { // a new live process, at the reset: to the point
                    const Emulator::Halt reset{Emulator::Halt::Reset, emu_.reg(UC_ARM_REG_PC) & ~1u};
                    // Count 0 has to be passed to the history by hand, as no halt reports it in
                    // this process. True means the point lies further on; false means it is the
                    // reset itself, and gdb is told at once.
                    if (history_.halt(reset, 0)) return Go::Continue;
                    arrive(reset, 0);
                    continue;
                }
            }
        }
        if (!o.bytes.empty()) send_raw(o.bytes);
        switch (o.resume) {
        case gdb::Stub::Resume::None: // Ctrl-C while halted changes nothing
            // Reached after the monitor command's reply was sent, so gdb is back at its prompt
            // before the core moves.
            if (run_on_) {
                run_on_ = false;
                free_ = true;
                return Go::Continue;
            }
            break;
        case gdb::Stub::Resume::Continue: free_ = false, waiting_ = true; return Go::Continue;
        case gdb::Stub::Resume::Step: free_ = false, waiting_ = true; return Go::Step;
        case gdb::Stub::Resume::ReverseStep:
        case gdb::Stub::Resume::ReverseContinue:
            // Replaying needs outputs that a second process can carry on and inputs that come out
            // the same; without either the request is refused and the core stays where it is.
            if (!reverse_ || !replayable_) {
                send_raw(gdb::frame("E01"));
                log(replayable_ ? "vboard: going backwards needs a run without --vcd and --window\n"
                                : "vboard: going backwards needs a run that reads no standard input (--no-stdin)\n");
                break;
            }
            // This also protects go_back(), whose at - 1 would wrap around at 0.
            if (emu_.instructions() == 0) { // the reset: the history begins here
                gdb::StopReason r{gdb::StopReason::Signal};
                r.begin = true;
                send_raw(stub_.stopped(r));
                break;
            }
            // Does not return: the process ends in hand_over(), so control never runs on into the
            // detach case.
            go_back(o.resume == gdb::Stub::Resume::ReverseContinue);
        case gdb::Stub::Resume::Detach:
            free_ = false;
            if (outputs_muted()) { // executed again up to what was shown: the hook stays until then
                // The outputs are muted during a replay; they are opened just for this message and
                // closed again until the run passes what was already shown.
                mute_outputs(false);
                log("vboard: the debugger detached; the run goes on\n");
                mute_outputs(true);
                detached_ = true;
                return Go::Continue;
            }
            log("vboard: the debugger detached; the run goes on\n");
            return Go::Detach;
        case gdb::Stub::Resume::Kill: board_.stop(0, "the debugger ended the run (kill)");
        case gdb::Stub::Resume::Restart: // gdb's run: it takes the halt at the reset vector as the new start
            reset_board();
            send_raw(stub_.stopped({gdb::StopReason::Signal}));
            break;
        }
    }
}

// While the core runs for the debugger it sends nothing but Ctrl-C; while it
// runs on a monitor command, anything it sends halts the core to be served.
bool GdbServer::interrupted()
{
    if (detached_) return false; // the debugger has gone: nothing to read
    // The bytes are left in inbox_ unfed, for halted() to serve; feeding them here would lose the
    // replies.
    if (free_) return next_ < inbox_.size() || receive(false);
    // The stub still sees acknowledgements and other bytes, but its output is discarded. Whatever
    // follows the Ctrl-C stays in inbox_ for the halt.
    while (next_ < inbox_.size() || receive(false))
        if (stub_.feed(uint8_t(inbox_[next_++])).interrupt) return true;
    return false;
}

// ---- gdb::Target ------------------------------------------------------------------------

// Unicorn's register for a register number of the target description.
int GdbServer::uc_register(unsigned regnum) const
{
    // Relies on Unicorn numbering R0 to R12 and D0 to D15 consecutively: 30 gives D0 + 4, which is
    // D4. Numbers 16 to 24 and those above 48 have no register and give -1.
    if (regnum <= 12) return UC_ARM_REG_R0 + int(regnum);
    if (regnum >= 26 && regnum <= 41) return UC_ARM_REG_D0 + int(regnum - 26);
    switch (regnum) {
    case 13: return UC_ARM_REG_SP;
    case 14: return UC_ARM_REG_LR;
    case 15: return UC_ARM_REG_PC;
    case 25: return UC_ARM_REG_XPSR;
    case 42: return UC_ARM_REG_FPSCR;
    case 43: return UC_ARM_REG_MSP;
    case 44: return UC_ARM_REG_PSP;
    case 45: return UC_ARM_REG_PRIMASK;
    case 46: return UC_ARM_REG_BASEPRI;
    case 47: return UC_ARM_REG_FAULTMASK;
    case 48: return UC_ARM_REG_CONTROL;
    }
    return -1;
}

bool GdbServer::read_register(unsigned regnum, uint8_t *bytes)
{
    const int id = uc_register(regnum);
    const gdb::Register *r = gdb::find_register(regnum);
    if (id < 0 || !r) return false;
    uint64_t v = r->size == 8 ? emu_.reg64(id) : emu_.reg(id);
    if (regnum == 15) v &= ~1u; // the Thumb bit lives in xPSR
    // Copies the low r->size bytes of v, which come first on a little-endian host, in the order
    // the protocol wants.
    std::memcpy(bytes, &v, r->size);
    return true;
}

bool GdbServer::write_register(unsigned regnum, const uint8_t *bytes)
{
    const int id = uc_register(regnum);
    const gdb::Register *r = gdb::find_register(regnum);
    if (id < 0 || !r) return false;
    uint64_t v = 0;
    std::memcpy(&v, bytes, r->size);
    // Unicorn takes bit 0 of a written PC as the Thumb state, and a Cortex-M runs nothing but
    // Thumb; read_register() hides the bit again.
    if (regnum == 15) v |= 1;
    if (r->size == 8)
        emu_.set_reg64(id, v);
    else
        emu_.set_reg(id, uint32_t(v));
    // Recorded under Unicorn's id and not gdb's number, because History::apply() hands it straight
    // to set_reg() or set_reg64().
    record(Change::Register, uint32_t(id), &v, r->size);
    return true;
}

bool GdbServer::read_memory(uint32_t addr, uint8_t *dst, size_t n) { return emu_.debug_read(addr, dst, n); }

bool GdbServer::write_memory(uint32_t addr, const uint8_t *src, size_t n)
{
    // A refused write is not recorded, so a replay repeats only what took effect.
    if (!emu_.debug_write(addr, src, n)) return false;
    record(Change::Memory, addr, src, n);
    return true;
}

// The count is the one at the present halt, and a replay applies the change at that same count.
// bytes is null for a reset, which is stored as an empty string.
void GdbServer::record(Change::Kind kind, uint32_t addr, const void *bytes, size_t n)
{
    const char *b = static_cast<const char *>(bytes);
    history_.record({kind, emu_.instructions(), addr, b ? std::string(b, n) : std::string()});
}

bool GdbServer::breakpoint(uint32_t addr, bool insert)
{
    // Erasing first keeps one entry per address: inserting the same breakpoint twice still leaves
    // a single one to hand over.
    std::erase(breakpoints_, addr);
    if (insert) breakpoints_.push_back(addr);
    return emu_.set_breakpoint(addr, insert);
}

bool GdbServer::watchpoint(gdb::Watch kind, uint32_t addr, uint32_t len, bool insert)
{
    const Emulator::WatchKind k = kind == gdb::Watch::Write  ? Emulator::WatchKind::Write
                                  : kind == gdb::Watch::Read ? Emulator::WatchKind::Read
                                                             : Emulator::WatchKind::Access;
    if (!emu_.set_watchpoint(k, addr, len, insert)) return false;
    // Kind, address and length together identify a watchpoint, so a read and a write watch on one
    // address are two entries.
    std::erase_if(watchpoints_,
                  [&](const Point::Watch &w) { return w.kind == int(k) && w.addr == addr && w.len == len; });
    if (insert) watchpoints_.push_back({int(k), addr, len});
    return true;
}

// ---- the history ----------------------------------------------------------------------

bool GdbServer::start_history()
{
    Point p;
    if (!reverse_ || !fork_live(&p)) return false;
    // This process goes to p: what the first one had received is its own.
    inbox_.clear();
    next_ = 0;
    stub_.restart();
    stub_.set_extended(p.extended);
    breakpoints_ = p.breakpoints;
    watchpoints_ = p.watchpoints;
    history_.replay(p);
    // gdb still waits for the answer to its bs or bc, which the earlier process left open.
    waiting_ = true;
    return true;
}

// A plain point is reported to gdb. A scan has only found where the last hit was, so it hands over
// a second point and a further replay goes there: with gdb at 1000 and hits at 200 and 700, the
// scan runs to 1000 and the next process stops at 700.
void GdbServer::arrive(const Emulator::Halt &why, uint64_t at)
{
    const Point &p = history_.point();
    if (p.scan) { // the last hit before where gdb was, or the reset
        Point q = p;
        q.scan = false;
        // No hit on the way means going all the way back, to count 0.
        if (!history_.last_hit(&q.count)) q.count = 0;
        q.changes = history_.changes();
        q.shown = history_.shown();
        hand_over(q);
    }
    gdb::StopReason r = stop_reason(why);
    r.begin = at == 0;
    send_raw(stub_.stopped(r));
}

// The caller makes sure the count is not 0. At 1000, a step back asks for 999 without a scan; a
// continue asks for 1000 with one.
void GdbServer::go_back(bool to_hit)
{
    Point p;
    const uint64_t at = emu_.instructions();
    p.count = to_hit ? at : at - 1;
    p.scan = to_hit;
    p.shown = history_.shown();
    p.changes = history_.changes();
    p.breakpoints = breakpoints_;
    p.watchpoints = watchpoints_;
    p.extended = stub_.extended();
    hand_over(p);
}

std::string GdbServer::where() const { return "PC " + emu_.elf().describe(emu_.reg(UC_ARM_REG_PC) & ~1u); }

void GdbServer::reset_board()
{
    emu_.reset();
    record(Change::Reset, 0, nullptr, 0);
    free_ = false;
}

// Only sets flags and text: the core starts when halted() sees run_on_ after the reply is sent.
// False leaves the command unknown to the stub.
bool GdbServer::monitor(std::string_view cmd, std::string *out)
{
    if (cmd == "reset" || cmd == "reset halt") {
        reset_board();
        *out = "board reset: " + where() + ", halted\n";
    } else if (cmd == "reset run") {
        reset_board();
        // reset_board() has just cleared free_, so the core runs again only through run_on_.
        run_on_ = true;
        *out = "board reset: " + where() + ", running (monitor halt halts it)\n";
    } else if (cmd == "halt") {
        *out = (free_ ? "halted at " : "already halted at ") + where() + "\n";
        free_ = false;
    } else if (cmd == "resume") {
        // If the core already runs, free_ stays set and halted() lets it go on once the inbox is
        // empty; run_on_ is needed only from a real halt.
        run_on_ = !free_;
        *out = (free_ ? "already running, at " : "running from ") + where() + " (monitor halt halts it)\n";
    } else if (cmd == "help") {
        *out = gdb::kMonitorHelp;
    } else if (cmd.substr(0, 5) == "save ") {
        std::string error;
        const std::string path(cmd.substr(5));
        if (!replayable_)
            *out = "a run that reads standard input cannot be executed again: monitor save needs --no-stdin\n";
        else
            *out = save_state(path, emu_, history_.changes(), history_.shown(), &error)
                       ? "saved the run at " + where() + ", " + std::to_string(emu_.instructions()) +
                             " instructions, to " + path + " (vboard --load-state " + path + " goes on from there)\n"
                       : error + "\n";
    } else {
        return false;
    }
    return true;
}

} // namespace sim
