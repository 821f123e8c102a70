// vboard: runs the firmware on the virtual board.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "board/system.h"
#include "sim/machine/board.h"
#include "sim/vboard/classify.h"
#include "sim/emulator/emulator.h"
#include "sim/vboard/interactive.h"
#include "sim/vboard/script.h"

namespace {

const char *kUsage =
    "usage: vboard [options]                 the demo, or a run shaped by the options\n"
    "       vboard run --script FILE [options]\n"
    "       vboard classify [--json] PHOTO|FOLDER ...\n"
    "\n"
    "Boots the firmware on the virtual board; its console (UART0) is printed on\n"
    "standard output.\n"
    "\n"
    "Without --input, --press, --time-limit, --no-stdin, --window or --console:\n"
    "the demo. The board starts, PB1 is pressed at 3.0 s (test mode) and again\n"
    "at 3.5 s and 4.0 s (two classifications: test images 0 and 1); the run\n"
    "ends at 4.6 s. The console transcript and screenshots of the title screen\n"
    "and both results go to the --out folder (vboard-demo by default):\n"
    "console.txt, title.png, cat.png, dog.png.\n"
    "\n"
    "Otherwise, when the firmware waits and nothing else is due, a line is read\n"
    "from standard input and typed on the console; the run ends at the end of\n"
    "input.\n"
    "\n"
    "  --input TEXT        type TEXT on the console at start (\\n becomes Enter)\n"
    "  --no-stdin          do not read standard input; end when the firmware idles\n"
    "  --time-limit MS     stop after MS milliseconds of virtual time\n"
    "  --press PB AT FOR   press button PB (1 or 2) at AT ms for FOR ms (virtual)\n"
    "  --camera PATH       what the camera sees: a photo, or the first photo of a\n"
    "                      folder (the window steps through it)\n"
    "  --out DIR           write the console transcript (DIR/console.txt) and\n"
    "                      screenshots there\n"
    "  --elf PATH          run the chip image PATH (firmware.elf) instruction by\n"
    "                      instruction on the same board instead of the host build\n"
    "  --gdb [PORT]        with --elf: wait at reset for GDB on 127.0.0.1:PORT\n"
    "                      (3333; 0 picks a free port) (docs/debugging.md)\n"
    "  --quiet             do not print the run's statistics at the end\n"
    "  --help              this text\n"
    "\n"
    "run --script FILE: a button script, one step per line (docs/virtual-board.md):\n"
    "    @3000 tap PB1            # at 3.0 s: press PB1, release it 50 ms later\n"
    "    +500 tap PB1             # 0.5 s after that\n"
    "    wait-for \"Decizie\" 2000  # until the console prints such a line\n"
    "    +100 screenshot cat.png  # the panel as a PNG (in the --out folder)\n"
    "  other steps: press/release PB1|PB2, photo FILE, type \"TEXT\", stop.\n"
    "  The run ends after the last step (or at --time-limit).\n"
    "\n"
    "classify PHOTO|FOLDER ...: boots in camera mode and classifies each photo\n"
    "through the firmware: one line per photo (decision, both probabilities,\n"
    "the accelerator's time). A folder with cat/ and dog/ subfolders also gives\n"
    "the accuracy and the confusion matrix.\n"
    "  --json              the results as one JSON document\n"
    "\n"
    "Exit status: 0 when the run ends normally, 1 when the firmware halts\n"
    "(an assertion, main returning), 2 on a fault or a usage error, 3 when a\n"
    "script step or a photo could not be carried out.\n";

bool parse_ms(const char *s, double *out)
{
    char *end = nullptr;
    *out = strtod(s, &end);
    return end && end != s && *end == '\0' && *out >= 0;
}

[[noreturn]] void usage_error(const std::string &msg)
{
    fprintf(stderr, "vboard: %s\n(vboard --help tells more)\n", msg.c_str());
    _exit(2);
}

bool read_file(const std::string &path, std::string *text)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    *text = ss.str();
    return true;
}

// The demo: test mode, both test images, a screenshot of each screen.
const char *kDemoScript = "wait-for \"pentru modul camera\"\n"
                          "+100 screenshot title.png\n"
                          "@3000 tap PB1\n"
                          "@3500 tap PB1\n"
                          "wait-for \"Decizie: \"\n"
                          "+100 screenshot cat.png\n"
                          "@4000 tap PB1\n"
                          "wait-for \"Decizie: \"\n"
                          "+100 screenshot dog.png\n"
                          "@4600 stop\n";

} // namespace

int main(int argc, char **argv)
{
    std::string command, input, script_file, out_dir, camera;
    bool use_stdin = true, quiet = false, json = false;
    double limit_ms = -1;
    struct Press {
        int pb;
        double at, len;
    };
    std::vector<Press> presses;
    std::vector<std::string> paths;
    std::string elf;
    int gdb_port = -1;
    sim::InteractiveOptions interactive;

    int i = 1;
    if (argc > 1 && (std::string(argv[1]) == "run" || std::string(argv[1]) == "classify")) command = argv[i++];
    for (; i < argc; i++) {
        const std::string a = argv[i];
        auto need = [&](int n) {
            if (i + n >= argc) usage_error(a + " needs " + std::to_string(n) + (n == 1 ? " value" : " values"));
        };
        std::string error;
        if (sim::parse_interactive_option(argc, argv, i, &interactive, &error)) {
            if (!error.empty()) usage_error(error);
            continue;
        }
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            fputs("\n", stdout);
            fputs(sim::kInteractiveUsage, stdout);
            return 0;
        } else if (a == "--input") {
            need(1);
            input += argv[++i];
        } else if (a == "--no-stdin") {
            use_stdin = false;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--elf") {
            need(1);
            elf = argv[++i];
        } else if (a == "--gdb") {
            gdb_port = 3333;
            if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') {
                char *end;
                const long v = strtol(argv[++i], &end, 10);
                if (*end || v > 65535) usage_error(std::string("bad --gdb port '") + argv[i] + "'");
                gdb_port = int(v);
            }
        } else if (a == "--json" && command == "classify") {
            json = true;
        } else if (a == "--script" && command == "run") {
            need(1);
            script_file = argv[++i];
        } else if (a == "--out") {
            need(1);
            out_dir = argv[++i];
        } else if (a == "--camera") {
            need(1);
            camera = argv[++i];
        } else if (a == "--time-limit") {
            need(1);
            if (!parse_ms(argv[++i], &limit_ms)) usage_error(std::string("bad time limit '") + argv[i] + "'");
        } else if (a == "--press") {
            need(3);
            Press p{atoi(argv[i + 1]), 0, 0};
            if ((p.pb != 1 && p.pb != 2) || !parse_ms(argv[i + 2], &p.at) || !parse_ms(argv[i + 3], &p.len))
                usage_error(std::string("bad --press ") + argv[i + 1] + " " + argv[i + 2] + " " + argv[i + 3]);
            presses.push_back(p);
            i += 3;
        } else if (command == "classify" && (a.empty() || a[0] != '-')) {
            paths.push_back(a);
        } else {
            usage_error("unknown option '" + a + "'");
        }
    }

    if (gdb_port >= 0 && elf.empty()) usage_error("--gdb needs --elf FILE (the debugger runs on the chip image)");
    sim::Script script;
    const bool demo = command.empty() && input.empty() && presses.empty() && limit_ms < 0 && use_stdin && !interactive.paced();
    if (command == "run") {
        if (script_file.empty()) usage_error("run needs --script FILE");
        std::string text, error;
        if (!read_file(script_file, &text)) usage_error(script_file + ": cannot read the script");
        if (!sim::parse_script(text, script_file, &script, &error)) usage_error(error);
        use_stdin = false;
    } else if (command == "classify") {
        if (paths.empty()) usage_error("classify needs photos or folders");
        use_stdin = false;
        quiet = true;
    } else if (demo) {
        use_stdin = false;
        if (out_dir.empty()) out_dir = "vboard-demo";
        std::string error;
        sim::parse_script(kDemoScript, "demo", &script, &error);
    }
    if (!out_dir.empty()) {
        mkdir(out_dir.c_str(), 0777);
        struct stat st;
        if (stat(out_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) usage_error("cannot create the folder " + out_dir);
    }

    sim::Board board({.log_console = command != "classify"});
    sim::Session session(board, out_dir.empty() ? "." : out_dir);
    const auto started = std::chrono::steady_clock::now();

    interactive.camera = camera; // a photo or a folder: start_interactive loads it
    if (!input.empty()) board.uart(0).type(sim::as_typed(input));
    for (const Press &p : presses) {
        board.scheduler().at(sim::Time(p.at * double(sim::kPsPerMs)), [&board, p] { board.press(p.pb - 1); });
        board.scheduler().at(sim::Time((p.at + p.len) * double(sim::kPsPerMs)), [&board, p] { board.release(p.pb - 1); });
    }
    if (limit_ms >= 0) board.set_time_limit(sim::Time(limit_ms * double(sim::kPsPerMs)));

    board.on_idle = [&board, use_stdin]() {
        if (!use_stdin) return false;
        std::string line;
        char c;
        while (read(0, &c, 1) == 1) {
            line.push_back(c);
            if (c == '\n') break;
        }
        if (line.empty()) return false;
        board.uart(0).type(sim::as_typed(line));
        return true;
    };
    board.on_stop = [&board, &session, started, quiet, out_dir](int) {
        if (!out_dir.empty()) {
            std::ofstream f(out_dir + "/console.txt", std::ios::binary);
            f << session.transcript();
        }
        if (quiet) return;
        const double host_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        const double virt_ms = double(board.now()) / double(sim::kPsPerMs);
        sim::log("\nvboard: %.1f ms of virtual time in %.1f ms (%.0fx real time), %llu interrupts\n", virt_ms, host_ms,
                 host_ms > 0 ? virt_ms / host_ms : 0.0, (unsigned long long)board.cpu().interrupts_taken());
        if (!out_dir.empty()) sim::log("vboard: console transcript and screenshots in %s/\n", out_dir.c_str());
    };

    if (command == "classify") {
        std::vector<std::string> missing;
        std::vector<sim::Photo> photos = sim::collect_photos(paths, &missing);
        const bool bar = !json && isatty(2) && photos.size() > 5;
        sim::classify(board, session, std::move(photos), std::move(missing), {.json = json, .progress = bar});
    } else if (!script.steps.empty()) {
        session.start(std::move(script));
    }

    // With --window the firmware runs beside the window, and this does not return.
    void (*firmware)() = Reset_Handler;
    if (!elf.empty()) {
        sim::prepare_elf(elf, quiet, gdb_port);
        firmware = sim::run_prepared_elf;
    }
    sim::start_interactive(board, interactive, firmware);
    firmware();
    return 0;
}
