// How fast the virtual board runs the firmware: virtual time per host time
// for the waits that dominate a run (delays on SysTick, console output at
// 115200 baud), and the cost of one register access.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "board/board.h"
#include "board/system.h"
#include "periph/delay.h"
#include "periph/sys.h"
#include "sim/host/board.h"

extern "C" int _write(int file, char *ptr, int len);

namespace {

void report_speed(benchmark::State &state, double virtual_seconds_per_iteration)
{
    // "x_real_time": how many seconds of the board's time pass per second of ours.
    state.counters["x_real_time"] =
        benchmark::Counter(virtual_seconds_per_iteration * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Delay1s(benchmark::State &state)
{
    for (auto _ : state) {
        sim::HostBoard board;
        SystemCoreClockUpdate();
        ZEB_SYS_Clock_Select(ZEB_SYS_CLOCK_IPO);
        ZEB_Delay(1000000);
    }
    report_speed(state, 1.0);
}
BENCHMARK(BM_Delay1s)->Unit(benchmark::kMillisecond);

void BM_Console1KB(benchmark::State &state)
{
    char line[64];
    for (int i = 0; i < 63; i++) line[i] = char('a' + i % 26);
    line[63] = '\n';
    double virtual_s = 0;
    for (auto _ : state) {
        sim::HostBoard board;
        SystemCoreClockUpdate();
        // The console's pins as the board's start-up sets them: the port
        // clocked, the UART's function on P0.0/P0.1, powered from VDDIOH.
        ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_GPIO0);
        ZEB_UART_Init(ConsoleUart, 115200, ZEB_UART_IBRO_CLK);
        ZEB_GPIO0->vssel |= 0xF;
        const sim::Time t0 = board.now();
        for (int i = 0; i < 16; i++) _write(1, line, sizeof line);
        virtual_s = double(board.now() - t0) / 1e12;
    }
    report_speed(state, virtual_s);
}
BENCHMARK(BM_Console1KB)->Unit(benchmark::kMillisecond);

void BM_RegisterRead(benchmark::State &state)
{
    sim::HostBoard board;
    ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_GPIO0);
    uint32_t sum = 0;
    for (auto _ : state) {
        // Alternate two registers so the reads are not taken for a poll loop.
        sum += ZEB_GPIO0->in;
        sum += ZEB_GPIO0->out;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_RegisterRead);

} // namespace

BENCHMARK_MAIN();
