// Runs images through the whole accelerator path on the virtual board: the
// driver loads a weight blob, the register program and the biases, then each
// image is streamed in and its two outputs read back, as the firmware does.
//
//   cnn_run BLOB IMAGE...      files of hex words, one per line
// prints, per image, the two outputs (signed decimal), the modelled time in
// microseconds and the two Q15 probabilities of the firmware's softmax.
// The model's arithmetic variant is the environment's ZEB_CNN_ISA, else the
// widest this host has; `cnn_run --isas` lists the ones this host can run.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cnn/input.h"
#include "board/board.h"
#include "board/system.h"
#include "cnn/cnn.h"
#include "cnn/softmax.h"
#include "inference.h"
#include "periph/sys.h"
#include "sim/host/board.h"
#include "sim/models/cnn_net.h"

namespace {

std::vector<uint32_t> read_words(const char *path)
{
    std::ifstream in(path);
    if (!in) {
        fprintf(stderr, "cnn_run: cannot read %s\n", path);
        exit(2);
    }
    std::vector<uint32_t> words;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) words.push_back(uint32_t(std::stoul(line, nullptr, 16)));
    return words;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::string(argv[1]) == "--isas") {
        for (sim::CnnIsa isa : sim::cnn_isas_available()) printf("%s\n", sim::cnn_isa_name(isa));
        return 0;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: cnn_run BLOB|- IMAGE...   (- : the firmware's own weights)\n");
        return 2;
    }
    const bool own = std::string(argv[1]) == "-";
    const std::vector<uint32_t> blob = own ? std::vector<uint32_t>{} : read_words(argv[1]);

    sim::HostBoard board;
    SystemInit();
    ZEB_SYS_Clock_Select(ZEB_SYS_CLOCK_IPO);
    cnn_enable(ZEB_S_GCR_PCLKDIV_CNNCLKSEL_PCLK, ZEB_S_GCR_PCLKDIV_CNNCLKDIV_DIV1);
    cnn_boost_enable(ZEB_GPIO2, ZEB_GPIO_PIN_5);
    cnn_init();
    if (own)
        cnn_load_weights();
    else
        cnn_load_weight_blob(blob.data());
    cnn_load_bias();
    cnn_configure();

    for (int i = 2; i < argc; i++) {
        const std::vector<uint32_t> image = read_words(argv[i]);
        if (image.size() != CNN_IMAGE_WORDS) {
            fprintf(stderr, "cnn_run: %s has %zu words, not %d\n", argv[i], image.size(), CNN_IMAGE_WORDS);
            return 2;
        }
        std::copy(image.begin(), image.end(), input_c);
        sample_mod = 2;
        ZEB_SYS_ClockEnable(ZEB_SYS_PERIPH_CLOCK_CNN);
        run_inference();
        uint32_t out[2];
        cnn_unload(out);
        cnn_stop();
        const q31_t outputs[2] = {int32_t(out[0]), int32_t(out[1])};
        q15_t p[2];
        softmax_q17p14_q15(outputs, 2, p);
        printf("%d %d %u %d %d\n", outputs[0], outputs[1], (unsigned)cnn_time, p[0], p[1]);
    }
    return 0;
}
