// OV7692 driver against the sensor model: the register traffic of each
// operation and what it returns.
#include <regex>

#include "camera_fixture.h"

namespace {

using W8 = sim::Ov7692::RegWrite;

// The driver is reached only through the function pointers that sensor_register() puts into cam,
// so each test works on a camera that is registered and initialised but not yet reset.
class Ov7692 : public SensorTest {
  protected:
    camera_t cam{};
    void SetUp() override
    {
        SensorTest::SetUp();
        // These are ASSERTs because googletest skips the test body after a fatal failure in SetUp.
        // Otherwise the body would call through the null pointers of the zeroed cam.
        ASSERT_EQ(sensor_register(&cam), 0);
        ASSERT_EQ(cam.init(), 0);
        ASSERT_EQ(cam.get_slave_address(), 0x3C);
    }
    // Reads of a register seen on the bus: its number written, then a read transaction.
    int reads_of(uint8_t reg) const
    {
        const auto &log = sensor.sccb_log();
        int n = 0;
        // A read puts 0x78 (0x3C << 1), the register number and a stop on the bus, while a write
        // has its data byte where the stop would be, so writes are not counted. The bound i + 1 <
        // size also copes with an empty log, where size() - 1 would wrap around.
        for (size_t i = 0; i + 1 < log.size(); i++)
            if (log[i].kind == Ev::Byte && log[i].value == 0x78 && log[i + 1].value == reg && i + 2 < log.size() &&
                log[i + 2].kind == Ev::Stop)
                n++;
        return n;
    }
};

// The default register table, pairs 0 to 45.
const std::vector<W8> kDefaults = {
    {0x12, 0x80}, {0x69, 0x52}, {0x1E, 0xB3}, {0x48, 0x42}, {0xFF, 0x01}, {0xB5, 0x30}, {0xFF, 0x00}, {0x16, 0x03},
    {0x0C, 0xD6}, {0x82, 0x03}, {0x11, 0x00}, {0x12, 0x06}, {0xC3, 0x80}, {0x81, 0x3F}, {0x16, 0x07}, {0x31, 0x82},
    {0x37, 0x00}, {0x3E, 0x20}, {0x5E, 0x10}, {0x64, 0x11}, {0x69, 0x02}, {0xC4, 0x01}, {0xC5, 0x80}, {0xC6, 0x01},
    {0xC7, 0x80}, {0xC8, 0x02}, {0xC9, 0x80}, {0xCA, 0x01}, {0xCB, 0xE0}, {0xCC, 0x00}, {0xCD, 0x40}, {0xCE, 0x00},
    {0xCF, 0x40}, {0x13, 0xEF}, {0x14, 0x30}, {0x70, 0x10}, {0x71, 0x00}, {0x72, 0x0A}, {0x73, 0x02}, {0x74, 0x28},
    {0x75, 0x98}, {0x76, 0x00}, {0x77, 0x64}, {0x78, 0x01}, {0x79, 0xC2}, {0x0E, 0x00},
};

TEST_F(Ov7692, ResetPollsUntilTheBitClearsThenWritesTheDefaults)
{
    // This drops only the list of register writes. reads_of() scans the bus log, which has its own
    // clear_sccb_log().
    sensor.clear_writes();
    EXPECT_EQ(cam.reset(), 0);
    std::vector<W8> expect = {{0x12, 0x80}};
    expect.insert(expect.end(), kDefaults.begin(), kDefaults.end());
    EXPECT_EQ(sensor.writes(), expect) << "the soft reset, then 46 pairs with the soft reset again first";
    EXPECT_EQ(reads_of(0x12), 2) << "a 2 ms reset: 0x80 read right after the write, 0x00 10 ms later";
    // The table writes 0x12 twice, 0x80 first and 0x06 later, and the later value stands. The
    // width comes from the pair 0xCC/0xCD: 0x00 and 0x40 make 0x0040, which is 64.
    EXPECT_EQ(sensor.reg(0x12), 0x06);
    EXPECT_EQ(sensor.out_width(), 64);
}

TEST_F(Ov7692, SlowResetIsPolledEveryTenMilliseconds)
{
    // 35 ms falls between the fourth and the fifth poll, so a small shift in bus time does not
    // change the count.
    sensor.set_reset_time(35 * sim::kPsPerMs);
    EXPECT_EQ(cam.reset(), 0);
    EXPECT_EQ(reads_of(0x12), 5) << "reads at about 1, 11, 21 and 31 ms give 0x80; at 41 ms 0x00";
}

TEST_F(Ov7692, ResetThatNeverEndsIsGivenUpAfterAHundredPolls)
{
    sensor.set_reset_time(sim::kNever);
    sensor.clear_writes();
    const double t0 = now_us();
    EXPECT_EQ(cam.reset(), E_TIME_OUT);
    EXPECT_EQ(reads_of(0x12), 100);
    EXPECT_EQ(sensor.writes(), (std::vector<W8>{{0x12, 0x80}})) << "no defaults written into a sensor still in reset";
    // A hundred pauses of 10 ms make 1.00 s, and the bus time of the reads adds the rest.
    EXPECT_NEAR((now_us() - t0) / 1e6, 1.04, 0.05);
}

// Sizes are split into high and low byte. 0xCC/0xCD hold the output width (160 is 0x00A0) and
// 0xCE/0xCF the height, which is written as is for 128 and 120 but one higher for 48 (0x31 is 49)
// and 30 (0x1F is 31). 0xC8/0xC9 choose an input 640 (0x0280) or 480 (0x01E0) wide, always 480
// high here. Aspect ratio alone does not decide it: 40 x 30 is 4:3 like 64 x 48, yet gets the
// square input.
TEST_F(Ov7692, FrameSizeChoosesInputWindowAndHeight)
{
    struct Case {
        int w, h;
        std::vector<W8> writes;
    } cases[] = {
        {128,
         128,
         {{0xCC, 0x00},
          {0xCD, 0x80},
          {0xCE, 0x00},
          {0xCF, 0x80},
          {0xC8, 0x01},
          {0xC9, 0xE0},
          {0xCA, 0x01},
          {0xCB, 0xE0}}},
        {160,
         120,
         {{0xCC, 0x00},
          {0xCD, 0xA0},
          {0xCE, 0x00},
          {0xCF, 0x78},
          {0xC8, 0x02},
          {0xC9, 0x80},
          {0xCA, 0x01},
          {0xCB, 0xE0}}},
        {64,
         48,
         {{0xCC, 0x00},
          {0xCD, 0x40},
          {0xCE, 0x00},
          {0xCF, 0x31},
          {0xC8, 0x02},
          {0xC9, 0x80},
          {0xCA, 0x01},
          {0xCB, 0xE0}}},
        {40,
         30,
         {{0xCC, 0x00},
          {0xCD, 0x28},
          {0xCE, 0x00},
          {0xCF, 0x1F},
          {0xC8, 0x01},
          {0xC9, 0xE0},
          {0xCA, 0x01},
          {0xCB, 0xE0}}},
    };
    for (const Case &c : cases) {
        sensor.clear_writes();
        EXPECT_EQ(cam.set_framesize(c.w, c.h), 0);
        EXPECT_EQ(sensor.writes(), c.writes) << c.w << " x " << c.h;
    }
}

TEST_F(Ov7692, OutOfRangeArgumentsMakeNoBusAccess)
{
    EXPECT_EQ(cam.set_brightness(3), -1);
    EXPECT_EQ(cam.set_brightness(-3), -1);
    EXPECT_EQ(cam.set_contrast(-3), -1);
    EXPECT_EQ(cam.set_contrast(3), -1);
    EXPECT_EQ(cam.set_pixformat(PIXFORMAT_INVALID), -1);
    // f starts as a valid format, so finding PIXFORMAT_INVALID in it proves that the getter wrote
    // it. The refused set_pixformat() has therefore still changed the stored format.
    pixformat_t f = PIXFORMAT_RGB888;
    EXPECT_EQ(cam.get_pixformat(&f), 0);
    EXPECT_EQ(f, PIXFORMAT_INVALID) << "stored whatever its value";
    // The log is not cleared in this test, so bus traffic from registration or init() in SetUp
    // would fail here too.
    EXPECT_TRUE(sensor.sccb_log().empty());
}

TEST_F(Ov7692, TablesOfBrightnessContrastAndFormat)
{
    sensor.clear_writes();
    EXPECT_EQ(cam.set_brightness(-2), 0);
    EXPECT_EQ(cam.set_contrast(1), 0);
    EXPECT_EQ(cam.set_pixformat(PIXFORMAT_RGB888), 0);
    EXPECT_EQ(cam.set_pixformat(PIXFORMAT_BAYER), 0);
    // The four calls are compared as one ordered list. The last two pairs are the formats, each a
    // whole value for 0x12: 0x06 for RGB888, the same as the defaults leave, and 0x01 for Bayer.
    EXPECT_EQ(sensor.writes(), (std::vector<W8>{{0x24, 0x70},
                                                {0x25, 0x60},
                                                {0x26, 0xA2},
                                                {0xD5, 0x20},
                                                {0xD4, 0x24},
                                                {0xD3, 0x00},
                                                {0xD2, 0x04},
                                                {0x12, 0x06},
                                                {0x12, 0x01}}));
}

TEST_F(Ov7692, GainCeilingReplacesBitsFourToSix)
{
    // 0x30 has 3 in bits 4 to 6 and the expected 0x50 has 5. Setting bits without clearing the old
    // ones first would give 0x70.
    ASSERT_EQ(cam.write_reg(0x14, 0x30), 0);
    sensor.clear_writes();
    EXPECT_EQ(cam.set_gainceiling(GAINCEILING_64X), 0);
    EXPECT_EQ(sensor.writes(), (std::vector<W8>{{0x14, 0x50}}));
    sensor.clear_writes();
    // 7 would fit the three-bit field but is refused, and only after the register has been read,
    // hence two reads for the two calls.
    EXPECT_EQ(cam.set_gainceiling(gainceiling_t(7)), -1);
    EXPECT_TRUE(sensor.writes().empty()) << "read, but not written";
    EXPECT_EQ(reads_of(0x14), 2);
}

TEST_F(Ov7692, ReadModifyWriteSetsOnlyItsBits)
{
    // The default 0xD6 already has both bits set, so the test starts from 0x16, where they are
    // clear. Mirror is 0x40 and flip 0x80: 0x16 becomes 0xD6, and clearing mirror alone leaves
    // 0x96.
    ASSERT_EQ(cam.write_reg(0x0C, 0x16), 0);
    EXPECT_EQ(cam.set_hmirror(1), 0);
    EXPECT_EQ(cam.set_vflip(1), 0);
    EXPECT_EQ(sensor.reg(0x0C), 0xD6);
    EXPECT_EQ(cam.set_hmirror(0), 0);
    EXPECT_EQ(sensor.reg(0x0C), 0x96);
    EXPECT_EQ(cam.set_colorbar(1), 0);
    EXPECT_EQ(sensor.reg(0x82) & 0x0C, 0x0C);
    EXPECT_EQ(cam.sleep(1), 0);
    EXPECT_EQ(sensor.reg(0x0E), 0x08);
}

TEST_F(Ov7692, FailedReadWritesNothing)
{
    sensor.set_absent(true);
    // The list needs one common type, so set_gainceiling, which takes an enum, is tested
    // separately below.
    for (auto op : {cam.set_hmirror, cam.set_vflip, cam.set_colorbar, cam.sleep}) {
        sensor.clear_sccb_log();
        EXPECT_EQ(op(1), 1);
        EXPECT_EQ(sensor.sccb_log(), (std::vector<Ev>{start(), byte(0x78, false), stop()}))
            << "one failed read, no write";
    }
    sensor.clear_sccb_log();
    EXPECT_EQ(cam.set_gainceiling(GAINCEILING_4X), 1);
    EXPECT_EQ(sensor.sccb_log().size(), 3u);
    // read_reg() reports the failure as -1, not 1, and overwrites the result with 0xFF. A caller
    // must look at the return value, since 0xFF could also be register content.
    uint8_t v = 0;
    EXPECT_EQ(cam.read_reg(0x0A, &v), -1);
    EXPECT_EQ(v, 0xFF);
}

TEST_F(Ov7692, IdsAndLuminance)
{
    int id = 0;
    EXPECT_EQ(cam.get_product_id(&id), 0);
    EXPECT_EQ(id, 0x7692);
    EXPECT_EQ(cam.get_manufacture_id(&id), 0);
    EXPECT_EQ(id, 0x7FA2);
    // The results are ORed, so the sum is 0 only if all three writes succeeded. Luminance is then
    // built from 0x6D, 0x6E and 0x6F, high to low, with only the low four bits of 0x6D kept: 0xF5
    // gives 0x05, hence 0x053412.
    ASSERT_EQ(cam.write_reg(0x6F, 0x12) | cam.write_reg(0x6E, 0x34) | cam.write_reg(0x6D, 0xF5), 0);
    int lum = 0;
    EXPECT_EQ(cam.get_luminance(&lum), 0);
    EXPECT_EQ(lum, 0x053412);
}

TEST_F(Ov7692, NegateAndWindowing)
{
    sensor.clear_writes();
    EXPECT_EQ(cam.set_negateimage(1), 0);
    EXPECT_EQ(sensor.writes(), (std::vector<W8>{{0x81, 0x3F}, {0x28, 0x82}, {0xD2, 0x00}, {0xDA, 0x80}, {0xDB, 0x80}}));
    sensor.clear_writes();
    // Here -1 does not mean that nothing happened, unlike the refused arguments of
    // set_brightness(): the registers have already changed.
    EXPECT_EQ(cam.set_windowing(100, 100, 128, 64), -1) << "a window wider than the input";
    EXPECT_EQ(sensor.writes().size(), 16u) << "still written";
    EXPECT_EQ(sensor.writes()[5], (W8{0xC8, 0x00}));
    EXPECT_EQ(sensor.writes()[10], (W8{0xCD, 0x80}));
}

TEST_F(Ov7692, DumpPrintsSixteenLinesOfSixteenRegisters)
{
    ASSERT_EQ(Board_Init(), E_NO_ERROR);
    FILE *saved = stdout;
    stdout = sim::open_console_stream(1);
    board.uart(0).clear_transmitted();
    // EXPECT lets the test go on after a failure, so stdout is still put back. The flush has to
    // come before that, while stdout is the console stream.
    EXPECT_EQ(cam.dump_registers(), 0);
    fflush(stdout);
    stdout = saved;
    ZEB_Delay(2000); // the UART sends what it still holds

    const std::string out = board.uart(0).transmitted();
    const std::regex line("([0-9A-F]{4}):((?: [0-9A-F]{2}){16})\r\n");
    int n = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it, ++n) {
        char first[16];
        snprintf(first, sizeof first, "%04X", n * 16);
        EXPECT_EQ((*it)[1].str(), first);
        if (n == 0) {
            // Each register takes three characters, a space and two digits, so register 0x0A
            // starts at 10 * 3 = 30.
            EXPECT_EQ((*it)[2].str().substr(30, 6), " 76 92") << "registers 0x0A and 0x0B";
        }
    }
    EXPECT_EQ(n, 16) << out;
    // The regex search skips text that does not match, so the total length, 16 * 55 = 880, is what
    // rules out stray output.
    EXPECT_EQ(out.size(), 16u * (5 + 48 + 2));
}

} // namespace
