// Camera streaming headroom: with the firmware's real work per line (128
// pixels converted into input words and a preview line, the line sent to the
// display over SPI at 25 MHz), how much time is left before the next camera
// line completes. Prints the slack per line, in microseconds and as a share
// of the line period, at the 5 MHz camera clock the firmware programs, with
// and without the sensor's own clock divider.
//
// The release of each line is timed by wrapping the framework's
// release_camera_stream_buffer at link time (-Wl,--wrap); line completion
// times come from the camera interface model.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/input.h"
#include "board/board.h"
#include "board/system.h"
#include "camera/camera.h"
#include "display/tft.h"
#include "periph/dma.h"
#include "periph/pt.h"
#include "periph/sys.h"
#include "sim/host/board.h"
#include "sim/host/startup.h"

namespace {
std::vector<sim::Time> g_release;
} // namespace

// The wrapped symbol is the C++ name of release_camera_stream_buffer().
extern "C" void __real__Z28release_camera_stream_bufferv(void);
extern "C" void __wrap__Z28release_camera_stream_bufferv(void)
{
    g_release.push_back(sim::Board::current()->now());
    __real__Z28release_camera_stream_bufferv();
}

namespace {

struct Result {
    double xclk_mhz, period_us, work_us, min_slack_us, mean_slack_us, min_slack_pct;
    unsigned overflow;
};

Result run(uint8_t clkrc)
{
    sim::HostBoard board;
    // The firmware's printf goes to UART0, as on the chip, not into the table.
    FILE *const terminal = stdout;
    stdout = sim::open_console_stream(1);
    SystemCoreClockUpdate();
    Board_Init();
    ZEB_SYS_Clock_Select(ZEB_SYS_CLOCK_IPO);
    SystemCoreClockUpdate();
    ZEB_TFT_Init();
    static bool dma_ready = false;
    if (!dma_ready) {
        ZEB_DMA_Init();
        ZEB_DMA_AcquireChannel();
        dma_ready = true;
    } else {
        ZEB_DMA_Init(); // the controller's clock on this fresh board; the driver keeps its table
    }
    camera_init(5000000);
    camera_setup(128, 128, PIXFORMAT_RGB888, FIFO_THREE_BYTE, STREAMING_DMA, 0);
    camera_write_reg(0x11, clkrc);

    g_release.clear();
    capture_process_camera();

    const std::vector<sim::Time> &done = board.pcif().line_ends();
    Result r{board.pulse_train().clock_hz(0) / 1e6, 0, 0, 1e18, 0, 100, get_camera_stream_statistic()->overflow_count};
    const size_t n = std::min(g_release.size(), done.size());
    double sum = 0, work = 0;
    for (size_t k = 0; k + 1 < n; k++) {
        const double period = double(done[k + 1] - done[k]) / 1e6;
        const double slack = (double(done[k + 1]) - double(g_release[k])) / 1e6;
        work += double(g_release[k] - done[k]) / 1e6;
        sum += slack;
        r.period_us = period;
        r.min_slack_us = std::min(r.min_slack_us, slack);
        r.min_slack_pct = std::min(r.min_slack_pct, 100.0 * slack / period);
    }
    r.mean_slack_us = sum / double(n - 1);
    r.work_us = work / double(n - 1);
    fclose(stdout);
    stdout = terminal;
    return r;
}

} // namespace

int main()
{
    std::printf(
        "Camera line streaming, 128 x 128 RGB888 (the application sets sensor register 0x11 to 1: pixel clock XCLK / "
        "2)\n");
    std::printf("%-28s %9s %10s %10s %12s %12s %9s %9s\n", "case", "XCLK MHz", "line us", "work us", "min slack us",
                "mean slack us", "min slack", "overflow");
    struct Case {
        const char *name;
        uint8_t clkrc;
    } cases[] = {
        {"as programmed (rate 7)", 1},
        {"as programmed, 0x11 = 0", 0},
    };
    for (const Case &c : cases) {
        const Result r = run(c.clkrc);
        std::printf("%-28s %9.3f %10.1f %10.1f %12.1f %12.1f %8.1f%% %9u\n", c.name, r.xclk_mhz, r.period_us, r.work_us,
                    r.min_slack_us, r.mean_slack_us, r.min_slack_pct, r.overflow);
    }
    return 0;
}
