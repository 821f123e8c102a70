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
    case Emulator::Halt::Step: break;
    }
    return {gdb::StopReason::Signal};
}

} // namespace

GdbServer::GdbServer(Emulator &emu, Board &board, int port) : emu_(emu), board_(board)
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // this machine only
    socklen_t len = sizeof a;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listener_, 1) != 0 || getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        log("vboard: cannot listen for the debugger on 127.0.0.1:%d: %s\n", port, strerror(errno));
        _exit(2);
    }
    port_ = ntohs(a.sin_port);
    // The end of the run, while the debugger waits for a halt, is its exit
    // status, after why as console output (sent as best they can be: the run
    // is ending anyway).
    auto inner = std::move(board_.on_stop);
    board_.on_stop = [this, inner = std::move(inner)](int status) {
        if (inner) inner(status);
        if (client_ >= 0 && waiting_) {
            const std::string &why = board_.run().stopping_why();
            const std::string w =
                (why.empty() ? "" : gdb::Stub::console("vboard: " + why + "\n")) + gdb::Stub::exited(status);
            ssize_t n = ::send(client_, w.data(), w.size(), MSG_NOSIGNAL);
            // The debugger acknowledges, then closes: reading on until it has
            // (a second at most) keeps its acknowledgement from meeting a
            // closed socket, whose reset could cost it the exit packet.
            shutdown(client_, SHUT_WR);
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
    setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    spoken_ = false;
    stub_.restart();
}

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
    if (next_ == inbox_.size()) {
        inbox_.clear();
        next_ = 0;
    }
    char buf[4096];
    ssize_t n;
    do n = recv(client_, buf, sizeof buf, wait ? 0 : MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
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
    if (why.reason != Emulator::Halt::Reset && !free_) send_raw(stub_.stopped(stop_reason(why)));
    if (free_ && why.reason != Emulator::Halt::Interrupt) {
        // A breakpoint, a watchpoint or a fault while gdb is at its prompt:
        // the core stays halted there (monitor halt says where).
        free_ = false;
        log("vboard: the core halted at %s while the debugger was at its prompt\n", where().c_str());
    }
    waiting_ = false;
    for (;;) {
        if (free_ && next_ == inbox_.size()) return Go::Continue; // served: the core runs on
        if (next_ == inbox_.size() && !receive(true)) continue;   // a stray connection went; the next one
        const gdb::Stub::Output o = stub_.feed(uint8_t(inbox_[next_++]));
        if (!spoken_) {
            if (o.stray || o.bytes == "-") {
                drop("does not speak the GDB protocol");
                continue;
            }
            if (o.packet) {
                spoken_ = true; // a debugger: nobody else gets in
                close(listener_);
                listener_ = -1;
            }
        }
        if (!o.bytes.empty()) send_raw(o.bytes);
        switch (o.resume) {
        case gdb::Stub::Resume::None: // Ctrl-C while halted changes nothing
            if (run_on_) {
                run_on_ = false;
                free_ = true;
                return Go::Continue;
            }
            break;
        case gdb::Stub::Resume::Continue: free_ = false, waiting_ = true; return Go::Continue;
        case gdb::Stub::Resume::Step: free_ = false, waiting_ = true; return Go::Step;
        case gdb::Stub::Resume::Detach:
            free_ = false;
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
    if (free_) return next_ < inbox_.size() || receive(false);
    while (next_ < inbox_.size() || receive(false))
        if (stub_.feed(uint8_t(inbox_[next_++])).interrupt) return true;
    return false;
}

// ---- gdb::Target ------------------------------------------------------------------------

// Unicorn's register for a register number of the target description.
int GdbServer::uc_register(unsigned regnum) const
{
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
    if (r->size == 8)
        emu_.set_reg64(id, v);
    else
        emu_.set_reg(id, uint32_t(regnum == 15 ? v | 1 : v));
    return true;
}

bool GdbServer::read_memory(uint32_t addr, uint8_t *dst, size_t n) { return emu_.debug_read(addr, dst, n); }

bool GdbServer::write_memory(uint32_t addr, const uint8_t *src, size_t n) { return emu_.debug_write(addr, src, n); }

bool GdbServer::breakpoint(uint32_t addr, bool insert) { return emu_.set_breakpoint(addr, insert); }

bool GdbServer::watchpoint(gdb::Watch kind, uint32_t addr, uint32_t len, bool insert)
{
    const Emulator::WatchKind k = kind == gdb::Watch::Write  ? Emulator::WatchKind::Write
                                  : kind == gdb::Watch::Read ? Emulator::WatchKind::Read
                                                             : Emulator::WatchKind::Access;
    return emu_.set_watchpoint(k, addr, len, insert);
}

std::string GdbServer::where() const { return "PC " + emu_.elf().describe(emu_.reg(UC_ARM_REG_PC) & ~1u); }

void GdbServer::reset_board()
{
    emu_.reset();
    free_ = false;
}

bool GdbServer::monitor(std::string_view cmd, std::string *out)
{
    if (cmd == "reset" || cmd == "reset halt") {
        reset_board();
        *out = "board reset: " + where() + ", halted\n";
    } else if (cmd == "reset run") {
        reset_board();
        run_on_ = true;
        *out = "board reset: " + where() + ", running (monitor halt halts it)\n";
    } else if (cmd == "halt") {
        *out = (free_ ? "halted at " : "already halted at ") + where() + "\n";
        free_ = false;
    } else if (cmd == "resume") {
        run_on_ = !free_;
        *out = (free_ ? "already running, at " : "running from ") + where() + " (monitor halt halts it)\n";
    } else if (cmd == "help") {
        *out = gdb::kMonitorHelp;
    } else {
        return false;
    }
    return true;
}

} // namespace sim
