// The text of a point of the chip image's run (a snapshot file, what a live
// process hands the history's root): everything read back as written,
// arguments with any bytes, and malformed files refused.
#include <gtest/gtest.h>

#include <string>

#include "sim/emulator/history.h"

namespace {

// Fills a point, encodes it, decodes the text into a fresh point and compares the two. Count and
// shown differ by 8, so a mix-up of the two would fail.
TEST(History, PointTextReadsBackAsWritten)
{
    sim::Point p;
    p.count = 20114462;
    p.time = 3702077483333;
    p.digest = 0x188a12a42afbdee2;
    p.shown = 20114470;
    p.scan = true;
    p.extended = true;
    p.image = 0xad0b5329585fff4c;
    // A blank, a newline, a backslash and an empty argument would each be lost or split if the
    // line-based text held them raw.
    p.args = {"--elf", "a b/firm ware.elf", "--input", "two\nlines\\", "", "--out", "x"};
    // The length 3 is needed: built from the bare literal, the string would end at the zero byte
    // and hold only \xff. The reset covers a change with no bytes.
    p.changes = {{sim::Change::Memory, 5, 0x2001030c, std::string("\xff\x00\x7f", 3)},
                 {sim::Change::Register, 7, 66, std::string(8, '\x01')},
                 {sim::Change::Reset, 9, 0, ""}};
    p.breakpoints = {0x1000403c, 0x10000374};
    p.watchpoints = {{0, 0x2001030c, 4}, {2, 0x40000008, 4}};

    sim::Point q;
    std::string error;
    ASSERT_TRUE(sim::decode_point(sim::encode_point(p), &q, &error)) << error;
    EXPECT_EQ(q.count, p.count);
    EXPECT_EQ(q.time, p.time);
    EXPECT_EQ(q.digest, p.digest);
    EXPECT_EQ(q.shown, p.shown);
    EXPECT_TRUE(q.scan);
    EXPECT_TRUE(q.extended);
    EXPECT_EQ(q.image, p.image);
    EXPECT_EQ(q.args, p.args);
    // Fatal on a wrong size, because the loop below indexes three elements of q.changes.
    ASSERT_EQ(q.changes.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(q.changes[i].kind, p.changes[i].kind) << i;
        EXPECT_EQ(q.changes[i].count, p.changes[i].count) << i;
        EXPECT_EQ(q.changes[i].addr, p.changes[i].addr) << i;
        EXPECT_EQ(q.changes[i].bytes, p.changes[i].bytes) << i;
    }
    EXPECT_EQ(q.breakpoints, p.breakpoints);
    ASSERT_EQ(q.watchpoints.size(), 2u);
    EXPECT_EQ(q.watchpoints[1].kind, 2);
    EXPECT_EQ(q.watchpoints[1].addr, 0x40000008u);
}

TEST(History, MalformedPointsAreRefused)
{
    const std::string head = "vboard-state 1\n";
    const struct {
        const char *what;
        std::string text, error;
    } cases[] = {
        {"another first line", "count 5\n", "not a vboard snapshot"},
        {"a count that is no number", head + "count five\n", "line 2 is malformed"},
        {"an unknown kind of change", head + "change 5 flash 10000000 00\n", "line 2 is malformed"},
        {"a change's bytes in odd hex", head + "change 5 memory 20000000 abc\n", "line 2 is malformed"},
        {"a watchpoint of an unknown kind", head + "# c\nwatch 7 20000000 4\n", "line 3 is malformed"},
        {"an unknown line", head + "color blue\n", "line 2 is malformed"},
    };
    // The error string is new for each case, so an earlier message cannot satisfy a later check.
    for (const auto &c : cases) {
        sim::Point p;
        std::string error;
        EXPECT_FALSE(sim::decode_point(c.text, &p, &error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}

} // namespace
