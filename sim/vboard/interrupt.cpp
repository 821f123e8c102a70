#include "sim/vboard/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace sim {

namespace {

volatile sig_atomic_t g_signal = 0;
bool g_at_safe_points = false;

void on_signal(int sig)
{
    g_signal = sig;
    if (g_at_safe_points) return;
    const char *msg = sig == SIGINT ? "\nvboard: stopped by SIGINT\n" : "\nvboard: stopped by SIGTERM\n";
    ssize_t w = ::write(2, msg, strlen(msg));
    (void)w;
    _exit(128 + sig);
}

} // namespace

void catch_interrupts(bool at_safe_points)
{
    g_at_safe_points = at_safe_points;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sa.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A closed pipe on standard output is seen as EPIPE, and the run ends
    // cleanly where it writes.
    signal(SIGPIPE, SIG_IGN);
}

int interrupted() { return g_signal; }

std::string signal_name(int sig)
{
    return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "signal " + std::to_string(sig);
}

} // namespace sim
