// The trained network as shipped: inputs through the whole driver path
// (weights, bias, configuration, start, input stream, completion interrupt,
// unload) give exactly the outputs the training code computed for them.
#include <string>

#include "cnn/input.h"
#include "board/board.h"
#include "cnn/cnn.h"
#include "fixture.h"
#include "inference.h"
#include "periph/sys.h"

namespace {

struct Golden {
    const char *input; // "input_0", "input_1" (the test images) or "noise"
    uint32_t seed;     // noise: xorshift32 seed
    int32_t out[2];
};

const Golden kGolden[] = {
#include "golden_vectors.inc"
};

// Noise images: the low 24 bits of successive xorshift32 (13, 17, 5) states.
void noise(uint32_t x, uint32_t *words)
{
    for (int i = 0; i < CNN_IMAGE_WORDS; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        words[i] = x & 0xFFFFFF;
    }
}

class Golden_ : public BoardTest {};

TEST_F(Golden_, TrainedNetworkGivesTheTrainingCodesOutputs)
{
    ASSERT_EQ(Board_Init(), E_NO_ERROR);
    ASSERT_EQ(ZEB_SYS_Clock_Select(ZEB_SYS_CLOCK_IPO), E_NO_ERROR);
    ASSERT_EQ(cnn_enable(ZEB_S_GCR_PCLKDIV_CNNCLKSEL_PCLK, ZEB_S_GCR_PCLKDIV_CNNCLKDIV_DIV1), CNN_OK);
    ASSERT_EQ(cnn_boost_enable(ZEB_GPIO2, ZEB_GPIO_PIN_5), CNN_OK);
    ASSERT_EQ(cnn_init(), CNN_OK);
    ASSERT_EQ(cnn_load_weights(), CNN_OK);
    ASSERT_EQ(cnn_load_bias(), CNN_OK);
    ASSERT_EQ(cnn_configure(), CNN_OK);
    for (const Golden &g : kGolden) {
        const std::string input = g.input;
        if (input == "input_0")
            sample_mod = 0;
        else if (input == "input_1")
            sample_mod = 1;
        else
            noise(g.seed, input_c), sample_mod = 2;
        ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_CNN);
        run_inference();
        uint32_t out[2];
        cnn_unload(out);
        cnn_stop();
        EXPECT_EQ(int32_t(out[0]), g.out[0]) << input << " " << g.seed;
        EXPECT_EQ(int32_t(out[1]), g.out[1]) << input << " " << g.seed;
    }
}

} // namespace
