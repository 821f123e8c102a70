// Camera framework against the sensor, camera interface and DMA models:
// set-up, the streaming mailbox and its overflow count, the FIFO mode.
#include <cstring>

#include "camera_fixture.h"
#include "periph/pcif.h"

namespace {

constexpr uint32_t DMA_CH0 = 0x40028100;

using Camera = CameraTest;

// The first n bytes of a line of the sensor's picture as the DMA modes store
// it: red, green, blue and one unused byte per pixel.
std::vector<uint8_t> rgbx_line(const std::vector<uint8_t> &pic, int width, int row)
{
    std::vector<uint8_t> out;
    for (int x = 0; x < width; x++) {
        const uint8_t *p = &pic[(size_t(row) * width + x) * 3];
        out.insert(out.end(), {p[0], p[1], p[2]});
        out.push_back(0);
    }
    return out;
}

// Run the board until a line is handed over (or the frame ends).
uint8_t *wait_line()
{
    uint8_t *p;
    while ((p = get_camera_stream_buffer()) == nullptr && !camera_is_image_rcv()) zeb_poll_hint();
    return p;
}

TEST_F(Camera, StreamingSetupAllocatesTwoLineBuffersAndArmsTheDma)
{
    fast_core();
    dma_up();
    ASSERT_EQ(camera_init(kFreq), 0);
    start_trace();
    EXPECT_EQ(camera_setup(128, 128, PIXFORMAT_RGB888, FIFO_THREE_BYTE, STREAMING_DMA, 0), STATUS_OK);

    uint8_t *img;
    uint32_t len, w, h;
    camera_get_image(&img, &len, &w, &h);
    EXPECT_EQ(len, 65536u);
    EXPECT_EQ(w, 128u);
    EXPECT_EQ(h, 128u);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(img, img + 1024), std::vector<uint8_t>(1024, 0xFF));

    EXPECT_EQ(
        lines(writes(DMA_CH0, 0x20)),
        (std::vector<std::string>{W(DMA_CH0 + 0x04, 0x4), W(DMA_CH0 + 0x0C, zeb_bus_addr(img)), W(DMA_CH0 + 0x10, 512),
                                  W(DMA_CH0 + 0x0C, zeb_bus_addr(img + 512)), W(DMA_CH0 + 0x00, 0x836200D1)}))
        << "the first line goes to buffer 1";
    EXPECT_EQ(board.dma().inten(), 1u);
    const uint32_t ctrl = board.pcif().ctrl();
    EXPECT_EQ(ctrl & (ZEB_F_CAMERAIF_CTRL_THREE_CH_EN | ZEB_F_CAMERAIF_CTRL_PCIF_SYS | ZEB_F_CAMERAIF_CTRL_RX_DMA),
              ZEB_F_CAMERAIF_CTRL_THREE_CH_EN | ZEB_F_CAMERAIF_CTRL_PCIF_SYS | ZEB_F_CAMERAIF_CTRL_RX_DMA);
    EXPECT_EQ(ctrl & ZEB_F_CAMERAIF_CTRL_DATA_WIDTH, ZEB_S_CAMERAIF_CTRL_DATA_WIDTH_12BIT);
    EXPECT_EQ(ctrl & ZEB_F_CAMERAIF_CTRL_RX_DMA_THRSH, 1u << 17);
    EXPECT_EQ(board.pcif().int_en(), ZEB_F_CAMERAIF_INT_EN_IMG_DONE);
    EXPECT_TRUE(board.nvic().enabled(DMA0_IRQn));
    EXPECT_TRUE(board.nvic().enabled(PCIF_IRQn));
    EXPECT_EQ(board.sensor().out_width(), 128);
    EXPECT_EQ(board.sensor().reg(0x0C) & 0xC0, 0xC0) << "mirror and flip";
}

TEST_F(Camera, CameraInitGivesTheSensorItsClockBeforeTheFirstAccess)
{
    fast_core();
    ASSERT_EQ(camera_init(kFreq), 0);
    EXPECT_GE(board.sensor().clocks_at_first_start(), 28214u * 16) << "the whole start-up burst";
    EXPECT_DOUBLE_EQ(board.pulse_train().clock_hz(0), 5e6) << "then the 5 MHz square wave";
}

TEST_F(Camera, AbsentSensorFailsInitButStreamingSetupStillSucceeds)
{
    fast_core();
    dma_up();
    board.sensor().set_absent(true);
    EXPECT_NE(camera_init(kFreq), 0);
    EXPECT_EQ(camera_setup(128, 128, PIXFORMAT_RGB888, FIFO_THREE_BYTE, STREAMING_DMA, 0), STATUS_OK);
}

TEST_F(Camera, UnsupportedFifoSetupsAreRefusedBeforeAnyAllocation)
{
    fast_core();
    dma_up();
    ASSERT_EQ(camera_init(kFreq), 0);
    ZEB_PCIF->ctrl |= ZEB_F_CAMERAIF_CTRL_THREE_CH_EN;
    start_trace();
    EXPECT_EQ(camera_setup(128, 128, PIXFORMAT_RGB888, FIFO_FOUR_BYTE, STREAMING_DMA, 0), STATUS_ERROR);
    EXPECT_EQ(board.pcif().ctrl() & ZEB_F_CAMERAIF_CTRL_THREE_CH_EN, 0u) << "three-channel bit cleared first";
    EXPECT_TRUE(writes(0x40028000, 0x200).empty());
    EXPECT_EQ(camera_setup(128, 128, PIXFORMAT_RGB888, fifomode_t(2), STREAMING_DMA, 0), STATUS_ERROR);
    EXPECT_TRUE(writes(0x40028000, 0x200).empty());
    EXPECT_TRUE(board.sensor().writes().empty() || board.sensor().writes().back().reg != 0xCF) << "no frame size sent";
}

TEST_F(Camera, StreamingOnAChannelWithoutInterruptStops)
{
    ASSERT_EQ(Board_Init(), E_NO_ERROR);
    fast_core();
    dma_up();
    EXPECT_EXIT(
        {
            console_to_stderr();
            camera_setup(128, 128, PIXFORMAT_RGB888, FIFO_THREE_BYTE, STREAMING_DMA, 4);
        },
        ::testing::ExitedWithCode(1), "DMA channel not supported!\r\n");
}

TEST_F(Camera, LinesAlternateBetweenTheBuffersStartingWithBufferOne)
{
    camera_up();
    uint8_t *img;
    uint32_t len, w, h;
    camera_get_image(&img, &len, &w, &h);
    const std::vector<uint8_t> pic = board.sensor().picture();

    camera_start_capture_image();
    for (int row = 0; row < 3; row++) {
        uint8_t *line = wait_line();
        ASSERT_EQ(line, row % 2 == 0 ? img + 512 : img) << row;
        EXPECT_EQ(std::vector<uint8_t>(line, line + 512), rgbx_line(pic, 128, row)) << row;
        release_camera_stream_buffer();
    }
    EXPECT_EQ(get_camera_stream_statistic()->dma_transfer_count, 3u);
    EXPECT_EQ(get_camera_stream_statistic()->overflow_count, 0u);
}

TEST_F(Camera, HeldLineMakesEveryLaterLineAnOverflow)
{
    camera_up();
    uint8_t *img;
    uint32_t len, w, h;
    camera_get_image(&img, &len, &w, &h);
    const std::vector<uint8_t> pic = board.sensor().picture();

    camera_start_capture_image();
    while (!camera_is_image_rcv()) {
        zeb_poll_hint();
        if (get_camera_stream_buffer()) {
            EXPECT_EQ(get_camera_stream_buffer(), img + 512);
        }
    }
    const stream_stat_t *st = get_camera_stream_statistic();
    EXPECT_EQ(st->dma_transfer_count, 128u);
    EXPECT_EQ(st->overflow_count, 127u);
    EXPECT_EQ(get_camera_stream_buffer(), img + 512);
    // The DMA goes on alternating: the held buffer takes the even lines, the
    // last of them line 126, and the other one the odd lines.
    EXPECT_EQ(std::vector<uint8_t>(img + 512, img + 1024), rgbx_line(pic, 128, 126));
    EXPECT_EQ(std::vector<uint8_t>(img, img + 512), rgbx_line(pic, 128, 127));

    // A new capture starts the mailbox and the transfer count afresh, not the overflow count.
    camera_start_capture_image();
    EXPECT_EQ(get_camera_stream_buffer(), nullptr);
    EXPECT_EQ(st->dma_transfer_count, 0u);
    EXPECT_EQ(st->overflow_count, 127u);
    EXPECT_EQ(board.dma().dst(0), zeb_bus_addr(img + 512));
}

TEST_F(Camera, FifoModeCopiesTheWholeFrameThreeBytesPerPixel)
{
    camera_up(NO_DMA);
    uint8_t *img;
    uint32_t len, w, h;
    camera_get_image(&img, &len, &w, &h);
    ASSERT_EQ(len, 128u * 128 * 3);
    EXPECT_EQ(board.sensor().reg(0x11), 0x01) << "the application's write after the set-up's 4";
    EXPECT_EQ(board.pcif().int_en(), ZEB_F_CAMERAIF_INT_EN_IMG_DONE | ZEB_F_CAMERAIF_INT_EN_FIFO_THRESH);

    camera_start_capture_image();
    while (!camera_is_image_rcv()) zeb_poll_hint();
    EXPECT_EQ(std::vector<uint8_t>(img, img + len), board.sensor().picture());
    EXPECT_EQ(board.pcif().words_lost(), 0u);
}

TEST_F(Camera, FifoModeStaysInsideABufferThatIsNoMultipleOfTheStep)
{
    // 10 x 10 RGB565 through the three-byte FIFO: 200 bytes, while every
    // word carries three; the sensor even sends 11 lines (heights up to 68
    // are asked one line taller).
    fast_core();
    dma_up();
    ASSERT_EQ(camera_init(kFreq), 0);
    ASSERT_EQ(camera_setup(10, 10, PIXFORMAT_RGB565, FIFO_THREE_BYTE, NO_DMA, 0), 0);
    uint8_t *img;
    uint32_t len, w, h;
    camera_get_image(&img, &len, &w, &h);
    ASSERT_EQ(len, 200u);
    camera_start_capture_image();
    while (!camera_is_image_rcv()) zeb_poll_hint();
    const std::vector<uint8_t> pic = board.sensor().picture();
    ASSERT_EQ(pic.size(), 10u * 11 * 3);
    // The first 66 pixels land in order; the index then stays at 198 and the
    // last word of the frame leaves its first two bytes there.
    EXPECT_EQ(std::vector<uint8_t>(img, img + 198), std::vector<uint8_t>(pic.begin(), pic.begin() + 198));
    EXPECT_EQ(img[198], pic[pic.size() - 3]);
    EXPECT_EQ(img[199], pic[pic.size() - 2]);
}

} // namespace
