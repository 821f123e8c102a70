/*
 * Ends the process for a run: halts, the time limit and faults under a current run go through
 * stop(), which calls the on_stop hook, logs the reason and exits. Nested Run objects stack
 * through one process-wide pointer, so they must be destroyed in reverse order. One mute flag
 * silences both log() and write_all().
 */
#include "sim/engine/run.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "sim/engine/fault.h"

namespace sim {

namespace {
Run *g_current = nullptr;
bool g_muted = false;

void vlog(const char *fmt, va_list ap)
{
    if (g_muted) return;
    char buf[1024];
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    if (n < 0) return;
    // vsnprintf returns the full length, not what fitted: 2000 characters are cut here to the 1023
    // stored.
    if (size_t(n) >= sizeof buf) n = sizeof buf - 1;
    ssize_t w = ::write(2, buf, size_t(n));
    (void)w;
}
} // namespace

void mute_outputs(bool on) { g_muted = on; }
bool outputs_muted() { return g_muted; }

void write_all(int fd, const std::string &text)
{
    if (g_muted) return;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

void log(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlog(fmt, ap);
    va_end(ap);
}

void fault(const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (Run *r = Run::current()) {
        // On an instruction-level core, say which instruction it was.
        const std::string where = r->where ? r->where() : std::string();
        r->stop(2, where.empty() ? std::string(buf) : std::string(buf) + " (" + where + ")");
    }
    // Reached only with no current run, since stop() does not return.
    log("vboard: %s\n", buf);
    _exit(2);
}

Run::Run(Scheduler &sched) : sched_(sched), previous_(g_current) { g_current = this; }

Run::~Run() { g_current = previous_; }

Run *Run::current() { return g_current; }

void Run::stop(int status, const std::string &why)
{
    why_ = why;
    if (on_stop) {
        // Emptied before the call, so a fault() inside the hook re-enters stop() without running
        // it again.
        auto hook = std::move(on_stop);
        on_stop = nullptr;
        hook(status);
    }
    if (!why.empty()) log("vboard: %s\n", why.c_str());
    _exit(status);
}

void Run::halt(int status, const std::string &why)
{
    // Fixed once: a halt at 10 ms runs events due through 60 ms, including newly scheduled ones.
    const Time until = sched_.now() + 50 * kPsPerMs;
    while (sched_.next_time() <= until) sched_.run_next();
    stop(status, why);
}

void Run::set_time_limit(Time t)
{
    sched_.at(t, [this, t] {
        char msg[96];
        snprintf(msg, sizeof msg, "time limit of %.3f ms (virtual) reached", double(t) / double(kPsPerMs));
        stop(0, msg);
    });
}

} // namespace sim
