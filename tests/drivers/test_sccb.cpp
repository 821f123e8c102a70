// SCCB master against the sensor model listening on P0.30/P0.31: the bytes,
// acknowledges, conditions and pauses as the sensor saw them.
#include "camera_fixture.h"

namespace {

using Sccb = SensorTest;

// Turns a log into one line for failure messages. "<" marks a byte sent by the sensor, "a" an
// acknowledged byte and "n" one that was not, so a write that nobody answers reads "S 78n P ".
std::string show(const std::vector<sim::Ov7692::SccbEvent> &log)
{
    std::string s;
    char buf[32];
    for (const auto &e : log) {
        if (e.kind == e.Start)
            s += "S ";
        else if (e.kind == e.Stop)
            s += "P ";
        else {
            snprintf(buf, sizeof buf, "%s%02X%s ", e.to_master ? "<" : "", e.value, e.ack ? "a" : "n");
            s += buf;
        }
    }
    return s;
}

double us(sim::Time t) { return double(t) / double(sim::kPsPerUs); }

TEST_F(Sccb, WriteIsOneThreePhaseTransactionWithPauses)
{
    EXPECT_EQ(sccb_write_byt(0x3C, 0x12, 0x80), 0);
    const auto &log = sensor.sccb_log();
    // This must be an ASSERT because the lines below index up to log[4], which a shorter log would
    // not have. Index 0 is the start, 1 to 3 are the bytes and 4 is the stop.
    ASSERT_EQ(log, (std::vector<Ev>{start(), byte(0x78), byte(0x12), byte(0x80), stop()})) << show(log);
    // After each byte 100 us pass before the next byte's eight clocks (about 8 us each) or the stop.
    EXPECT_GE(us(log[2].t - log[1].t), 100 + 8 * 8);
    EXPECT_GE(us(log[3].t - log[2].t), 100 + 8 * 8);
    EXPECT_GE(us(log[4].t - log[3].t), 100);
    EXPECT_LT(us(log[4].t - log[0].t), 650) << "a write takes about 0.6 ms";
    EXPECT_EQ(sensor.writes(), (std::vector<sim::Ov7692::RegWrite>{{0x12, 0x80}}));
}

TEST_F(Sccb, ReadWritesTheRegisterNumberThenReadsWithoutRepeatedStart)
{
    uint8_t b = 0;
    EXPECT_EQ(sccb_read_byt(0x3C, 0x0A, &b), 0);
    EXPECT_EQ(b, 0x76) << "product id, high byte";
    const auto &log = sensor.sccb_log();
    // 0x79 is the address byte 0x78 with the read bit set. The master does not acknowledge the
    // single data byte, which tells the sensor to stop sending.
    ASSERT_EQ(log, (std::vector<Ev>{start(), byte(0x78), byte(0x0A), stop(), start(), byte(0x79),
                                    from_sensor(0x76, false), stop()}))
        << show(log);
    EXPECT_GE(us(log[4].t - log[3].t), 4) << "4 us between the two transactions";
    EXPECT_TRUE(sensor.writes().empty());
}

TEST_F(Sccb, WithNoSensorBothTransactionsFailOnTheAddressByte)
{
    sensor.set_absent(true);
    EXPECT_EQ(sccb_write_byt(0x3C, 0x12, 0x80), 1);
    EXPECT_EQ(sensor.sccb_log(), (std::vector<Ev>{start(), byte(0x78, false), stop()})) << show(sensor.sccb_log());

    sensor.clear_sccb_log();
    // A recognisable value shows that a failed read does not touch the caller's byte, so callers
    // must check the result before using it.
    uint8_t b = 0x5A;
    EXPECT_EQ(sccb_read_byt(0x3C, 0x0A, &b), 1);
    EXPECT_EQ(b, 0x5A) << "left unchanged";
    // A full read has two transactions. Here the first fails on its address byte and the second is
    // not started.
    EXPECT_EQ(sensor.sccb_log(), (std::vector<Ev>{start(), byte(0x78, false), stop()})) << show(sensor.sccb_log());
    EXPECT_TRUE(board.gpio(0).level(31)) << "the bus is left idle, SDA high";
    EXPECT_TRUE(board.gpio(0).level(30));
}

TEST_F(Sccb, OtherAddressIsNotAcknowledgedAndTopBitIsLost)
{
    // 0x21 << 1 is 0x42, which the sensor does not answer. 0xBC << 1 is 0x178, and dropping the
    // ninth bit leaves the sensor's own 0x78.
    EXPECT_EQ(sccb_write_byt(0x21, 0x12, 0x80), 1);
    EXPECT_EQ(sensor.sccb_log(), (std::vector<Ev>{start(), byte(0x42, false), stop()}));
    sensor.clear_sccb_log();
    EXPECT_EQ(sccb_write_byt(0x3C | 0x80, 0x11, 0x01), 0) << "0xBC << 1 is 0x78 in eight bits";
    EXPECT_EQ(sensor.reg(0x11), 0x01);
}

TEST_F(Sccb, SensorWithoutItsClockDoesNotAnswer)
{
    // Clearing the enable register stops the pulse trains, and with them the camera clock on PT0.
    // The write then returns 1, just as with no sensor, so the clock has to run before any SCCB
    // access.
    ZEB_PTG->enable = 0;
    EXPECT_EQ(sccb_write_byt(0x3C, 0x11, 0x01), 1);
}

} // namespace
