#include "sim/vboard/pty_console.h"

#include <errno.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "sim/machine/board.h"
#include "sim/vboard/realtime.h"

namespace sim {

PtyConsole::~PtyConsole()
{
    if (slave_ >= 0) ::close(slave_);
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
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    if (slave_ < 0) return fail(("open " + path_).c_str());

    // Raw, as a serial line: no echo, no line editing, no translation of
    // carriage returns or line feeds either way, no signals from ^C.
    termios t{};
    if (tcgetattr(slave_, &t) != 0) return fail("tcgetattr");
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(slave_, TCSANOW, &t) != 0) return fail("tcsetattr");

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

void PtyConsole::send(uint8_t byte)
{
    if (master_ < 0) return;
    for (;;) {
        const ssize_t n = ::write(master_, &byte, 1);
        if (n == 1) return;
        if (n < 0 && errno == EINTR) continue;
        dropped_++; // nobody reads, and the terminal's buffer is full
        return;
    }
}

void PtyConsole::poll()
{
    if (master_ < 0 || !board_) return;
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
