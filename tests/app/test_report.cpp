// The report of a run: console lines byte for byte, and where the screen
// texts go.
#include <cstdio>

#include "app/app.h"
#include "board/board.h"
#include "cnn/cnn.h"
#include "cnn/softmax.h"
#include "sim/host/startup.h"
#include "tft_fixture.h"

namespace {

// Runs report_result on the virtual board with chosen network outputs and checks what it sends to
// the UART and draws on the screen. SetUp brings up the screen, console and palette, then samples
// the background colour. report() loads the result globals, points stdout at the simulated console
// for the call and returns the bytes sent; ink() finds drawn columns by comparing pixels with the
// sample. A band has to be measured before the next report() redraws it.
class Report : public tft_test::TftTest {
  protected:
    void SetUp() override
    {
        TftTest::SetUp();
        ASSERT_EQ(ZEB_UART_Init(ConsoleUart, 115200, ZEB_UART_IBRO_CLK), E_NO_ERROR);
        init();
        ASSERT_EQ(ZEB_TFT_SetPalette(image_bitmap_2), E_NO_ERROR);
        ZEB_TFT_SetBackGroundColor(4);
        background = panel().pixel(0, 0);
    }

    // The report with these outputs; returns what the console sent.
    std::string report(int32_t a, int32_t b, q15_t pa, q15_t pb, uint32_t us)
    {
        ml_data[0] = a;
        ml_data[1] = b;
        ml_softmax[0] = pa;
        ml_softmax[1] = pb;
        cnn_time = us;
        FILE *saved = stdout;
        stdout = sim::open_console_stream(1);
        // Drops earlier output, so repeated calls in one test each return their own text.
        board.uart(0).clear_transmitted();
        char buff[TFT_BUFF_SIZE];
        report_result(buff);
        fclose(stdout);
        stdout = saved;
        board.run_cycles(board.core_hz() / 20); // 50 ms: the UART empties
        return board.uart(0).transmitted();
    }
    // Columns of a band of rows where something other than the background shows.
    std::pair<int, int> ink(int y0, int y1) const
    {
        // Both stay -1 for a blank band. Columns are scanned left to right, so the first hit fixes
        // the left edge and later hits move the right one; row y1 is excluded.
        int first = -1, last = -1;
        for (int x = 0; x < 320; x++)
            for (int y = y0; y < y1; y++)
                if (const_cast<Report *>(this)->panel().pixel(x, y) != background) {
                    if (first < 0) first = x;
                    last = x;
                }
        return {first, last};
    }
    uint16_t background = 0;
};

TEST_F(Report, ConsoleLinesOfADecidedRun)
{
    q15_t p[2];
    const int32_t out[2] = {81920, 0};
    // 81920 is 5.0 in Q17.14, and the softmax works in powers of two: 32/33 gives 97.0% and 1/33
    // gives 3.0%.
    softmax_q17p14_q15(out, 2, p);
    EXPECT_EQ(report(81920, 0, p[0], p[1], 11621),
              "Timp de prelucrare CNN: 11621 us\r\n\r\n"
              "Rezultatul clasificarii:\r\n"
              "[  81920] -> Clasa 0      Cat: 97.0%\r\r\n"
              "[      0] -> Clasa 1      Dog: 3.0%\r\r\n"
              "\r\n"
              "Prag de decizie: 90%\r\n"
              "Decizie: Cat\r\n");
}

TEST_F(Report, DecisionNeedsAWholePercentAboveNinety)
{
    // Q15 probabilities whose per-mille values are 500, 909, 910 and 979.
    struct Case {
        // Per-mille values are rounded: 29786 * 1000 / 32768 = 908.997 shows as 90.9%. Its whole
        // percent, 90, is not above 90, so the decision stays Unknown.
        q15_t p0, p1;
        const char *lines;
        const char *decision;
    } cases[] = {
        {16384, 16384, "Cat: 50.0%\r\r\n", "Decizie: Unknown\r\n"},
        {29786, 2981, "Cat: 90.9%\r\r\n", "Decizie: Unknown\r\n"},
        {2949, 29819, "Dog: 91.0%\r\r\n", "Decizie: Dog\r\n"},
        {32080, 688, "Cat: 97.9%\r\r\n", "Decizie: Cat\r\n"},
    };
    for (const Case &c : cases) {
        // The raw outputs favour class 1 throughout, yet the last case expects Cat: the decision
        // follows the probabilities.
        const std::string text = report(1, 2, c.p0, c.p1, 900);
        EXPECT_NE(text.find(c.lines), std::string::npos) << text;
        EXPECT_NE(text.find(c.decision), std::string::npos) << text;
        // First and last match coincide only when the text occurs once; the check before rules out
        // that both are npos.
        EXPECT_EQ(text.find("Decizie:"), text.rfind("Decizie:")) << "one decision line";
    }
}

TEST_F(Report, ScreenTextsSitInTheirPlaces)
{
    area_t band_area = {0, 0, 320, 49};
    ZEB_TFT_ClearArea(&band_area, 1); // something in the decision band
    report(81920, 0, 31775, 992, 11621);
    const auto band = ink(0, 49);
    EXPECT_EQ(band.first, 110) << "the band is cleared, the decision starts at x 110";
    const auto time = ink(188, 212);
    EXPECT_GE(time.first, 140);
    EXPECT_LT(time.first, 150);
    const auto prompt = ink(213, 240);
    EXPECT_GE(prompt.first, 20);
    EXPECT_LT(prompt.first, 30);

    // "Unknown" and "Cat (97%)" end at different columns: the text is the decision's.
    report(0, 0, 16384, 16384, 11621);
    const auto unknown = ink(0, 49);
    EXPECT_EQ(unknown.first, 110);
    EXPECT_NE(unknown.second, band.second);
}

} // namespace
