// The chip image's own cost on the emulated core: executed instructions and
// modelled time (one cycle per instruction, a register access 2 more, at the
// firmware's 100 MHz) of the firmware's hot paths, measured between the entry
// and the return of the functions named in the image's symbol table.
//
//   bench_emulator [firmware.elf]
//
// Two runs of the application: test mode (boot, the weights, whole-screen
// fills, the preview lines of a test image, its input to the accelerator) and
// camera mode (one captured frame, line by line, against the time between two
// camera lines at the 5 MHz camera clock). Then the emulator's own speed on
// the demo's run, bare and with a profile attached, and the floor that
// Unicorn alone sets under it.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/host/board.h"
#include "sim/emulator/elf.h"
#include "sim/emulator/emulator.h"
#include "sim/emulator/profile.h"
#include "sim/emulator/unicorn_api.h"

namespace {

struct Span {
    uint64_t instructions = 0;
    sim::Time time = 0;
    unsigned calls = 0;
    uint64_t units = 0; // pixels, words: what the figure is divided by
    double us() const { return double(time) / double(sim::kPsPerUs); }
};

uint32_t function(const sim::ElfImage &elf, const char *name)
{
    if (const sim::ElfImage::Symbol *s = elf.find(name); s && s->function) return s->addr();
    // A C++ function: its mangled name starts with _Z<length><name>.
    const std::string prefix = "_Z" + std::to_string(strlen(name)) + name;
    for (const sim::ElfImage::Symbol &s : elf.symbols())
        if (s.function && s.name.compare(0, prefix.size(), prefix) == 0) return s.addr();
    fprintf(stderr, "bench_emulator: the image has no function %s\n", name);
    exit(1);
}

// Every call of the function at addr adds its instructions and time to span;
// units() (at the entry) says how much work the call is.
void measure(sim::Emulator &emu, uint32_t addr, Span &span, std::function<uint64_t()> units = {})
{
    emu.on_code(addr, [&emu, &span, units] {
        const uint64_t i0 = emu.instructions();
        const sim::Time t0 = emu.now();
        const uint64_t u = units ? units() : 1;
        emu.on_return([&emu, &span, i0, t0, u] {
            span.instructions += emu.instructions() - i0;
            span.time += emu.now() - t0;
            span.calls++;
            span.units += u;
        });
    });
}

void tap(sim::Board &board, int pb, double at_ms)
{
    board.scheduler().at(sim::Time(at_ms * double(sim::kPsPerMs)), [&board, pb] { board.press(pb); });
    board.scheduler().at(sim::Time((at_ms + 50) * double(sim::kPsPerMs)), [&board, pb] { board.release(pb); });
}

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void test_mode(const sim::ElfImage &elf)
{
    sim::HostBoard board;
    board.on_idle = [] { return false; };
    sim::Emulator emu(board, elf);
    tap(board, 0, 3000); // test mode
    tap(board, 0, 3500); // classify test image 0

    Span boot, weights, fill, line, input;
    emu.on_code(function(elf, "PB_Get"), [&] {
        if (boot.calls++ == 0) boot.instructions = emu.instructions(), boot.time = emu.now();
    });
    measure(emu, function(elf, "cnn_load_weights"), weights);
    measure(emu, function(elf, "ZEB_TFT_SetBackGroundColor"), fill);
    measure(emu, function(elf, "print_line_rgb565"), line, [&emu] { return uint64_t(emu.arg(1)); });
    measure(emu, function(elf, "cnn_load_input"), input, [] { return uint64_t(128 * 128); });
    emu.on_code(function(elf, "cnn_load_input"), [&emu] { emu.on_return([&emu] { emu.finish(); }); });

    const auto started = std::chrono::steady_clock::now();
    emu.run();
    const double host_s = seconds_since(started);

    printf("Test mode (until the first image's input is loaded), firmware at 100 MHz:\n\n");
    printf("| What | Instructions | Modelled time |\n|---|---|---|\n");
    printf(
        "| boot to the title screen (reset to the first button poll, 1 s logo included) | %.2f million | %.1f ms |\n",
        double(boot.instructions) / 1e6, double(boot.time) / double(sim::kPsPerMs));
    printf("| `cnn_load_weights` | %.2f million | %.2f ms |\n", double(weights.instructions) / 1e6,
           weights.us() / 1000);
    if (fill.calls)
        printf(
            "| `ZEB_TFT_SetBackGroundColor` (320 x 240, mean of %u) | %.2f million | %.1f ms (wire limit 55.3 ms: "
            "%.2fx) |\n",
            fill.calls, double(fill.instructions) / fill.calls / 1e6, fill.us() / fill.calls / 1000,
            fill.us() / fill.calls / 55296.0);
    if (line.units)
        printf("| `print_line_rgb565` per pixel (%llu pixels in %u calls) | %.1f | %.3f us (wire limit 0.72 us) |\n",
               (unsigned long long)line.units, line.calls, double(line.instructions) / double(line.units),
               line.us() / double(line.units));
    if (input.units)
        printf("| `cnn_load_input` per word (16,384 words) | %.1f | %.3f us (whole call %.2f ms) |\n",
               double(input.instructions) / double(input.units), input.us() / double(input.units), input.us() / 1000);
    printf("\nEmulation: %.1f million instructions and %.0f ms of board time in %.2f s of host time.\n\n",
           double(emu.instructions()) / 1e6, double(board.now()) / double(sim::kPsPerMs), host_s);
}

void camera_mode(const sim::ElfImage &elf)
{
    sim::HostBoard board;
    board.on_idle = [] { return false; };
    sim::Emulator emu(board, elf);
    tap(board, 1, 3000); // PB2, then PB1: camera mode
    tap(board, 0, 3200);
    tap(board, 0, 3500); // a preview frame while PB1 is down

    bool capturing = false;
    std::vector<sim::Time> got, released;
    std::vector<uint64_t> got_i, released_i;
    emu.on_code(function(elf, "capture_process_camera"), [&] {
        capturing = true;
        emu.on_return([&] { emu.finish(); });
    });
    emu.on_code(function(elf, "get_camera_stream_buffer"), [&] {
        if (!capturing) return;
        emu.on_return([&] {
            if (emu.arg(0) == 0) return; // no line yet
            got.push_back(emu.now());
            got_i.push_back(emu.instructions());
        });
    });
    emu.on_code(function(elf, "release_camera_stream_buffer"), [&] {
        if (!capturing) return;
        released.push_back(emu.now());
        released_i.push_back(emu.instructions());
    });
    emu.run();

    const std::vector<sim::Time> &done = board.pcif().line_ends();
    const size_t n = std::min({got.size(), released.size(), done.size()});
    double work = 0, worst = 0, period = 0, least_slack = 1e18;
    uint64_t instr = 0;
    for (size_t k = 0; k < n; k++) {
        const double w = double(released[k] - got[k]) / double(sim::kPsPerUs);
        work += w;
        worst = std::max(worst, w);
        instr += released_i[k] - got_i[k];
        if (k + 1 < done.size()) {
            period = double(done[k + 1] - done[k]) / double(sim::kPsPerUs);
            least_slack = std::min(least_slack, double(done[k + 1] - released[k]) / double(sim::kPsPerUs));
        }
    }
    printf("Camera mode, one 128 x 128 RGB888 frame at the 5 MHz camera clock (%zu lines):\n\n", n);
    if (n == 0) {
        printf("no line was captured\n");
        return;
    }
    printf("| What | Figure |\n|---|---|\n");
    printf(
        "| one line in `capture_process_camera` (convert 128 pixels, preview line over SPI) | %.0f instructions, %.1f "
        "us (worst %.1f us) |\n",
        double(instr) / double(n), work / double(n), worst);
    printf("| time between two camera lines | %.1f us |\n", period);
    printf("| least time left before the next line completes | %.1f us (%.1f %% of the line period) |\n", least_slack,
           100.0 * least_slack / period);
}

double cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The demo's presses (PB1 at 3.0, 3.5 and 4.0 s) up to its end at 4.6 s;
// returns host CPU seconds and the instructions.
std::pair<double, uint64_t> demo_run(const sim::ElfImage &elf, bool profiled)
{
    sim::HostBoard board;
    board.on_idle = [] { return false; };
    sim::Emulator emu(board, elf);
    sim::Profile profile(elf);
    if (profiled) emu.set_profile(&profile);
    for (double at : {3000.0, 3500.0, 4000.0}) tap(board, 0, at);
    board.scheduler().at(sim::Time(4600 * sim::kPsPerMs), [&emu] { emu.finish(); });
    const double t0 = cpu_seconds();
    emu.run();
    return {cpu_seconds() - t0, emu.instructions()};
}

// Returns the bare run's median CPU time.
double speed(const sim::ElfImage &elf)
{
    constexpr int kRuns = 5;
    std::vector<double> bare, profiled;
    uint64_t n = 0;
    for (int i = 0; i < kRuns; i++) { // interleaved, so that load on the machine hits both alike
        const auto [s, count] = demo_run(elf, false);
        bare.push_back(s);
        profiled.push_back(demo_run(elf, true).first);
        n = count;
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    printf("\nThe demo's run (%.2f million instructions), host CPU time, median of %d interleaved runs:\n\n",
           double(n) / 1e6, kRuns);
    printf("| Run | CPU time | Million instructions a second |\n|---|---|---|\n");
    printf("| bare | %.3f s | %.1f |\n", median(bare), double(n) / median(bare) / 1e6);
    printf("| with --profile/--coverage counting | %.3f s | %.1f |\n", median(profiled),
           double(n) / median(profiled) / 1e6);
    return median(bare);
}

// ---- Unicorn's own share ---------------------------------------------------------
//
// What Unicorn alone takes for the work of the demo's run, with hooks and
// register callbacks that do nothing: a translated block (its hook called),
// a register read, a register write and a store to SRAM, each timed in a
// loop of its own on memory mapped as the emulator maps it. Their sum over
// the demo's blocks, accesses and stores is a floor no work on the models or
// the emulator's hooks can go below.

uint64_t g_blocks = 0;
void floor_block(uc_engine *, uint64_t, uint32_t, void *) { g_blocks++; }
uint64_t floor_read(uc_engine *, uint64_t, unsigned, void *) { return 0; }
void floor_write(uc_engine *, uint64_t, unsigned, uint64_t, void *) {}

// Host seconds a pass of `body; subs r3, #1; bne` (body 0: none) takes.
double seconds_per_pass(uint16_t body)
{
    constexpr uint32_t kFlash = 0x10000000, kSram = 0x20000000, kRegs = 0x40000000;
    constexpr uint32_t kPasses = 2000000;
    const sim::UnicornApi &uc = sim::unicorn();
    uc_engine *e = nullptr;
    uc.open(UC_ARCH_ARM, UC_MODE_THUMB, &e);
    uc.ctl(e, UC_CTL_WRITE(UC_CTL_CPU_MODEL, 1), int(UC_CPU_ARM_CORTEX_M4));
    uc.mem_map(e, kFlash, 0x80000, UC_PROT_ALL);
    uc.mem_map(e, 0x60000000, 0x800000, UC_PROT_NONE); // the emulator's spacer (load.cpp)
    uc.mem_map(e, kSram, 0x20000, UC_PROT_ALL);
    uc.mem_unmap(e, 0x60000000, 0x800000);
    uc.mmio_map(e, kRegs, 0x100000, floor_read, nullptr, floor_write, nullptr);
    std::vector<uint16_t> code;
    if (body) code.push_back(body);
    code.push_back(0x3B01);                                                      // subs r3, #1
    code.push_back(uint16_t(0xD100 | ((-2 * int(code.size()) - 4) / 2 & 0xFF))); // bne to the start
    const uint32_t end = kFlash + uint32_t(2 * code.size());
    code.push_back(0xE7FE); // b .
    uc.mem_write(e, kFlash, code.data(), 2 * code.size());
    uc_hook h;
    uc.hook_add(e, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(floor_block), nullptr, 1, 0);
    uint32_t r0 = kRegs, r2 = kSram + 0x100, r3 = kPasses;
    uc.reg_write(e, UC_ARM_REG_R0, &r0);
    uc.reg_write(e, UC_ARM_REG_R2, &r2);
    uc.reg_write(e, UC_ARM_REG_R3, &r3);
    const auto t0 = std::chrono::steady_clock::now();
    uc.emu_start(e, kFlash | 1, end, 0, 0);
    const double s = seconds_since(t0);
    uc.close(e);
    return s / kPasses;
}

void unicorn_share(const sim::ElfImage &elf, double bare_s)
{
    sim::HostBoard board;
    board.on_idle = [] { return false; };
    sim::Emulator emu(board, elf);
    emu.count_stores();
    for (double at : {3000.0, 3500.0, 4000.0}) tap(board, 0, at);
    board.scheduler().at(sim::Time(4600 * sim::kPsPerMs), [&emu] { emu.finish(); });
    emu.run();
    const sim::Emulator::Work w = emu.work();

    const double block = seconds_per_pass(0);
    const double read = seconds_per_pass(0x6801) - block;  // ldr r1, [r0]
    const double write = seconds_per_pass(0x6001) - block; // str r1, [r0]
    const double store = seconds_per_pass(0x6011) - block; // str r1, [r2]
    const double floor =
        double(w.blocks) * block + double(w.reads) * read + double(w.writes) * write + double(w.stores) * store;
    printf("\nUnicorn's own share of the demo's run (its hooks and callbacks doing nothing):\n\n");
    printf("| Work | Count | Unicorn alone, each | Total |\n|---|---|---|---|\n");
    auto row = [](const char *what, uint64_t n, double each) {
        printf("| %s | %.2f million | %.0f ns | %.0f ms |\n", what, double(n) / 1e6, each * 1e9,
               double(n) * each * 1e3);
    };
    row("blocks run (a 2-instruction block and its hook)", w.blocks, block);
    row("register reads", w.reads, read);
    row("register writes", w.writes, write);
    row("stores to SRAM", w.stores, store);
    printf("| all | | | %.0f ms: at most %.1fx real time (the run itself: %.0f ms, %.1fx) |\n", floor * 1e3,
           4.6 / floor, bare_s * 1e3, 4.6 / bare_s);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string path = argc > 1 ? argv[1] : ZEB_CHIP_IMAGE;
    sim::ElfImage elf;
    std::string error;
    if (!elf.load(path, &error)) {
        fprintf(stderr,
                "bench_emulator: %s (build the chip image: cmake --preset target && cmake --build build/target)\n",
                error.c_str());
        return 1;
    }
    test_mode(elf);
    camera_mode(elf);
    unicorn_share(elf, speed(elf));
    return 0;
}
