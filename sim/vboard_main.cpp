// vboard: runs the firmware on the virtual board.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/system.h"
#include "sim/board.h"

namespace {

const char *kUsage =
    "usage: vboard [options]\n"
    "Boots the firmware on the virtual board; its console (UART0) is printed on\n"
    "standard output. When the firmware waits and nothing else is due, a line\n"
    "is read from standard input and typed on the console; the run ends at the\n"
    "end of input.\n"
    "\n"
    "Without --input, --press, --time-limit or --no-stdin: the demo. The board starts, PB1 is pressed at 3.0 s\n"
    "(test mode) and again at 3.5 s and 4.0 s (two classifications: test\n"
    "images 0 and 1); the run ends at 4.6 s.\n"
    "\n"
    "  --input TEXT        type TEXT on the console at start (\\n becomes Enter)\n"
    "  --no-stdin          do not read standard input; end when the firmware idles\n"
    "  --time-limit MS     stop after MS milliseconds of virtual time\n"
    "  --press PB AT FOR   press button PB (1 or 2) at AT ms for FOR ms (virtual)\n"
    "  --quiet             do not print the run's statistics at the end\n"
    "  --help              this text\n"
    "\n"
    "Exit status: 0 when the run ends normally, 1 when the firmware halts\n"
    "(an assertion, main returning), 2 on a fault or a usage error.\n";

// A terminal sends Enter as carriage return.
std::string as_typed(std::string s)
{
    for (char &c : s)
        if (c == '\n') c = '\r';
    return s;
}

// Accepts a number only if it fills the whole string, so "12x" fails, as do negative values and
// NaN. That keeps negative values free to mean "not given" in main. *out is written even on
// failure.
bool parse_ms(const char *s, double *out)
{
    char *end = nullptr;
    *out = strtod(s, &end);
    return end && *end == '\0' && *out >= 0;
}

// _exit skips destructors and the flushing of stdio buffers; the message still appears because
// stderr is unbuffered.
[[noreturn]] void usage_error(const std::string &msg)
{
    fprintf(stderr, "vboard: %s\n%s", msg.c_str(), kUsage);
    _exit(2);
}

} // namespace

// Parses the options, schedules the button events and installs the hooks on the board, and only
// then enters the firmware through Reset_Handler, so everything the run depends on must be set up
// before that call.
int main(int argc, char **argv)
{
    std::string input;
    bool use_stdin = true, quiet = false;
    // Negative means no limit was given; 0 is a real limit.
    double limit_ms = -1;
    struct Press {
        int pb;
        double at, len;
    };
    std::vector<Press> presses;

    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        // Must be called while i is still at the option itself: with argc 3 and i 2, need(1) fails
        // because nothing follows.
        auto need = [&](int n) {
            if (i + n >= argc) usage_error(a + " needs " + std::to_string(n) + " value(s)");
        };
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return 0;
        } else if (a == "--input") {
            need(1);
            // Repeated --input options are joined in order, with nothing between them.
            input += argv[++i];
        } else if (a == "--no-stdin") {
            use_stdin = false;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--time-limit") {
            need(1);
            if (!parse_ms(argv[++i], &limit_ms)) usage_error(std::string("bad time limit '") + argv[i] + "'");
        } else if (a == "--press") {
            need(3);
            // atoi yields 0 for text that isn't a number, which the check for 1 or 2 then rejects.
            Press p{atoi(argv[i + 1]), 0, 0};
            if ((p.pb != 1 && p.pb != 2) || !parse_ms(argv[i + 2], &p.at) || !parse_ms(argv[i + 3], &p.len))
                usage_error(std::string("bad --press ") + argv[i + 1] + " " + argv[i + 2] + " " + argv[i + 3]);
            presses.push_back(p);
            i += 3;
        } else {
            usage_error("unknown option '" + a + "'");
        }
    }

    // No input, button or time limit given: the demo.
    if (input.empty() && presses.empty() && limit_ms < 0 && use_stdin) {
        // --quiet alone still gets the demo. Turning standard input off keeps on_idle from waiting
        // for a line in the middle of it.
        use_stdin = false;
        limit_ms = 4600;
        // The last press is released at 4050 ms, which leaves 550 ms before the limit.
        for (double at : {3000.0, 3500.0, 4000.0}) presses.push_back({1, at, 50});
    }

    sim::Board board({.log_console = true});
    const auto started = std::chrono::steady_clock::now();

    if (!input.empty()) board.uart(0).type(as_typed(input));
    for (const Press &p : presses) {
        // The events run after this loop has ended, so each takes its own copy of p; board is
        // captured by reference and lives until main returns. Buttons are numbered from 1 on the
        // command line and from 0 on the board.
        board.scheduler().at(sim::Time(p.at * double(sim::kPsPerMs)), [&board, p] { board.press(p.pb - 1); });
        board.scheduler().at(sim::Time((p.at + p.len) * double(sim::kPsPerMs)), [&board, p] { board.release(p.pb - 1); });
    }
    if (limit_ms >= 0) board.set_time_limit(sim::Time(limit_ms * double(sim::kPsPerMs)));

    // Returning true continues the run with the typed line, false ends it.
    board.on_idle = [&board, use_stdin]() {
        if (!use_stdin) return false;
        std::string line;
        char c;
        // Reading byte by byte takes nothing beyond the newline. A last line without a newline is
        // still typed; the next call then reads nothing and returns false. A blank line holds its
        // '\n', so it counts as input and is typed as Enter.
        while (read(0, &c, 1) == 1) {
            line.push_back(c);
            if (c == '\n') break;
        }
        if (line.empty()) return false;
        board.uart(0).type(as_typed(line));
        return true;
    };
    board.on_stop = [&board, started, quiet](int) {
        if (quiet) return;
        // Host time counts from just after the board was built. 4600 ms of virtual time in 230 ms
        // prints as 20x.
        const double host_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        const double virt_ms = double(board.now()) / double(sim::kPsPerMs);
        sim::log("\nvboard: %.1f ms of virtual time in %.1f ms (%.0fx real time), %llu interrupts\n", virt_ms, host_ms,
                 host_ms > 0 ? virt_ms / host_ms : 0.0, (unsigned long long)board.cpu().interrupts_taken());
    };

    Reset_Handler();
    return 0;
}
