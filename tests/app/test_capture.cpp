// Camera mode end to end on the virtual board: a photo in front of the
// sensor becomes the 16,384 accelerator input words and 128 preview lines;
// a consumer too slow for the camera ends in the overflow stop.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "cnn/input.h"
#include "app/input.h"
#include "camera_fixture.h"
#include "display/tft.h"
#include "periph/spi.h"

namespace {

uint16_t rgb565(const uint8_t *p) { return uint16_t((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | (p[2] >> 3)); }

// A 640 x 480 picture written as a binary PPM: the centre square in four
// coloured quadrants (red, green / blue, white), black bands left and right.
std::string quadrant_photo()
{
    char path[] = "/tmp/zeb_sceneXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    close(fd);
    std::ofstream f(path, std::ios::binary);
    f << "P6\n640 480\n255\n";
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            uint8_t c[3] = {0, 0, 0};
            if (x >= 80 && x < 560) {
                const bool right = x >= 320, bottom = y >= 240;
                if (!right && !bottom) c[0] = 255;
                if (right && !bottom) c[1] = 255;
                if (!right && bottom) c[2] = 255;
                if (right && bottom) c[0] = c[1] = c[2] = 255;
            }
            f.write(reinterpret_cast<char *>(c), 3);
        }
    return path;
}

class Capture : public CameraTest {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(Board_Init(), E_NO_ERROR);
        fast_core();
        ZEB_TFT_Init();
        camera_up();
    }
};

TEST_F(Capture, PhotoBecomesInputWordsAndPreviewLines)
{
    const std::string path = quadrant_photo();
    ASSERT_TRUE(board.sensor().load_photo(path));
    std::remove(path.c_str());
    const std::vector<uint8_t> pic = board.sensor().picture();
    ASSERT_EQ(pic.size(), 128u * 128 * 3);

    FILE *saved = stdout;
    stdout = sim::open_console_stream(1);
    board.uart(0).clear_transmitted();
    capture_process_camera();
    fflush(stdout);
    stdout = saved;
    ZEB_Delay(2000);
    EXPECT_EQ(board.uart(0).transmitted(), "W:128 H:128 L:65536 \r\n");

    int wrong_words = 0, wrong_pixels = 0;
    for (int row = 0; row < 128; row++)
        for (int k = 0; k < 128; k++) {
            const uint8_t *p = &pic[(size_t(row) * 128 + k) * 3];
            const uint32_t word = ((uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0]) ^ 0x00808080u;
            wrong_words += input_c[row * 128 + k] != word;
            wrong_pixels += board.panel().pixel(100 + k, 50 + row) != rgb565(p);
        }
    EXPECT_EQ(wrong_words, 0);
    EXPECT_EQ(wrong_pixels, 0) << "pixel 0 of each row at x 100, rows at y 50 to 177";
    EXPECT_EQ(get_camera_stream_statistic()->overflow_count, 0u);
}

// A frame narrower than 128 pixels is converted and previewed as it is: its
// rows start at x 100 like the full frame's, from this frame's pixels.
TEST_F(Capture, NarrowFramesArePreviewedFromTheirOwnPixels)
{
    const std::string path = quadrant_photo();
    ASSERT_TRUE(board.sensor().load_photo(path));
    std::remove(path.c_str());
    for (const int n : {64, 100}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(camera_setup(n, n, PIXFORMAT_RGB888, FIFO_THREE_BYTE, STREAMING_DMA, 0), STATUS_OK);
        const std::vector<uint8_t> pic = board.sensor().picture();
        capture_process_camera();
        int wrong = 0;
        for (int row = 0; row < n; row++)
            for (int k = 0; k < n; k++)
                wrong += board.panel().pixel(100 + k, 50 + row) != rgb565(&pic[(size_t(row) * n + k) * 3]);
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(Capture, SceneIsCroppedToTheInputWindowAndUprightWithMirrorAndFlip)
{
    const std::string path = quadrant_photo();
    ASSERT_TRUE(board.sensor().load_photo(path));
    std::remove(path.c_str());
    capture_process_camera();
    // The 480 x 480 window shows the centre square only: no black band.
    auto at = [](int x, int y) { return input_c[y * 128 + x] ^ 0x00808080u; };
    EXPECT_EQ(at(0, 0), 0x0000FFu) << "red, top left";
    EXPECT_EQ(at(63, 63), 0x0000FFu);
    EXPECT_EQ(at(64, 0), 0x00FF00u) << "green, top right";
    EXPECT_EQ(at(0, 127), 0xFF0000u) << "blue, bottom left";
    EXPECT_EQ(at(127, 127), 0xFFFFFFu) << "white, bottom right";

    // The module sits upside down: without mirror and flip the scene turns round.
    camera_write_reg(0x0C, 0x16);
    const std::vector<uint8_t> turned = board.sensor().picture();
    EXPECT_EQ(turned[0], 255) << "white top left";
    EXPECT_EQ(turned[1], 255);
    // A 4:3 output sees the whole array, bands included: 80 of 640 columns.
    camera_write_reg(0x0C, 0xD6);
    ASSERT_EQ(camera_setup(160, 120, PIXFORMAT_RGB888, FIFO_THREE_BYTE, STREAMING_DMA, 0), STATUS_OK);
    const std::vector<uint8_t> wide = board.sensor().picture();
    EXPECT_EQ(wide[(10 * 160 + 19) * 3], 0) << "black band";
    EXPECT_EQ(wide[(10 * 160 + 20) * 3], 255) << "red from column 20";
}

TEST_F(Capture, SlowConsumerEndsInTheOverflowStop)
{
    board.sensor().use_test_pattern();
    // Preview lines at 100 kHz instead of 25 MHz: about 23 ms a line, far
    // beyond the camera's 3.3 ms.
    ZEB_SPI_SetFrequency(ZEB_SPI0, 100000);
    EXPECT_EXIT(
        {
            console_to_stderr();
            capture_process_camera();
        },
        ::testing::ExitedWithCode(1), "W:128 H:128 L:65536 \r\nOVERFLOW DISP = [1-9][0-9]*\r\n");
}

} // namespace
