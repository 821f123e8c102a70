// The network an accelerator configuration defines, and its arithmetic.
// docs/accelerator-model.md is the contract this code implements; the NumPy
// reference (tools/cnn_reference.py) implements the same contract
// independently and the two agree bit for bit.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace sim {

struct CnnLayer {
    // Input of the layer, before pooling.
    int in_h = 0, in_w = 0, in_c = 0;
    // Max pooling of the input (pool 1x1 stride 1: none).
    int pool_h = 1, pool_w = 1, pool_stride = 1;
    bool flatten = false; // fully connected over the whole (pooled) input
    int pad = 0;          // zero padding around the pooled input (convolutions)
    int out_c = 0;
    bool relu = false;
    bool wide = false; // outputs are the 32-bit accumulators
    bool has_bias = false;
    std::vector<int8_t> bias; // out_c values, added as bias * 128

    // Convolution: weights[(o * in_c + i) * 9 + ky * 3 + kx].
    // Fully connected: weights[(o * in_c + i) * (ph * pw) + y * pw + x] over
    // the pooled input of ph x pw pixels.
    std::vector<int8_t> weights;

    int pooled_h() const { return (in_h - pool_h) / pool_stride + 1; }
    int pooled_w() const { return (in_w - pool_w) / pool_stride + 1; }
    int out_h() const { return flatten ? 1 : pooled_h() + 2 * pad - 2; }
    int out_w() const { return flatten ? 1 : pooled_w() + 2 * pad - 2; }
    uint64_t macs() const;
    bool operator==(const CnnLayer &) const = default;
};

// The instruction sets the arithmetic has a variant for, narrowest first.
// Every variant gives the same results, bit for bit.
enum class CnnIsa { plain, avx2, avx_vnni, avx512_vnni };

struct CnnPlan; // the layers rearranged for one variant (cnn_net.cpp)

// The rearranged layers of a network, built on its first run and kept with it
// (rebuilt if the layers change). A copy starts empty.
class CnnPlanCache {
  public:
    CnnPlanCache() = default;
    CnnPlanCache(const CnnPlanCache &) {}
    CnnPlanCache &operator=(const CnnPlanCache &)
    {
        set(nullptr);
        return *this;
    }
    std::shared_ptr<const CnnPlan> get() const
    {
        std::lock_guard lock(mutex_);
        return plan_;
    }
    void set(std::shared_ptr<const CnnPlan> plan)
    {
        std::lock_guard lock(mutex_);
        plan_ = std::move(plan);
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const CnnPlan> plan_;
};

struct CnnNetwork {
    std::vector<CnnLayer> layers;
    mutable CnnPlanCache plan;
};

// Runs the network on 128x128-style input words (channel c = byte c, signed
// after XOR 0x80 was applied by the sender, i.e. the byte read as int8).
// Returns the last layer's outputs: the 32-bit accumulators of a wide layer,
// else the 8-bit results sign-extended. Uses cnn_isa()'s variant.
std::vector<int32_t> cnn_run(const CnnNetwork &net, const uint32_t *input_words);
// The same with a given variant (one of cnn_isas_available()).
std::vector<int32_t> cnn_run(const CnnNetwork &net, const uint32_t *input_words, CnnIsa isa);

// The variants this host can run, narrowest first (plain is always there).
std::vector<CnnIsa> cnn_isas_available();
const char *cnn_isa_name(CnnIsa isa); // "plain", "avx2", "avx-vnni", "avx512-vnni"
bool cnn_isa_from_name(const char *name, CnnIsa *isa);
// The variant cnn_run uses: the one named by the environment variable
// ZEB_CNN_ISA if set (the run stops if this host cannot run it), else the
// widest this host has.
CnnIsa cnn_isa();

// Accelerator clocks the run takes after the input has arrived.
uint64_t cnn_compute_clocks(const CnnNetwork &net);

} // namespace sim
