#include "sim/vboard/pty_console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "sim/machine/board.h"
#include "sim/vboard/realtime.h"

namespace sim {

PtyConsole::~PtyConsole()
{
    if (master_ >= 0) ::close(master_);
}

bool PtyConsole::open(std::string *error)
{
    auto fail = [&](const char *what) {
        if (error) *error = std::string(what) + ": " + strerror(errno);
        if (master_ >= 0) ::close(master_);
        master_ = -1;
        return false;
    };
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) return fail("posix_openpt");
    if (grantpt(master_) != 0) return fail("grantpt");
    if (unlockpt(master_) != 0) return fail("unlockpt");
    const char *name = ptsname(master_);
    if (!name) return fail("ptsname");
    path_ = name;
    const int slave = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) return fail(("open " + path_).c_str());

    // Raw, as a serial line: no echo, no line editing, no translation of
    // carriage returns or line feeds either way, no signals from ^C. The
    // settings stay with the terminal when its side is closed: from then on
    // the master side reports a hang-up until a terminal program opens it.
    termios t{};
    const bool ok = tcgetattr(slave, &t) == 0;
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    const bool set = ok && tcsetattr(slave, TCSANOW, &t) == 0;
    ::close(slave);
    if (!set) return fail("tcsetattr");

    // The simulation polls and must never wait on the terminal.
    const int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) return fail("fcntl");
    return true;
}

void PtyConsole::attach(Board &board, RealTime &rt, int uart)
{
    board_ = &board;
    uart_ = uart;
    auto previous = std::move(board.on_console);
    board.on_console = [this, previous = std::move(previous)](int u, uint8_t byte) {
        if (previous) previous(u, byte);
        if (u == uart_) send(byte);
    };
    rt.on_tick([this] { poll(); });
}

bool PtyConsole::ready()
{
    // The master side reports a hang-up while nobody has the terminal open.
    pollfd p{master_, POLLIN, 0};
    const bool now = ::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
    if (now && !attached_) attached_at_ = std::chrono::steady_clock::now();
    attached_ = now;
    return attached_ && std::chrono::steady_clock::now() - attached_at_ >= settle_;
}

void PtyConsole::send(uint8_t byte)
{
    if (master_ < 0) return;
    kept_.push_back(byte);
    if (kept_.size() > kKeep) {
        kept_.pop_front();
        dropped_++;
    }
    if (ready()) flush();
}

// Hands over what was kept, as far as the terminal takes it.
void PtyConsole::flush()
{
    while (!kept_.empty()) {
        uint8_t buf[512];
        size_t n = 0;
        for (auto it = kept_.begin(); it != kept_.end() && n < sizeof buf; ++it) buf[n++] = *it;
        const ssize_t w = ::write(master_, buf, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return; // the terminal's buffer is full: later
        kept_.erase(kept_.begin(), kept_.begin() + w);
    }
}

void PtyConsole::poll()
{
    if (master_ < 0 || !board_) return;
    if (ready()) flush();
    if (!attached_) return;
    char buf[256];
    std::string typed;
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            typed.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break; // EAGAIN: nothing more for now
    }
    if (!typed.empty()) board_->uart(uart_).type(typed);
}

} // namespace sim
