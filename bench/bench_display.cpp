// How long the display takes in the board's own (virtual) time, beside the
// limit of the wire: SPI at 25 MHz, 9-bit characters, two characters (18
// bits) per pixel, so 55.3 ms for a full screen. Everything but the wire is
// the polled transaction's register traffic (four core clocks per access at
// 100 MHz on the virtual board).
#include <cstdio>
#include <vector>

#include "board/system.h"
#include "display/tft.h"
#include "periph/sys.h"
#include "sim/host/board.h"

namespace {

constexpr double kWireBitsPerPixel = 18.0, kSpiHz = 25e6;

double wire_ms(double pixels) { return pixels * kWireBitsPerPixel / kSpiHz * 1e3; }

void report(const char *what, double ms, double pixels, uint64_t transactions)
{
    if (pixels == 0) {
        std::printf("%-34s %9.3f ms   %7llu transactions\n", what, ms, (unsigned long long)transactions);
        return;
    }
    const double limit = wire_ms(pixels);
    std::printf("%-34s %9.3f ms   wire limit %8.3f ms   %5.3fx   %7llu transactions\n", what, ms, limit, ms / limit,
                (unsigned long long)transactions);
}

template <typename F> void measure(sim::Board &board, const char *what, double pixels, F &&draw)
{
    const sim::Time t0 = board.now();
    const uint64_t n0 = board.spi(0).transaction_count();
    draw();
    report(what, double(board.now() - t0) / double(sim::kPsPerMs), pixels, board.spi(0).transaction_count() - n0);
}

} // namespace

int main()
{
    sim::HostBoard board;
    SystemCoreClockUpdate();
    ZEB_SYS_Clock_Select(ZEB_SYS_CLOCK_IPO);
    SystemCoreClockUpdate();
    zeb_tft_spi_config config = {
        ZEB_SPI0,
        {ZEB_GPIO0, 0x8E0, ZEB_GPIO_FUNC_ALT1, ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_VDDIOH, ZEB_GPIO_DRVSTR_0},
        25000000,
        1,
    };
    zeb_gpio_cfg_t reset = {ZEB_GPIO0,        1u << 19, ZEB_GPIO_FUNC_OUT, ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_VDDIOH,
                            ZEB_GPIO_DRVSTR_0};
    ZEB_TFT_PreInit(&config, &reset, nullptr);
    ZEB_TFT_Init();

    std::printf("display on SPI0 at %.1f MHz, core at %.0f MHz (virtual time)\n", double(board.spi(0).sck_hz()) / 1e6,
                double(board.core_hz()) / 1e6);
    measure(board, "ZEB_TFT_SetBackGroundColor", 320 * 240, [] { ZEB_TFT_SetBackGroundColor(4); });
    measure(board, "ZEB_TFT_ShowImage bitmap 2", 320 * 240, [] { ZEB_TFT_ShowImage(0, 0, 2); });

    // The camera preview as the application draws it: one line per call.
    std::vector<uint8_t> line(128 * 2);
    for (size_t i = 0; i < line.size(); i++) line[i] = uint8_t(i * 37);
    measure(board, "camera preview, 128 lines of 128", 128 * 128, [&] {
        for (int y = 0; y < 128; y++) ZEB_TFT_ShowImageCameraRGB565(100, 50 + y, line.data(), 128, 1);
    });
    measure(board, "ZEB_TFT_ShowImage bitmap 1 (RLE8)", 85 * 24, [] { ZEB_TFT_ShowImage(0, 0, 1); });
    text_t text = {"Pisica 97%", 10};
    measure(board, "ZEB_TFT_PrintFont, 10 characters", 0, [&] { ZEB_TFT_PrintFont(10, 100, 1, &text, nullptr); });
    return 0;
}
