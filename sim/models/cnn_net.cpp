#include "sim/models/cnn_net.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/models/cnn_net_kernel.h"

namespace sim {

uint64_t CnnLayer::macs() const
{
    if (flatten) return uint64_t(in_c) * pooled_h() * pooled_w() * out_c;
    return uint64_t(out_h()) * out_w() * out_c * in_c * 9;
}

// The variants built with other compiler flags (cnn_net_avx512.cpp, ...).
extern const CnnKernel cnn_kernel_avx512_vnni, cnn_kernel_avx_vnni, cnn_kernel_avx2;

namespace {

// What 8-bit outputs add to their accumulators: the rounding and the output
// offset (cnn_net_kernel.h).
constexpr int32_t kByteOutput = 64 + (128 << 7);

// The output byte (value plus 128) of an accumulator holding kByteOutput.
uint8_t output_byte(int32_t acc, bool relu) { return uint8_t(std::clamp(acc >> 7, relu ? 128 : 0, 255)); }

// The plain C++ variant: the same kernel over arrays of 16 lanes, for hosts
// without AVX2.
struct Plain {
    struct V {
        int32_t v[16];
    };
    using A = uint32_t;
    using W = const int8_t *;
    static constexpr int kLanes = 16, kRegs = 2, kPixels = 4, kWeightBytes = 64;

    static V load_init(const int32_t *p)
    {
        V v;
        memcpy(v.v, p, sizeof v.v);
        return v;
    }
    static W load_weights(const uint8_t *p) { return reinterpret_cast<const int8_t *>(p); }
    static A activation(uint32_t four) { return four; }
    static V dot(V acc, A a, W w)
    {
        for (int l = 0; l < kLanes; l++)
            for (int k = 0; k < 4; k++) acc.v[l] += int32_t(a >> (8 * k) & 0xFF) * w[4 * l + k];
        return acc;
    }
    static void store_wide(int32_t *p, const V &acc) { memcpy(p, acc.v, sizeof acc.v); }
    static void store_bytes(uint8_t *p, const V &acc, bool relu)
    {
        for (int l = 0; l < kLanes; l++) p[l] = output_byte(acc.v[l], relu);
    }
};

const CnnKernel cnn_kernel_plain = kernel_of<Plain>();

const CnnKernel &kernel(CnnIsa isa)
{
    switch (isa) {
    case CnnIsa::avx512_vnni: return cnn_kernel_avx512_vnni;
    case CnnIsa::avx_vnni: return cnn_kernel_avx_vnni;
    case CnnIsa::avx2: return cnn_kernel_avx2;
    case CnnIsa::plain: break;
    }
    return cnn_kernel_plain;
}

bool supported(CnnIsa isa)
{
    __builtin_cpu_init();
    switch (isa) {
    case CnnIsa::avx512_vnni: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vnni");
    case CnnIsa::avx_vnni: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avxvnni");
    case CnnIsa::avx2: return __builtin_cpu_supports("avx2");
    case CnnIsa::plain: return true;
    }
    return false;
}

constexpr CnnIsa kIsas[] = {CnnIsa::plain, CnnIsa::avx2, CnnIsa::avx_vnni, CnnIsa::avx512_vnni};
constexpr const char *kIsaNames[] = {"plain", "avx2", "avx-vnni", "avx512-vnni"};

int round_up(int v, int m) { return (v + m - 1) / m * m; }

// A layer as the kernels take it.
struct PlannedLayer {
    int cs_in = 0, cs_out = 0;          // bytes a pixel of the input and the output
    int ph = 0, pw = 0, sh = 0, sw = 0; // pooled input, padded input
    std::vector<uint8_t> weights;       // packed for the variant (convolutions)
    std::vector<int32_t> init;          // cs_out starting accumulators (convolutions)
};

} // namespace

struct CnnPlan {
    CnnIsa isa;
    std::vector<CnnLayer> layers; // what the plan was made from
    std::vector<PlannedLayer> planned;
};

namespace {

PlannedLayer plan_layer(const CnnLayer &L, bool bytes_out, int cs_in, const CnnKernel &K)
{
    PlannedLayer P;
    P.cs_in = cs_in;
    P.cs_out = round_up(L.out_c, 16);
    P.ph = L.pooled_h();
    P.pw = L.pooled_w();
    P.sh = P.ph + 2 * L.pad;
    P.sw = P.pw + 2 * L.pad;
    if (L.flatten) return P;

    const int groups = cs_in / 4;
    const int elem = K.pairs16 ? 2 : 1;
    P.weights.assign(size_t(P.cs_out) * 9 * cs_in * elem, 0);
    P.init.assign(size_t(P.cs_out), bytes_out ? kByteOutput : 0);
    for (int o = 0; o < L.out_c; o++) {
        const int r = o / K.lanes, l = o % K.lanes;
        int32_t sum = 0;
        for (int i = 0; i < L.in_c; i++) {
            const int g = i / 4, k = i % 4;
            for (int t = 0; t < 9; t++) {
                const int8_t w = L.weights[(size_t(o) * L.in_c + i) * 9 + t];
                sum += w;
                // Offset of (register r, tap t, group g) in elements, then the lane's place.
                const size_t block = ((size_t(r) * 9 + t) * groups + g) * K.lanes * 4;
                if (K.pairs16) {
                    const int16_t w16 = w;
                    memcpy(&P.weights[(block + size_t(k / 2) * K.lanes * 2 + size_t(l) * 2 + k % 2) * 2], &w16, 2);
                } else {
                    P.weights[block + size_t(l) * 4 + k] = uint8_t(w);
                }
            }
        }
        P.init[size_t(o)] += (L.has_bias ? int32_t(L.bias[size_t(o)]) * 128 : 0) - 128 * sum;
    }
    return P;
}

std::shared_ptr<const CnnPlan> make_plan(const CnnNetwork &net, CnnIsa isa)
{
    auto plan = std::make_shared<CnnPlan>();
    plan->isa = isa;
    plan->layers = net.layers;
    if (net.layers.empty()) {
        fprintf(stderr, "cnn_run: a network without layers\n");
        abort();
    }
    int cs = 4; // the input words: 4 bytes a pixel
    int h = net.layers.front().in_h, w = net.layers.front().in_w;
    for (const CnnLayer &L : net.layers) {
        // The decoder checks all this against the registers; a network built
        // by hand is checked here, before any buffer is sized from it.
        const bool shape = L.in_c >= 1 && L.in_c <= cs && L.in_h == h && L.in_w == w && L.out_c >= 1 && L.pad >= 0 &&
                           L.pool_h >= 1 && L.pool_w >= 1 && L.pool_stride >= 1 && L.pool_h <= h && L.pool_w <= w &&
                           L.out_h() >= 1 && L.out_w() >= 1;
        const size_t per = !shape ? 0 : L.flatten ? size_t(L.pooled_h()) * L.pooled_w() : 9;
        if (!shape || L.weights.size() != size_t(L.out_c) * L.in_c * per ||
            (L.has_bias && L.bias.size() != size_t(L.out_c))) {
            fprintf(stderr, "cnn_run: layer %zu does not follow from the one before it or lacks weights\n",
                    size_t(&L - net.layers.data()));
            abort();
        }
        h = L.out_h();
        w = L.out_w();
        const bool bytes_out = !(L.wide && &L == &net.layers.back());
        plan->planned.push_back(plan_layer(L, bytes_out, cs, kernel(isa)));
        cs = plan->planned.back().cs_out;
    }
    return plan;
}

std::shared_ptr<const CnnPlan> plan_for(const CnnNetwork &net, CnnIsa isa)
{
    std::shared_ptr<const CnnPlan> plan = net.plan.get();
    if (plan && plan->isa == isa && plan->layers == net.layers) return plan;
    plan = make_plan(net, isa);
    net.plan.set(plan);
    return plan;
}

// Max pooling of a w pixels wide tensor of cs bytes a pixel (bytes plus 128
// order as the values do) into the middle of a padded sh x sw one whose
// border, and `slack` pixels after it, hold zero (the byte 128).
void pool_and_pad(const uint8_t *in, int w, int cs, const CnnLayer &L, const PlannedLayer &P, int slack,
                  std::vector<uint8_t> &out)
{
    out.assign((size_t(P.sh) * P.sw + size_t(slack)) * size_t(cs), 0x80);
    const bool pooling = L.pool_h != 1 || L.pool_w != 1 || L.pool_stride != 1;
    for (int y = 0; y < P.ph; y++) {
        uint8_t *dst = out.data() + ((size_t(y) + L.pad) * P.sw + L.pad) * cs;
        const uint8_t *row = in + size_t(y) * L.pool_stride * w * cs;
        if (!pooling) {
            memcpy(dst, row, size_t(P.pw) * cs);
            continue;
        }
        for (int x = 0; x < P.pw; x++, dst += cs) {
            const uint8_t *first = row + size_t(x) * L.pool_stride * cs;
            // 16 channels at a time (SSE2, every x86-64 has it), the rest one by one.
            int c = 0;
            for (; c + 16 <= cs; c += 16) {
                __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i *>(first + c));
                for (int dy = 0; dy < L.pool_h; dy++)
                    for (int dx = 0; dx < L.pool_w; dx++)
                        m = _mm_max_epu8(m, _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                                                first + (size_t(dy) * w + dx) * cs + c)));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + c), m);
            }
            for (; c < cs; c++) {
                uint8_t m = first[c];
                for (int dy = 0; dy < L.pool_h; dy++)
                    for (int dx = 0; dx < L.pool_w; dx++) m = std::max(m, first[(size_t(dy) * w + dx) * cs + c]);
                dst[c] = m;
            }
        }
    }
}

// A fully connected layer over the pooled P.ph x P.pw x cs input.
void fully_connected(const CnnLayer &L, const PlannedLayer &P, const uint8_t *in, int32_t *acc)
{
    const int n = P.ph * P.pw;
    for (int o = 0; o < L.out_c; o++) {
        int32_t a = L.has_bias ? int32_t(L.bias[size_t(o)]) * 128 : 0;
        for (int i = 0; i < L.in_c; i++) {
            const int8_t *w = &L.weights[(size_t(o) * L.in_c + i) * n];
            for (int j = 0; j < n; j++) a += int32_t(w[j]) * (int32_t(in[size_t(j) * P.cs_in + i]) - 128);
        }
        acc[o] = a;
    }
}

CnnIsa chosen_isa()
{
    static const CnnIsa isa = [] {
        const std::vector<CnnIsa> have = cnn_isas_available();
        const char *name = getenv("ZEB_CNN_ISA");
        if (!name || !*name) return have.back();
        CnnIsa want;
        if (!cnn_isa_from_name(name, &want) || !supported(want)) {
            fprintf(stderr, "ZEB_CNN_ISA=%s: not a variant this host can run (", name);
            for (CnnIsa i : have) fprintf(stderr, " %s", cnn_isa_name(i));
            fprintf(stderr, " )\n");
            exit(2);
        }
        return want;
    }();
    return isa;
}

} // namespace

std::vector<CnnIsa> cnn_isas_available()
{
    std::vector<CnnIsa> out;
    for (CnnIsa isa : kIsas)
        if (supported(isa)) out.push_back(isa);
    return out;
}

const char *cnn_isa_name(CnnIsa isa) { return kIsaNames[int(isa)]; }

bool cnn_isa_from_name(const char *name, CnnIsa *isa)
{
    for (CnnIsa i : kIsas)
        if (strcmp(name, cnn_isa_name(i)) == 0) return *isa = i, true;
    return false;
}

CnnIsa cnn_isa() { return chosen_isa(); }

namespace {
// Channel planes, as the result words take them, of values stored a pixel
// at a time with `stride` channels each (minus `offset`).
template <typename T>
std::vector<int32_t> channel_planes(const T *v, int pixels, int stride, int channels, int32_t offset)
{
    std::vector<int32_t> result(size_t(channels) * size_t(pixels));
    for (int o = 0; o < channels; o++)
        for (int p = 0; p < pixels; p++) result[size_t(o) * pixels + p] = int32_t(v[size_t(p) * stride + o]) - offset;
    return result;
}
} // namespace

std::vector<int32_t> cnn_run(const CnnNetwork &net, const uint32_t *input_words)
{
    return cnn_run(net, input_words, cnn_isa());
}

std::vector<int32_t> cnn_run(const CnnNetwork &net, const uint32_t *input_words, CnnIsa isa)
{
    if (!supported(isa)) {
        fprintf(stderr, "cnn_run: this host cannot run the %s variant\n", cnn_isa_name(isa));
        abort();
    }
    const std::shared_ptr<const CnnPlan> plan = plan_for(net, isa);
    const CnnKernel &K = kernel(isa);

    // Scratch kept between runs: the current tensor, the padded input, the
    // layer's output (bytes or accumulators).
    thread_local std::vector<uint8_t> act, padded, next;
    thread_local std::vector<int32_t> wide;

    // The input words are pixels of 4 channels: bytes plus 128 are the words
    // XOR 0x80 (bytes past the layer's channels meet zero weights); byte c of
    // a word is its channel c in memory on this little-endian host.
    const CnnLayer &first = net.layers.front();
    int w = first.in_w, cs = 4;
    act.resize(size_t(first.in_h) * w * 4);
    memcpy(act.data(), input_words, act.size());
    for (uint8_t &b : act) b ^= 0x80;

    for (size_t li = 0; li < net.layers.size(); li++) {
        const CnnLayer &L = net.layers[li];
        const PlannedLayer &P = plan->planned[li];
        const int oh = L.out_h(), ow = L.out_w();
        pool_and_pad(act.data(), w, cs, L, P, L.flatten ? 0 : K.slack_pixels, padded);

        // The accumulators themselves only for the last layer (the decoder
        // allows a wide layer nowhere else).
        const bool wide_out = L.wide && li + 1 == net.layers.size();
        const size_t outputs = size_t(oh) * ow * P.cs_out;
        if (wide_out || L.flatten) wide.assign(outputs, 0);
        if (!wide_out) next.resize(outputs);
        if (!wide_out && L.flatten) std::fill(next.begin(), next.end(), 0x80); // channels past out_c
        if (L.flatten) {
            fully_connected(L, P, padded.data(), wide.data());
            if (!wide_out)
                for (int o = 0; o < L.out_c; o++) next[size_t(o)] = output_byte(wide[size_t(o)] + kByteOutput, L.relu);
        } else {
            const CnnConvJob job{padded.data(),
                                 P.sw,
                                 cs,
                                 oh,
                                 ow,
                                 P.weights.data(),
                                 P.init.data(),
                                 P.cs_out,
                                 L.relu,
                                 wide_out ? nullptr : next.data(),
                                 wide_out ? wide.data() : nullptr};
            K.conv(job);
        }
        if (wide_out) return channel_planes(wide.data(), oh * ow, P.cs_out, L.out_c, 0);
        act.swap(next);
        w = ow;
        cs = P.cs_out;
    }
    // The last layer's bytes, sign-extended.
    const CnnLayer &last = net.layers.back();
    return channel_planes(act.data(), last.out_h() * last.out_w(), cs, last.out_c, 128);
}

uint64_t cnn_compute_clocks(const CnnNetwork &net)
{
    // One output pixel of one output channel per clock over the padded input,
    // all input channels at once (one per processor); a fully connected layer
    // takes one clock per input pixel and output.
    uint64_t clocks = 0;
    for (const CnnLayer &L : net.layers) {
        if (L.flatten)
            clocks += uint64_t(L.pooled_h()) * L.pooled_w() * L.out_c;
        else
            clocks += uint64_t(L.pooled_h() + 2 * L.pad) * (L.pooled_w() + 2 * L.pad) * L.out_c;
    }
    return clocks;
}

} // namespace sim
