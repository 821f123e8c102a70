// The accelerator model's speed: one 128x128 inference of the firmware's
// network, computed on one host core (the arithmetic only, not the register
// traffic around it), for each arithmetic variant this host can run.
// bench/cnn_vs_torch.py runs it beside PyTorch on the same network.
#include <benchmark/benchmark.h>

#include <string>

#include "board/board.h"
#include "board/system.h"
#include "cnn/cnn.h"
#include "periph/sys.h"
#include "sim/host/board.h"
#include "sim/models/cnn_net.h"

namespace {

void BM_CnnInference(benchmark::State &state, sim::CnnIsa isa)
{
    sim::HostBoard board;
    SystemCoreClockUpdate();
    ZEB_SYS_Clock_Select(ZEB_SYS_CLOCK_IPO);
    cnn_enable(ZEB_S_GCR_PCLKDIV_CNNCLKSEL_PCLK, ZEB_S_GCR_PCLKDIV_CNNCLKDIV_DIV1);
    cnn_init();
    cnn_load_weights();
    cnn_load_bias();
    cnn_configure();
    const sim::CnnNetwork net = board.cnn().decode();

    std::vector<uint32_t> image(CNN_IMAGE_WORDS);
    for (size_t i = 0; i < image.size(); i++) image[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
    uint64_t macs = 0;
    for (const sim::CnnLayer &L : net.layers) macs += L.macs();

    for (auto _ : state) benchmark::DoNotOptimize(sim::cnn_run(net, image.data(), isa));
    state.counters["MAC/s"] =
        benchmark::Counter(double(macs) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["MACs"] = double(macs);
}

const bool registered = [] {
    for (sim::CnnIsa isa : sim::cnn_isas_available())
        benchmark::RegisterBenchmark((std::string("BM_CnnInference/") + sim::cnn_isa_name(isa)).c_str(),
                                     BM_CnnInference, isa)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    return true;
}();

} // namespace
