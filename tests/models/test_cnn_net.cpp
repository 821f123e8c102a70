// The accelerator model's arithmetic on shapes the shipped network does not
// have (channel counts that fill no vector, odd sizes, other pooling and
// padding, saturating sums), every variant this host runs against the
// contract's formulas written out directly. tests/models/cnn_reference_test.py checks
// the shipped shapes against the NumPy reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sim/models/cnn_net.h"

namespace {

using sim::CnnLayer;
using sim::CnnNetwork;

// The contract, planar and in 64 bits: pooling, padded 3x3 convolution or
// fully connected, bias * 128, round half up, saturate, ReLU.
std::vector<int32_t> contract(const CnnNetwork &net, const std::vector<uint32_t> &words)
{
    const CnnLayer &first = net.layers.front();
    int h = first.in_h, w = first.in_w;
    std::vector<int64_t> x(size_t(first.in_c) * h * w);
    for (int c = 0; c < first.in_c; c++)
        for (int p = 0; p < h * w; p++) x[size_t(c) * h * w + p] = int8_t(uint8_t(words[size_t(p)] >> (8 * c)));
    for (size_t li = 0; li < net.layers.size(); li++) {
        const CnnLayer &L = net.layers[li];
        const int ph = L.pooled_h(), pw = L.pooled_w(), ic = L.in_c;
        std::vector<int64_t> pooled(size_t(ic) * ph * pw, -128);
        for (int c = 0; c < ic; c++)
            for (int y = 0; y < ph; y++)
                for (int xx = 0; xx < pw; xx++)
                    for (int dy = 0; dy < L.pool_h; dy++)
                        for (int dx = 0; dx < L.pool_w; dx++) {
                            int64_t &m = pooled[(size_t(c) * ph + y) * pw + xx];
                            m = std::max(m, x[(size_t(c) * h + y * L.pool_stride + dy) * w + xx * L.pool_stride + dx]);
                        }
        const int oh = L.out_h(), ow = L.out_w();
        std::vector<int64_t> acc(size_t(L.out_c) * oh * ow);
        for (int o = 0; o < L.out_c; o++)
            for (int y = 0; y < oh; y++)
                for (int xx = 0; xx < ow; xx++) {
                    int64_t a = L.has_bias ? L.bias[size_t(o)] * 128 : 0;
                    for (int c = 0; c < ic; c++) {
                        if (L.flatten) {
                            for (int j = 0; j < ph * pw; j++)
                                a += L.weights[(size_t(o) * ic + c) * ph * pw + j] * pooled[size_t(c) * ph * pw + j];
                            continue;
                        }
                        for (int ky = 0; ky < 3; ky++)
                            for (int kx = 0; kx < 3; kx++) {
                                const int sy = y + ky - L.pad, sx = xx + kx - L.pad;
                                if (sy < 0 || sy >= ph || sx < 0 || sx >= pw) continue;
                                a += L.weights[(size_t(o) * ic + c) * 9 + ky * 3 + kx] *
                                     pooled[(size_t(c) * ph + sy) * pw + sx];
                            }
                    }
                    acc[(size_t(o) * oh + y) * ow + xx] = a;
                }
        if (L.wide && li + 1 == net.layers.size()) return std::vector<int32_t>(acc.begin(), acc.end());
        for (int64_t &a : acc) {
            a = std::clamp<int64_t>((a + 64) / 128 - ((a + 64) % 128 < 0), -128, 127); // floor division
            if (L.relu) a = std::max<int64_t>(a, 0);
        }
        x = acc;
        h = oh;
        w = ow;
    }
    return std::vector<int32_t>(x.begin(), x.end());
}

struct Shape {
    int in_c, out_c, pool, stride, pad;
    bool relu, flatten, wide;
};

struct Case {
    const char *name;
    int h, w;
    int weight_limit; // weights in [-limit, limit]
    std::vector<Shape> layers;
};

CnnNetwork network(const Case &c, std::mt19937 &rng)
{
    CnnNetwork net;
    int h = c.h, w = c.w;
    for (const Shape &s : c.layers) {
        CnnLayer L;
        L.in_h = h, L.in_w = w, L.in_c = s.in_c;
        L.pool_h = L.pool_w = s.pool;
        L.pool_stride = s.stride;
        L.pad = s.pad, L.out_c = s.out_c, L.relu = s.relu, L.flatten = s.flatten, L.wide = s.wide;
        L.has_bias = true;
        std::uniform_int_distribution<int> weight(-c.weight_limit, c.weight_limit), byte(-128, 127);
        for (int o = 0; o < s.out_c; o++) L.bias.push_back(int8_t(byte(rng)));
        const int per = s.flatten ? L.pooled_h() * L.pooled_w() : 9;
        L.weights.resize(size_t(s.out_c) * s.in_c * per);
        for (int8_t &v : L.weights) v = int8_t(weight(rng));
        h = L.out_h(), w = L.out_w();
        net.layers.push_back(L);
    }
    return net;
}

const Case kCases[] = {
    // 3 channels in a 4-byte pixel, 5 outputs in a 16-channel register, no
    // ReLU (negative outputs go on), odd sizes, positions across row ends.
    {"OddChannelsAndSizes", 13, 11, 40, {{3, 5, 1, 1, 1, false, false, false}, {5, 20, 1, 1, 1, true, false, false}}},
    // 3x3 pooling with stride 2, no padding (the output shrinks), padding 2,
    // output registers that do not pair up (20 and 24 channels).
    {"PoolingAndPadding",
     21,
     17,
     30,
     {{4, 24, 3, 2, 0, true, false, false},
      {24, 20, 2, 2, 2, true, false, false},
      {20, 9, 1, 1, 1, false, false, false}}},
    // Full-range weights: sums far outside a byte, clamped at both ends.
    {"Saturation", 9, 10, 127, {{3, 32, 1, 1, 1, false, false, false}, {32, 48, 2, 1, 1, false, false, false}}},
    // A fully connected layer inside the network, then a wide convolution.
    {"FullyConnectedThenWideConvolution",
     6,
     5,
     60,
     {{2, 7, 1, 1, 1, true, false, false}, {7, 16, 2, 2, 0, false, true, false}, {16, 3, 1, 1, 1, false, false, true}}},
    // The shipped network's ending: a wide fully connected layer.
    {"WideFullyConnected", 8, 8, 127, {{3, 16, 1, 1, 1, true, false, false}, {16, 2, 1, 1, 0, false, true, true}}},
};

std::vector<uint32_t> image(int h, int w, std::mt19937 &rng)
{
    std::vector<uint32_t> words(size_t(h) * w);
    for (uint32_t &v : words) v = uint32_t(rng());
    return words;
}

TEST(CnnNet, EveryVariantComputesTheContractOnOddShapes)
{
    for (const Case &c : kCases) {
        std::mt19937 rng(7);
        const CnnNetwork net = network(c, rng);
        const std::vector<uint32_t> words = image(c.h, c.w, rng);
        const std::vector<int32_t> want = contract(net, words);
        if (std::string(c.name) == "Saturation") {
            EXPECT_GT(std::count(want.begin(), want.end(), 127), 0) << "the case must reach the upper clamp";
            EXPECT_GT(std::count(want.begin(), want.end(), -128), 0) << "the case must reach the lower clamp";
        }
        for (sim::CnnIsa isa : sim::cnn_isas_available())
            EXPECT_EQ(sim::cnn_run(net, words.data(), isa), want) << c.name << ", " << sim::cnn_isa_name(isa);
    }
}

TEST(CnnNet, ChangedWeightsAreUsedOnTheNextRun)
{
    std::mt19937 rng(3);
    CnnNetwork net = network(kCases[0], rng);
    const std::vector<uint32_t> words = image(kCases[0].h, kCases[0].w, rng);
    const std::vector<int32_t> before = sim::cnn_run(net, words.data());
    for (int8_t &v : net.layers[1].weights) v = int8_t(-v);
    const std::vector<int32_t> after = sim::cnn_run(net, words.data());
    EXPECT_NE(after, before);
    EXPECT_EQ(after, contract(net, words));
}

TEST(CnnNetDeath, LayersThatDoNotChainStopTheRun)
{
    std::mt19937 rng(5);
    const CnnNetwork good = network(kCases[0], rng);
    const std::vector<uint32_t> words = image(kCases[0].h, kCases[0].w, rng);
    const std::function<void(CnnNetwork &)> faults[] = {
        [](CnnNetwork &n) { n.layers[0].in_c = 5; }, // more channels than an input word has
        [](CnnNetwork &n) { n.layers[1].in_h += 1; }, // not the size the layer before gives
        [](CnnNetwork &n) { n.layers[1].weights.pop_back(); }, // a weight missing
        [](CnnNetwork &n) { n.layers[0].pool_stride = 0; },    [](CnnNetwork &n) { n.layers.clear(); },
    };
    for (const auto &fault : faults) {
        CnnNetwork net = good;
        fault(net);
        EXPECT_DEATH(sim::cnn_run(net, words.data()), "cnn_run: ");
    }
}

} // namespace
