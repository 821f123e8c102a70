// Fixed-point softmax: the two-input table, levels, boundaries, order, and
// several inputs against the closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "cnn/softmax.h"

namespace {

constexpr int64_t UNIT = 16384;
constexpr q15_t SENTINEL = 0x5a5a;

std::vector<q15_t> run(const std::vector<q31_t> &in)
{
    std::vector<q15_t> out(in.size(), SENTINEL);
    softmax_q17p14_q15(in.data(), (uint16_t)in.size(), out.data());
    return out;
}

// What the report prints.
int per_mille(q15_t p) { return (1000 * p + 0x4000) >> 15; }

// Two inputs a, b with b at `level` and a = b + diff.
std::vector<q15_t> pair_at(int64_t level, int64_t diff) { return run({(q31_t)(level + diff), (q31_t)level}); }

struct PairCase {
    int64_t diff; // a - b
    q15_t a, b;
    int mille_a, mille_b;
};

const PairCase PAIRS[] = {
    {0, 16384, 16384, 500, 500},     {1, 16384, 16384, 500, 500},
    {4096, 16384, 16384, 500, 500},  {8191, 16384, 16384, 500, 500},
    {8192, 16384, 16384, 500, 500},  {8193, 21845, 10922, 667, 333},
    {16384, 21845, 10922, 667, 333}, {32768, 26214, 6553, 800, 200},
    {49152, 29127, 3640, 889, 111},  {65536, 30840, 1927, 941, 59},
    {81920, 31775, 992, 970, 30},    {245760, 32767, 0, 1000, 0},
    {262144, 32767, 0, 1000, 0},     {262145, 32767, 0, 1000, 0},
    {1000000, 32767, 0, 1000, 0},    {(int64_t)INT32_MAX - INT32_MIN, 32767, 0, 1000, 0},
};

TEST(Softmax, TwoInputTable)
{
    for (const PairCase &c : PAIRS) {
        const int64_t level = c.diff > INT32_MAX ? INT32_MIN : 0;
        const std::vector<q15_t> out = pair_at(level, c.diff);
        EXPECT_EQ(out[0], c.a) << c.diff;
        EXPECT_EQ(out[1], c.b) << c.diff;
        EXPECT_EQ(per_mille(out[0]), c.mille_a) << c.diff;
        EXPECT_EQ(per_mille(out[1]), c.mille_b) << c.diff;
    }
}

TEST(Softmax, ZeroInputsWritesNothing)
{
    const q31_t in[2] = {100, 200};
    q15_t out[2] = {SENTINEL, SENTINEL};
    softmax_q17p14_q15(in, 0, out);
    EXPECT_EQ(out[0], SENTINEL);
    EXPECT_EQ(out[1], SENTINEL);
}

TEST(Softmax, SingleInputGetsEverything)
{
    for (q31_t x : {INT32_MIN, INT32_MIN + 1, -123456, 0, 77, INT32_MAX}) {
        EXPECT_EQ(run({x})[0], 32767) << x;
    }
}

TEST(Softmax, OutputsDependOnlyOnDifferences)
{
    for (const PairCase &c : PAIRS) {
        if (c.diff > INT32_MAX) {
            continue;
        }
        // Includes levels where the larger input lies less than 16 units
        // above -2^31, and the top of the range.
        const int64_t levels[] = {INT32_MIN, INT32_MIN + 1, INT32_MIN + 0x40000 - c.diff, -987654321,        -1,
                                  0,         123456789,     INT32_MAX - c.diff - 1,       INT32_MAX - c.diff};
        for (int64_t level : levels) {
            if (level < INT32_MIN) {
                continue;
            }
            const std::vector<q15_t> out = pair_at(level, c.diff);
            EXPECT_EQ(out[0], c.a) << c.diff << " at " << level;
            EXPECT_EQ(out[1], c.b) << c.diff << " at " << level;
        }
    }
}

// At the bottom of the range base lies below -2^31; the result is still the one
// for the same differences anywhere else.
TEST(Softmax, BottomOfTheRange)
{
    EXPECT_EQ(run({INT32_MIN, INT32_MIN}), (std::vector<q15_t>{16384, 16384}));
    EXPECT_EQ(run({INT32_MIN + 16384, INT32_MIN}), (std::vector<q15_t>{21845, 10922}));
    EXPECT_EQ(run({INT32_MIN, INT32_MIN + 0x3ffff, INT32_MIN}), run({-0x3ffff, 0, -0x3ffff}));
}

TEST(Softmax, ThreeAndAHalfUnitBoundary)
{
    EXPECT_EQ(pair_at(0, 57344)[0], 29127);
    EXPECT_EQ(pair_at(0, 57345)[0], 30840);
    for (int64_t d = 0; d <= 0x50000; d++) {
        const q15_t larger = pair_at(-1000, d)[0];
        if (d <= 57344) {
            ASSERT_LE(larger, 29127) << d;
        } else {
            ASSERT_GE(larger, 30840) << d;
        }
        // The larger reaches 32767 only once the other rounds to 15 units.
        ASSERT_EQ(larger == 32767, d > 14 * UNIT + UNIT / 2) << d;
    }
}

TEST(Softmax, OutputsFollowTheInputOrder)
{
    EXPECT_EQ(run({0, 16384}), (std::vector<q15_t>{10922, 21845}));
    EXPECT_EQ(run({-5 * 16384, 0}), (std::vector<q15_t>{992, 31775}));
    EXPECT_EQ(run({0, 300000}), (std::vector<q15_t>{0, 32767}));
}

// (2^32 / sum_j 2^(16 - k_j)) >> (1 + k_i), clamped to 32767, where k is the
// distance below the largest input in whole units rounded to nearest, a half
// down; inputs 16 or more units below take no part and get 0.
std::vector<q15_t> reference(const std::vector<q31_t> &in)
{
    const int64_t top = *std::max_element(in.begin(), in.end());
    std::vector<int64_t> k(in.size());
    int64_t sum = 0;
    for (size_t i = 0; i < in.size(); i++) {
        const int64_t dist = top - in[i];
        if (dist >= 16 * UNIT) {
            k[i] = -1;
            continue;
        }
        k[i] = dist / UNIT + (dist % UNIT > UNIT / 2 ? 1 : 0);
        sum += int64_t{1} << (16 - k[i]);
    }
    std::vector<q15_t> out(in.size());
    for (size_t i = 0; i < in.size(); i++) {
        out[i] = k[i] < 0 ? 0 : (q15_t)std::min<int64_t>(32767, ((int64_t{1} << 32) / sum) >> (1 + k[i]));
    }
    return out;
}

TEST(Softmax, SeveralInputsMatchTheClosedForm)
{
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int64_t> level_dist(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<int64_t> halves(-40, 0), jitter(-1, 1), coin(0, 3);
    for (int n = 0; n < 20000; n++) {
        const int64_t level = level_dist(rng);
        std::vector<q31_t> in(4);
        for (q31_t &x : in) {
            // Mostly half-unit steps below the level (ties and exact halves),
            // sometimes off by one, sometimes anywhere.
            int64_t v = coin(rng) == 0 ? level_dist(rng) : level + halves(rng) * (UNIT / 2) + jitter(rng);
            x = (q31_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
        }
        ASSERT_EQ(run(in), reference(in)) << in[0] << " " << in[1] << " " << in[2] << " " << in[3];
    }
}

} // namespace
