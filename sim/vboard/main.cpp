// vboard: runs the firmware on the virtual board.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "sim/host/board.h"
#include "sim/host/startup.h"
#include "sim/vboard/classify.h"
#include "sim/emulator/emulator.h"
#include "sim/emulator/history.h"
#include "sim/vboard/interactive.h"
#include "sim/vboard/interrupt.h"
#include "sim/vboard/junit.h"
#include "sim/vboard/script.h"
#include "sim/vboard/svd.h"
#include "sim/vboard/trace_io.h"
#include "sim/vboard/vcd.h"
#include "vboard_version.h"

namespace {

// Turns a command line into one run of firmware on a simulated board and wires that board to
// files, buttons and standard input. main first expands a loaded snapshot into arguments, then
// parses and cross-checks them into one Options value, which the later steps read and partly fill
// in. prepare_run picks the script and creates the output folder before the board exists; the
// board, the session, the traces and the press events are then locals of main. The helpers hang
// callbacks on the board (console byte, idle, reset, stop) that refer to those locals, so the
// callbacks are set before the firmware starts and the locals must outlive it. The stop callback
// writes the results and may replace the exit status.
const char *kUsage =
    "usage: vboard [options]                 the demo, or a run shaped by the options\n"
    "       vboard run --script FILE [options]\n"
    "       vboard classify [--json] PHOTO|FOLDER ... [options]\n"
    "\n"
    "Boots the firmware on the virtual board; its console (UART0, in Romanian) is\n"
    "printed on standard output.\n"
    "\n"
    "Without --input, --press, --time-limit, --no-stdin, --window or --console:\n"
    "the demo. The board starts, PB1 is pressed at 3.0 s (test mode) and again\n"
    "at 3.5 s and 4.0 s (two classifications: test images 0 and 1); the run\n"
    "ends at 4.6 s. The console transcript and screenshots of the title screen\n"
    "and both results go to the --out folder (vboard-demo by default):\n"
    "console.txt, title.png, cat.png, dog.png.\n"
    "\n"
    "Otherwise, when the firmware waits and nothing else is due, a line of\n"
    "standard input is typed on the console; the run ends at the end of input,\n"
    "or, when standard input is a terminal, when no typed line is pending.\n"
    "\n"
    "  --input TEXT        type TEXT on the console at start (\\n becomes Enter)\n"
    "  --no-stdin          do not read standard input; end when the firmware idles\n"
    "  --time-limit MS     stop after MS milliseconds of virtual time\n"
    "  --press PB AT FOR   press button PB (PB1, PB2, or 1, 2) at AT ms for FOR ms\n"
    "                      (virtual); may be given several times\n"
    "  --camera PATH       what the camera sees: a photo, or the first photo of a\n"
    "                      folder (the window steps through it); the demo uses the\n"
    "                      built-in test images, so --camera needs another run\n"
    "  --out DIR           write the console transcript (DIR/console.txt) and\n"
    "                      screenshots there (the folder is created)\n"
    "  --elf PATH          run the chip image PATH (firmware.elf) instruction by\n"
    "                      instruction on the same board instead of the host build\n"
    "  --gdb [PORT]        with --elf: wait at reset for GDB on 127.0.0.1:PORT\n"
    "                      (3333; 0 picks a free port) (docs/debugging.md)\n"
    "  --profile FILE      with --elf: the cycles of each call stack of the image as\n"
    "                      collapsed stacks (flame graphs); prints the top functions\n"
    "  --coverage FILE     with --elf: the image's line coverage in LCOV format\n"
    "                      (genhtml renders it) (docs/debugging.md)\n"
    "  --trace-io FILE     log every register access to FILE: virtual time, read or\n"
    "                      write, block and register, value, the firmware's PC on\n"
    "                      the chip image (docs/debugging.md)\n"
    "  --trace-only LIST   with --trace-io: only these, comma-separated: blocks\n"
    "                      (UART0), registers (SPI0.CTRL0), addresses or ranges\n"
    "                      (0x40042000, 0x40042000-0x400420FF); -ITEM leaves one\n"
    "                      out (-SPI0: all but SPI0)\n"
    "  --from MS, --to MS  --trace-io and --vcd hold only what happens between\n"
    "                      these virtual times (the run goes on: --time-limit)\n"
    "  --svd FILE          write a CMSIS-SVD description of the modelled blocks\n"
    "                      and their registers to FILE (a debugger's peripheral\n"
    "                      view), then exit (docs/debugging.md)\n"
    "  --vcd FILE          write a logic-analyser trace of the board's wires (VCD,\n"
    "                      virtual time in ns) to FILE (docs/debugging.md)\n"
    "  --vcd-signals LIST  only these signals, comma-separated: led1, led2, pb1,\n"
    "                      pb2, uart0_tx, uart0_rx, spi0_sck, spi0_mosi, spi0_ss,\n"
    "                      sccb_scl, sccb_sda, pcif_vsync, pcif_href, pcif_pclk,\n"
    "                      cnn_busy, or a block's all: uart0, spi0, sccb, pcif\n"
    "                      (the panel's and the camera's clocks make big files)\n"
    "  --save-state FILE   with --elf: a snapshot of the run at --save-at MS of\n"
    "                      virtual time (from gdb: monitor save FILE); the run goes on\n"
    "  --load-state FILE   the run a snapshot was saved from, executed again up to\n"
    "                      its point with its outputs muted, then on from there;\n"
    "                      options after it change the snapshot's (--out DIR;\n"
    "                      without it, vboard-loaded/ in the current folder)\n"
    "                      (docs/debugging.md, Snapshots)\n"
    "  --jitter SEED       move the peripherals' event times within what the\n"
    "                      hardware allows, and where the core takes an\n"
    "                      interrupt, the same way for the same SEED (0 to\n"
    "                      2^64-1); the outputs must not change\n"
    "                      (docs/virtual-board.md, Timing exploration)\n"
    "  --quiet             do not print the run's statistics at the end\n"
    "  --version           the commit vboard was built from\n"
    "  --help              this text\n"
    "\n"
    "run --script FILE: a button script, one step per line (docs/virtual-board.md):\n"
    "    @3000 tap PB1            # at 3.0 s: press PB1, release it 50 ms later\n"
    "    +500 tap PB1             # 0.5 s after that\n"
    "    wait-for \"Decizie\" 2000  # until the console prints such a line\n"
    "    +100 screenshot cat.png  # the panel as a PNG (in the --out folder)\n"
    "  other steps: press/release PB1|PB2, photo FILE, type \"TEXT\", stop.\n"
    "  Expectations stop the run with status 4 at the first that fails:\n"
    "    expect \"TEXT\" [MS]       as wait-for, but a timeout fails it\n"
    "    fail-on \"TEXT\"           from now on, a console line with TEXT fails\n"
    "    expect-led LED1|LED2 on|off\n"
    "    expect-screen FILE.png [TOLERANCE] [X Y W H]\n"
    "                             the panel (or the region) is the PNG within\n"
    "                             TOLERANCE per colour; on a failure FILE-actual.png\n"
    "                             and FILE-diff.png go where screenshots go\n"
    "  Relative paths in a script start from the script's folder (screenshots go\n"
    "  to --out when given). The run ends after the last step (or at --time-limit).\n"
    "  --junit FILE        write the expectations as a JUnit XML report\n"
    "\n"
    "classify PHOTO|FOLDER ...: boots in camera mode and classifies each photo\n"
    "through the firmware: one line per photo (decision Cat, Dog or Unknown below\n"
    "the 90 % threshold, both probabilities, the accelerator's time). Folders are\n"
    "searched with their subfolders; photos under a folder named cat(s) or dog(s)\n"
    "are labelled, and the summary gives the accuracy and the confusion matrix.\n"
    "Files that are not photos by their names are skipped and listed.\n"
    "  --json              the results as one JSON document\n"
    "  --workers N         classify in N processes, each from a copy of the board\n"
    "                      booted once (default: one per core); same results\n"
    "\n"
    "Exit status: 0 when the run ends normally, 1 when the firmware halts\n"
    "(an assertion, main returning), 2 on a fault or a usage error, 3 when a\n"
    "script step or a photo could not be carried out (or classify reached its\n"
    "time limit), 4 when a script's expectation failed or was not checked before\n"
    "the run ended, 130 after Ctrl-C (143 after SIGTERM): classify then prints the\n"
    "summary of the photos done, and the transcript is in the --out folder.\n";

// Ends the process on the spot, so callers need no error path after it. _exit skips destructors
// and stdio flushing: whatever is still buffered when this is called is lost.
[[noreturn]] void usage_error(const std::string &msg)
{
    sim::log("vboard: %s\n", msg.c_str());
    _exit(2);
}

// Callers print strerror(errno) right after a false, so nothing that may change errno belongs
// between the failed open and the return.
bool read_file(const std::string &path, std::string *text)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    // An empty file sets the fail bit of ss, as no character was inserted. That bit is not looked
    // at, so the result is an empty text and true.
    ss << f.rdbuf();
    *text = ss.str();
    return true;
}

// How fast the run went, and what it left in the --out folder.
void print_statistics(sim::Board &board, const sim::Session &session, std::chrono::steady_clock::time_point started,
                      const std::string &out_dir)
{
    // The steady clock does not jump when the system time is set, so the difference cannot be
    // negative.
    const double host_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    // Board time counts in picoseconds and is turned into milliseconds for the ratio. 4600 ms of
    // virtual time in 230 ms on the host prints as 20x; a host time of zero prints 0x instead of
    // dividing by it.
    const double virt_ms = double(board.now()) / double(sim::kPsPerMs);
    const unsigned long long interrupts = board.cpu().interrupts_taken();
    sim::log("\nvboard: %.1f ms of virtual time in %.1f ms (%.0fx real time), %llu interrupt%s\n", virt_ms, host_ms,
             host_ms > 0 ? virt_ms / host_ms : 0.0, interrupts, interrupts == 1 ? "" : "s");
    // Without a folder there is no console.txt to name, so only screenshots are listed, by their
    // full paths, and nothing is printed when there are none.
    if (out_dir.empty()) {
        std::string shots;
        for (const std::string &shot : session.screenshots()) shots += (shots.empty() ? "" : ", ") + shot;
        if (!shots.empty())
            sim::log("vboard: screenshots, where the script's paths lead (--out DIR puts them in DIR): %s\n",
                     shots.c_str());
        return;
    }
    // write_transcript has created console.txt whenever out_dir is set, so it is listed without a
    // check. Screenshots are cut to their file names, since the line already starts with the
    // folder.
    std::string files = "console.txt";
    for (const std::string &shot : session.screenshots())
        files += ", " + std::filesystem::path(shot).filename().string();
    sim::log("vboard: in %s/: %s\n", out_dir.c_str(), files.c_str());
}

// The demo: test mode, both test images, a screenshot of each screen.
const char *kDemoScript =
    "wait-for \"pentru modul camera\"\n"
    "+100 screenshot title.png\n"
    "@3000 tap PB1\n"
    "@3500 tap PB1\n"
    "wait-for \"Decizie: \"\n"
    "+100 screenshot cat.png\n"
    "@4000 tap PB1\n"
    "wait-for \"Decizie: \"\n"
    "+100 screenshot dog.png\n"
    "@4600 stop\n";

// One --press option. Both times are virtual milliseconds: `at` counts from the start of the run
// or from the latest reset, `len` from the press itself.
struct Press {
    int pb;
    double at, len;
};

// Everything the command line says.
struct Options {
    // An empty command means the demo or a run shaped by options; prepare_run tells the two apart.
    std::string command, input, script_file, out_dir, camera;
    // use_stdin and quiet hold what was asked only until prepare_run, which clears the first for
    // the demo, run and classify, and sets the second for classify.
    bool use_stdin = true, quiet = false, json = false;
    // Negative means no limit. 0 is a limit of its own, so tests must compare with 0 and not treat
    // the value as a truth value.
    double limit_ms = -1;
    unsigned workers = sim::default_workers();
    // Tells a given --workers from the default count, so that check_options can refuse the option
    // outside classify.
    bool workers_given = false;
    std::vector<Press> presses;
    std::vector<std::string> paths;
    std::string elf, junit, trace_io;
    // Optional, so that an empty list that was given still differs from no list at all. The text
    // is parsed in main, because the filter needs the board to look names up.
    std::optional<std::string> trace_only;
    // Negative means that side of the window is open; either side may be given alone.
    double from_ms = -1, to_ms = -1;
    // -1 means no debugger. 0 is a valid request, for a free port, so the tests are for >= 0.
    int gdb_port = -1;
    // Every 64-bit value is a valid seed, 0 included, so no number is left over to stand for "not
    // given".
    std::optional<uint64_t> jitter;
    std::string profile_path, coverage_path;
    std::string vcd_path, svd_path;
    std::string save_state, load_state;
    double save_at_ms = -1;
    // The list as typed; check_options turns it into vcd_signals, with "all" when --vcd came
    // without a list.
    std::optional<std::string> vcd_list;
    std::vector<std::string> vcd_signals;
    sim::InteractiveOptions interactive;
};

// An option without a value; false if `a` is none.
bool parse_flag(Options &o, const std::string &a)
{
    // Only the first such word is the command. In `classify run` the second word falls through
    // both parsers and becomes a path, here a folder or photo called run.
    if ((a == "run" || a == "classify") && o.command.empty())
        o.command = a;
    else if (a == "--no-stdin")
        o.use_stdin = false;
    else if (a == "--quiet")
        o.quiet = true;
    else if (a == "--json")
        o.json = true;
    else
        return false;
    return true;
}

// An option with its values at argv[i + 1...]; advances i past them. False
// if `a` is none.
bool parse_valued(Options &o, const std::string &a, int argc, char **argv, int &i)
{
    // Must come before the values are read: it ends the program with the message when
    // option_values_error finds a problem with the n arguments after i.
    auto need = [&](int n) {
        if (const std::string e = sim::option_values_error(argc, argv, i, n, a == "--input"); !e.empty())
            usage_error(e);
    };
    // Options whose value is stored as it stands, each tied to its field by a pointer to member. A
    // new one of this kind needs only a field and a row here. Given twice, the later value
    // replaces the earlier, which load_arguments counts on.
    static const std::pair<const char *, std::string Options::*> kStrings[] = {
        {"--elf", &Options::elf},       {"--profile", &Options::profile_path},  {"--coverage", &Options::coverage_path},
        {"--vcd", &Options::vcd_path},  {"--svd", &Options::svd_path},          {"--script", &Options::script_file},
        {"--junit", &Options::junit},   {"--trace-io", &Options::trace_io},     {"--out", &Options::out_dir},
        {"--camera", &Options::camera}, {"--save-state", &Options::save_state},
    };
    for (const auto &[name, field] : kStrings) {
        if (a != name) continue;
        need(1);
        o.*field = argv[++i];
        return true;
    }
    if (a == "--input") {
        need(1);
        // Appends, with nothing in between: `--input a --input b` types "ab". The other text
        // options replace their value.
        o.input += argv[++i];
    } else if (a == "--vcd-signals") {
        need(1);
        o.vcd_list = argv[++i];
    } else if (a == "--trace-only") {
        need(1);
        o.trace_only = argv[++i];
    } else if (a == "--from" || a == "--to") {
        need(1);
        // The index moves on inside the call, so argv[i] in the message is already the bad value
        // and `a` is still the option's name.
        if (!sim::parse_ms(argv[++i], a == "--from" ? &o.from_ms : &o.to_ms))
            usage_error("bad " + a + " '" + argv[i] + "' (milliseconds of virtual time expected, 0 to 1e9)");
    } else if (a == "--gdb") {
        o.gdb_port = 3333;
        // The port is optional, so the next argument is taken only if it starts with a digit:
        // `--gdb --elf F` keeps 3333 and leaves --elf for the next round. run_arguments applies
        // the same rule when it drops the option; the two must stay alike.
        if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') {
            char *end;
            const long v = strtol(argv[++i], &end, 10);
            // Trailing text such as the x of 33x leaves *end non-zero. A number too long for long
            // comes back as LONG_MAX and fails the upper bound, so errno need not be looked at
            // here.
            if (*end || v > 65535) usage_error(std::string("bad --gdb port '") + argv[i] + "'");
            o.gdb_port = int(v);
        }
    } else if (a == "--save-at") {
        need(1);
        if (!sim::parse_ms(argv[++i], &o.save_at_ms))
            usage_error(std::string("bad --save-at '") + argv[i] + "' (milliseconds of virtual time expected)");
    } else if (a == "--load-state") {
        need(1);
        o.load_state = argv[++i];
    } else if (a == "--time-limit") {
        need(1);
        if (!sim::parse_ms(argv[++i], &o.limit_ms))
            usage_error(std::string("bad time limit '") + argv[i] + "' (milliseconds expected, 0 to 1e9)");
    } else if (a == "--jitter") {
        need(1);
        char *end = nullptr;
        // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
        // refuse a good seed.
        errno = 0;
        const unsigned long long v = strtoull(argv[++i], &end, 10);
        // On overflow strtoull returns 18446744073709551615, itself a valid seed, so only errno
        // shows the difference. It also accepts -1 and wraps it to that same number, hence the
        // test for a minus sign. The first test catches an empty argument, where *end is zero as
        // well.
        if (!*argv[i] || *end || argv[i][0] == '-' || errno == ERANGE)
            usage_error(std::string("bad --jitter seed '") + argv[i] + "' (a whole number, 0 to 18446744073709551615)");
        o.jitter = v;
    } else if (a == "--workers") {
        need(1);
        char *end = nullptr;
        const unsigned long n = strtoul(argv[++i], &end, 10);
        // -1 wraps to a huge unsigned value and an overflow gives the largest one, so the upper
        // bound refuses both.
        if (!*argv[i] || *end || n < 1 || n > 256)
            usage_error(std::string("bad worker count '") + argv[i] + "' (1 to 256)");
        o.workers = unsigned(n);
        o.workers_given = true;
    } else if (a == "--press") {
        need(3);
        // The three values are read relative to i, which moves only once they are all good; until
        // then the message can quote them. `--press PB1 3000 50` gives at = 3000 and len = 50:
        // down at 3000 ms, up at 3050 ms.
        Press p{0, 0, 0};
        if (!sim::parse_button(argv[i + 1], &p.pb) || !sim::parse_ms(argv[i + 2], &p.at) ||
            !sim::parse_ms(argv[i + 3], &p.len))
            usage_error(std::string("bad --press ") + argv[i + 1] + " " + argv[i + 2] + " " + argv[i + 3] +
                        ": a button (PB1, PB2, or 1, 2), then when and for how long in ms, as in --press PB1 3000 50");
        o.presses.push_back(p);
        i += 3;
    } else {
        return false;
    }
    return true;
}

// Goes through the arguments once, left to right, offering each to the interactive options, then
// to --help and --version, then to the flags and the options with values. What is left is a path
// or an error. Conditions between options wait for check_options, so their order on the command
// line does not matter to those.
Options parse_options(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        std::string error;
        // True means the argument belongs to the interactive options, even when its value was bad;
        // the error text then tells the two cases apart.
        if (sim::parse_interactive_option(argc, argv, i, &o.interactive, &error)) {
            if (!error.empty()) usage_error(error);
            continue;
        }
        // Leaves at once: options before it have been parsed and may already have failed, those
        // after it are not looked at. exit, unlike _exit, flushes what was put on stdout.
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            fputs("\n", stdout);
            fputs(sim::kInteractiveUsage, stdout);
            exit(0);
        }
        if (a == "--version") {
            printf("vboard, built from commit %s\n", ZEB_VBOARD_COMMIT);
            exit(0);
        }
        if (parse_flag(o, a) || parse_valued(o, a, argc, argv, i)) continue;
        // An empty argument is an error and not a path. Paths are collected whatever the command
        // is, since the command may come later; check_options refuses them outside classify.
        if (!a.empty() && a[0] != '-')
            o.paths.push_back(a);
        else
            usage_error("unknown option '" + a + "' (vboard --help lists them)");
    }
    return o;
}

// Options that go only with a subcommand or with another option.
void check_options(Options &o)
{
    if (o.workers_given && o.command != "classify")
        usage_error("--workers goes with classify: vboard classify --workers N PHOTO|FOLDER");
    if (o.json && o.command != "classify")
        usage_error("--json goes with classify: vboard classify --json PHOTO|FOLDER");
    if (!o.script_file.empty() && o.command != "run") usage_error("--script goes with run: vboard run --script FILE");
    if (!o.junit.empty() && o.command != "run")
        usage_error("--junit goes with a script: vboard run --script FILE --junit FILE");
    if (!o.paths.empty() && o.command != "classify")
        usage_error("unexpected '" + o.paths[0] +
                    "' (photos and folders go with classify: vboard classify PHOTO|FOLDER)");
    if (o.vcd_list && o.vcd_path.empty()) usage_error("--vcd-signals goes with --vcd FILE");
    if (o.trace_only && o.trace_io.empty()) usage_error("--trace-only goes with --trace-io FILE");
    if ((o.from_ms >= 0 || o.to_ms >= 0) && o.trace_io.empty() && o.vcd_path.empty())
        usage_error("--from and --to go with --trace-io FILE or --vcd FILE");
    // Equal times pass. The test counts only when both are given, as -1 would otherwise look like
    // an earlier time.
    if (o.from_ms >= 0 && o.to_ms >= 0 && o.to_ms < o.from_ms) usage_error("--to must not come before --from");
    // The signal list is parsed here, before the board exists, so a misspelt name ends the program
    // before prepare_run creates any folder.
    if (std::string error;
        !o.vcd_path.empty() && !sim::parse_vcd_signals(o.vcd_list.value_or("all"), &o.vcd_signals, &error))
        usage_error("--vcd-signals: " + error);
    if (o.gdb_port >= 0 && o.elf.empty()) usage_error("--gdb needs --elf FILE (the debugger runs on the chip image)");
    // Together with the next check this makes --save-state and --save-at a pair: either one alone
    // is refused.
    if (!o.save_state.empty() && (o.elf.empty() || o.save_at_ms < 0 || o.gdb_port >= 0))
        usage_error("--save-state FILE goes with --elf and --save-at MS (from gdb: monitor save FILE)");
    if (o.save_at_ms >= 0 && o.save_state.empty()) usage_error("--save-at goes with --save-state FILE");
    if (o.save_at_ms >= 0 && o.command == "classify")
        usage_error("--save-state does not go with classify, whose workers start from the booted board anyway");
    if (o.gdb_port >= 0 && !o.load_state.empty())
        usage_error("--load-state does not go with --gdb: save from gdb (monitor save) and go back there instead");
    if ((!o.profile_path.empty() || !o.coverage_path.empty()) && o.elf.empty())
        usage_error("--profile and --coverage need --elf FILE (they measure the chip image)");
    // With no --workers the default may be one process per core, so the count is set to 1 here.
    // Only an explicit count above 1 is refused: `classify --workers 1 --profile F` passes.
    if (!o.profile_path.empty() || !o.coverage_path.empty()) {
        // One process measures the whole run: workers would each measure their part.
        if (o.workers_given && o.workers > 1)
            usage_error("--profile and --coverage measure one process: classify --workers 1");
        o.workers = 1;
    }
}

// The script of the run (a script file, the demo's, or none), and the --out
// folder.
sim::Script prepare_run(Options &o)
{
    namespace fs = std::filesystem;
    sim::Script script;
    // The demo is what remains when nothing shapes the run. --elf, --out, --quiet and the trace
    // options do not count, so `vboard --elf firmware.elf` runs the demo on the chip image. This
    // must be worked out before the branches below clear use_stdin.
    const bool demo = o.command.empty() && o.input.empty() && o.presses.empty() && o.limit_ms < 0 && o.use_stdin &&
                      !o.interactive.paced();
    if (o.command == "run") {
        if (o.script_file.empty()) usage_error("run needs --script FILE");
        std::string text, error;
        // Tested first because on Linux a folder can be opened for reading like a file, and would
        // then pass for an empty script.
        if (fs::is_directory(o.script_file)) usage_error(o.script_file + ": a folder, not a script");
        if (!read_file(o.script_file, &text))
            usage_error(o.script_file + ": cannot read the script: " + strerror(errno));
        if (!sim::parse_script(text, o.script_file, &script, &error)) usage_error(error);
        // The base for relative paths in the script: "tests/a.txt" gives "tests", and a bare
        // "a.txt" gives an empty folder.
        script.folder = fs::path(o.script_file).parent_path().string();
        o.use_stdin = false;
    } else if (o.command == "classify") {
        if (o.paths.empty()) usage_error("classify needs photos or folders");
        if (!o.camera.empty())
            usage_error("--camera does not go with classify: the photos named are what the camera sees");
        o.use_stdin = false;
        // Also silences print_statistics at the end. main has kept the user's own choice in
        // asked_quiet before calling this.
        o.quiet = true;
    } else if (demo) {
        if (!o.camera.empty())
            usage_error(
                "--camera does not change the demo, which classifies the built-in test images: to classify "
                "photos, vboard classify PHOTO|FOLDER; to show the camera one, --window, --press or run --script");
        o.use_stdin = false;
        // Set before the folder is created below, so the demo's default goes through the same
        // checks as a given --out.
        if (o.out_dir.empty()) o.out_dir = "vboard-demo";
        std::string error;
        sim::parse_script(kDemoScript, "demo", &script, &error);
    }
    if (!o.out_dir.empty()) {
        std::error_code ec;
        // A folder that is already there is no error, so repeated runs can share one. The
        // error_code form reports a failure in ec where the plain form would throw.
        fs::create_directories(o.out_dir, ec);
        if (!ec && !fs::is_directory(o.out_dir, ec)) usage_error("--out " + o.out_dir + ": not a folder");
        if (ec) usage_error("cannot create the folder " + o.out_dir + ": " + ec.message());
    }
    return script;
}

// The transcript goes to disk as the console sends it, so that a run ended
// by a signal leaves it complete. The file's descriptor, or -1 without --out.
int write_transcript(sim::Board &board, const std::string &out_dir)
{
    if (out_dir.empty()) return -1;
    const std::string path = out_dir + "/console.txt";
    // The folder must exist by now, which prepare_run sees to. O_TRUNC drops the transcript of an
    // earlier run in the same folder, and O_CLOEXEC keeps the descriptor from programs started
    // with exec.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) usage_error("cannot write " + path + ": " + strerror(errno));
    // The board has one console callback, so the one already there is moved into the new one and
    // called first. Assigning without this would cut off whoever listened before.
    auto previous = std::move(board.on_console);
    board.on_console = [fd, previous = std::move(previous)](int uart, uint8_t byte) {
        if (previous) previous(uart, byte);
        // UART0 is the console; bytes of other UARTs reach only the earlier callback. Each byte is
        // handed on as it comes, with no buffer here that a signal could lose.
        if (uart == 0) sim::write_all(fd, std::string(1, char(byte)));
    };
    return fd;
}

// Standard input from a file or a pipe is read line by line as the firmware
// waits; from a terminal, only lines already typed are.
void read_stdin_when_idle(sim::Board &board, bool use_stdin)
{
    // Asked once, at set-up; with use_stdin off, descriptor 0 is not touched at all.
    const bool terminal = use_stdin && isatty(0);
    // Called when the firmware waits and nothing else is due. True means a line was typed and the
    // run can go on; false means there is no more input, which ends the run.
    board.on_idle = [&board, use_stdin, terminal]() {
        if (!use_stdin) return false;
        pollfd in{0, POLLIN, 0};
        // A timeout of 0 only asks whether something is there, so a terminal with no finished line
        // ends the run instead of holding it. Files and pipes skip this and may block in read
        // until a line or the end arrives.
        if (terminal && poll(&in, 1, 0) <= 0) {
            sim::log(
                "vboard: the firmware waits, nothing else is due and no typed line is pending: the run ends "
                "(to type on the console while the board runs: --console pty)\n");
            return false;
        }
        std::string line;
        char c;
        // Reads one byte per call, so what follows the newline stays in the descriptor for the
        // next idle moment; a buffered read would have to keep the rest somewhere. A last line
        // without a newline is still typed, and the call after it finds nothing and returns false.
        while (read(0, &c, 1) == 1) {
            line.push_back(c);
            if (c == '\n') break;
        }
        if (line.empty()) return false;
        board.uart(0).type(sim::as_typed(line));
        return true;
    };
}

// The --press presses, from `from` on (the start, or a reset of the board).
void schedule_presses(sim::Board &board, sim::Events &events, const std::vector<Press> &presses, sim::Time from)
{
    // Each press becomes two events. With `from` at 0, PB1 at 3000 for 50 goes down at 3000 ms and
    // up at 3050 ms; after a reset at 2000 ms the same press falls at 5000 and 5050 ms. The
    // lambdas copy p but refer to the board, which must outlive the events.
    for (const Press &p : presses) {
        events.at(from + sim::Time(p.at * double(sim::kPsPerMs)), [&board, p] { board.press(p.pb); });
        events.at(from + sim::Time((p.at + p.len) * double(sim::kPsPerMs)), [&board, p] { board.release(p.pb); });
    }
}

// What the outside world does: typed input, button presses, the time limit.
void schedule_inputs(sim::Board &board, sim::Events &presses, const Options &o)
{
    if (!o.input.empty()) board.uart(0).type(sim::as_typed(o.input));
    schedule_presses(board, presses, o.presses, 0);
    // classify gets its limit through its own options in main, so the board's limit is not set for
    // it.
    if (o.limit_ms >= 0 && o.command != "classify") board.set_time_limit(sim::Time(o.limit_ms * double(sim::kPsPerMs)));
}

// A reset of the board (a debugger's monitor reset) starts the outside
// world's inputs again: the buttons are let go, the presses and the script
// run again from the reset on, as in a run that started then.
void replay_inputs_at_reset(sim::Board &board, sim::Events &presses, sim::Session &session, const Options &o)
{
    // Holds references to main's locals, the options included, so a reset during the run reads the
    // same press list as the start did.
    board.on_reset = [&board, &presses, &session, &o] {
        // Goes first: presses still due from before the reset would otherwise come on top of the
        // ones scheduled again.
        presses.cancel_all();
        // A button held at the reset has just lost its release event, and without this it would
        // stay down until some later release.
        for (int pb = 0; pb < 2; pb++) board.release(pb);
        schedule_presses(board, presses, o.presses, board.now());
        session.restart();
    };
}

} // namespace

namespace {

// The command line a snapshot repeats: this one without the snapshot
// options and the debugger's port.
std::vector<std::string> run_arguments(const std::vector<std::string> &args)
{
    // `--elf F --save-state S --save-at 100 --quiet` becomes `--elf F --quiet`. main records the
    // result for snapshots, and load_arguments uses it on the options given next to --load-state.
    std::vector<std::string> out;
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i] == "--save-state" || args[i] == "--save-at" || args[i] == "--load-state") {
            // Skips the option's value; the loop's own step then moves past it. A new snapshot
            // option that takes a value belongs in the condition above.
            i++;
            continue;
        }
        if (args[i] == "--gdb") {
            // Drops the port only where parse_valued would have taken it, that is when the next
            // argument starts with a digit; anything else is an option of its own and stays.
            if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] >= '0' && args[i + 1][0] <= '9') i++;
            continue;
        }
        out.push_back(args[i]);
    }
    return out;
}

// --load-state FILE: the snapshot's command line, then this one's other
// options (given later, they win); the snapshot's text in *text.
std::vector<std::string> load_arguments(int argc, char **argv, std::string *text)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // The bound leaves a --load-state at the very end alone, as it has no file after it;
    // parse_options then deals with it. Without the option the arguments come back unchanged and
    // *text is not written.
    for (size_t i = 0; i + 1 < args.size(); i++) {
        if (args[i] != "--load-state") continue;
        if (!read_file(args[i + 1], text))
            usage_error("--load-state: cannot read " + args[i + 1] + ": " + strerror(errno));
        sim::Point p;
        std::string error;
        // The file is decoded before any option is parsed, because the command line to parse comes
        // out of it.
        if (!sim::decode_point(*text, &p, &error)) usage_error("--load-state " + args[i + 1] + ": " + error);
        std::vector<std::string> rest = run_arguments(args);
        // The saving run's folder keeps what that run wrote: a load writes
        // into a folder of its own unless told where.
        if (std::find(rest.begin(), rest.end(), "--out") == rest.end())
            rest.insert(rest.end(), {"--out", "vboard-loaded"});
        // The order decides who wins: a snapshot saved with `--out a` and loaded with `--out b`
        // writes to b, as the later value replaces the earlier. For the same reason the default
        // folder added above replaces the snapshot's own.
        p.args.insert(p.args.end(), rest.begin(), rest.end());
        // run_arguments has removed the option from `rest`, so it is put back for parse_options to
        // store. main strips it again before it records the arguments of this run.
        p.args.insert(p.args.end(), {"--load-state", args[i + 1]});
        return p.args;
    }
    return args;
}

} // namespace

int main(int argc, char **argv)
{
    // Stays empty without --load-state, and is passed in that form to prepare_state.
    std::string snapshot;
    std::vector<std::string> args = load_arguments(argc, argv, &snapshot);
    // The pointers lead into the strings of args, so args must not change while av is in use. No
    // null pointer follows the last entry, as one does in main's own argv, so readers must go by
    // the count.
    std::vector<char *> av{argv[0]};
    for (std::string &a : args) av.push_back(a.data());
    Options o = parse_options(int(av.size()), av.data());
    check_options(o);
    // Needs a board only for its list of blocks and registers, so no firmware is started. It
    // returns before prepare_run, so no output folder is created either.
    if (!o.svd_path.empty()) {
        sim::Board board;
        if (!(std::ofstream(o.svd_path) << sim::svd_description(board)))
            usage_error("--svd: cannot write " + o.svd_path + ": " + strerror(errno));
        return 0;
    }
    // Uses the expanded args and not argv: a snapshot saved from a loaded run then repeats the
    // whole command line and does not depend on the first snapshot file.
    sim::set_run_arguments(run_arguments(args));
    // Must be read before prepare_run, which sets quiet for classify.
    const bool asked_quiet = o.quiet; // classify is quiet by itself, but prints what was asked for
    sim::Script script = prepare_run(o);

    // From here on the order of the locals matters: the board comes first and is destroyed last,
    // after the session, the trace and the press events that refer to it.
    sim::HostBoard board({.log_console = o.command != "classify", .jitter_seed = o.jitter});
    sim::Session session(board, o.out_dir);
    sim::IoTrace trace;
    sim::TraceWindow window;
    // A side that was not given keeps the default of TraceWindow. The same window serves the
    // register trace and the VCD file.
    if (o.from_ms >= 0) window.from = sim::Time(o.from_ms * double(sim::kPsPerMs));
    if (o.to_ms >= 0) window.to = sim::Time(o.to_ms * double(sim::kPsPerMs));
    if (!o.trace_io.empty()) {
        std::string error;
        sim::IoFilter filter;
        // Parsed before the trace file is opened, so a bad list does not empty a file left by an
        // earlier run.
        if (o.trace_only && !filter.parse(board, *o.trace_only, &error)) usage_error("--trace-only: " + error);
        if (!trace.open(o.trace_io, &error)) usage_error("--trace-io: " + error);
        trace.attach(board, std::move(filter), window);
    }
    // Opens and empties the report now, so that a path that cannot be written ends the program
    // before the run and not after it. The report itself is written by the stop callback.
    if (!o.junit.empty() && !std::ofstream(o.junit))
        usage_error("--junit: cannot write " + o.junit + ": " + strerror(errno));
    // Taken after the options are parsed and the board is built, so the speed in the statistics
    // does not count that part.
    const auto started = std::chrono::steady_clock::now();
    const int console_fd = write_transcript(board, o.out_dir);

    o.interactive.camera = o.camera; // a photo or a folder: start_interactive loads it
    o.interactive.buttons = !o.presses.empty() || o.command == "run";
    // An event group of its own for the presses, so that the reset callback can cancel them
    // without touching other events of the scheduler.
    sim::Events presses(board.scheduler());
    schedule_inputs(board, presses, o);
    replay_inputs_at_reset(board, presses, session, o);
    read_stdin_when_idle(board, o.use_stdin);
    // The one place where a run's results are put together. quiet and the paths are captured as
    // copies; the board, the session and the trace by reference.
    board.on_stop = [&board, &session, &trace, started, quiet = o.quiet, out_dir = o.out_dir, junit = o.junit,
                     script_file = o.script_file](int status) {
        // Comes first because the process may end through _exit below, which runs no destructor
        // that could still write buffered lines.
        trace.flush();
        // The session may turn the status into another one, so the report takes final_status. A
        // run that ended with 0 but left an expectation unchecked ends with 4, for example.
        const int final_status = session.finish(status);
        if (!junit.empty() && !(std::ofstream(junit) << sim::junit_report(script_file, session.checks(), final_status,
                                                                          session.transcript())))
            sim::log("vboard: cannot write %s\n", junit.c_str());
        if (!quiet) print_statistics(board, session, started, out_dir);
        // Only a changed status ends the process here; otherwise the callback returns and the run
        // ends with the status it had. Anything that must reach the disk has to be written above
        // this line.
        if (final_status != status) _exit(final_status);
    };
    // Comes after check_options has filled vcd_signals, and before the firmware starts, so the
    // trace can cover the run from its beginning.
    if (std::string error; !o.vcd_path.empty() && !sim::trace_vcd(board, o.vcd_path, o.vcd_signals, &error, window))
        usage_error(error);

    sim::catch_interrupts(o.command == "classify");
    if (o.command == "classify") {
        sim::PhotoList photos = sim::collect_photos(o.paths);
        // The bar needs a terminal on standard error and at least six photos, and is left out with
        // --json.
        const bool bar = !o.json && isatty(2) && photos.photos.size() > 5;
        sim::classify(
            board, session, std::move(photos),
            {.json = o.json, .progress = bar, .limit_ms = o.limit_ms, .workers = o.workers, .console_fd = console_fd});
    } else if (!script.steps.empty()) {
        // A plain run has no steps and does not get here. The script is moved into the session, so
        // it must not be read after this.
        session.start(std::move(script));
    }

    // With --window the firmware runs beside the window, and this does not return.
    void (*firmware)() = sim::run_firmware;
    // Swaps the function that runs the firmware; the board, the session and the callbacks set up
    // above serve both kinds of run.
    if (!o.elf.empty()) {
        sim::prepare_elf(o.elf, o.quiet, o.gdb_port);
        // A snapshot is loaded by executing the run again, and lines read from standard input
        // would not be there a second time. The test reads use_stdin after prepare_run has cleared
        // it, so the demo and a script pass without --no-stdin.
        if (!o.save_state.empty() && o.use_stdin)
            usage_error("--save-state: a run that reads standard input cannot be executed again (--no-stdin, --input)");
        // Besides the paths it passes on what the run allows: `reverse` is off when a VCD file is
        // written or the run is paced, and `replayable` is off when standard input feeds it.
        sim::prepare_state({.save_path = o.save_state,
                            .save_at_ms = o.save_at_ms,
                            .load_text = snapshot,
                            .reverse = o.vcd_path.empty() && !o.interactive.paced(),
                            .replayable = !o.use_stdin});
        // Takes asked_quiet and not o.quiet, which classify has set by itself; `classify --profile
        // F` would otherwise lose the printed functions.
        sim::prepare_profile(o.profile_path, o.coverage_path, !asked_quiet);
        firmware = sim::run_prepared_elf;
    }
    // Gets the firmware function because with a window it starts it itself, so the choice between
    // host build and chip image must be made by now. Without a window it returns, and the next
    // line runs the firmware here.
    sim::start_interactive(board, o.interactive, firmware);
    firmware();
    return 0;
}
