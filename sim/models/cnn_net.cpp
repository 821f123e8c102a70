#include "sim/models/cnn_net.h"

#include <algorithm>
#include <cstring>

namespace sim {

uint64_t CnnLayer::macs() const
{
    if (flatten) return uint64_t(in_c) * pooled_h() * pooled_w() * out_c;
    return uint64_t(out_h()) * out_w() * out_c * in_c * 9;
}

namespace {

// Max pooling of one channel plane of int8 values.
void max_pool(const int8_t *in, int h, int w, int ph, int pw, int stride, int8_t *out)
{
    const int oh = (h - ph) / stride + 1, ow = (w - pw) / stride + 1;
    for (int y = 0; y < oh; y++) {
        for (int x = 0; x < ow; x++) {
            int8_t m = -128;
            for (int dy = 0; dy < ph; dy++)
                for (int dx = 0; dx < pw; dx++) m = std::max(m, in[(y * stride + dy) * w + x * stride + dx]);
            out[y * ow + x] = m;
        }
    }
}

// acc[y][x] += the 3x3 kernel k applied at src[y][x] over one output plane;
// src rows are `stride` apart. The hot loop of the model: kept simple so it
// vectorises, and built for the widest vector unit the host has.
__attribute__((target_clones("arch=skylake-avx512", "avx2", "default"))) void mac_plane(int32_t *__restrict acc,
                                                                                         const int32_t *__restrict src,
                                                                                         int stride, int h, int w,
                                                                                         const int8_t *k)
{
    const int32_t k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3], k4 = k[4], k5 = k[5], k6 = k[6], k7 = k[7], k8 = k[8];
    for (int y = 0; y < h; y++) {
        int32_t *a = acc + y * w;
        const int32_t *r0 = src + y * stride, *r1 = r0 + stride, *r2 = r1 + stride;
        for (int x = 0; x < w; x++)
            a[x] += k0 * r0[x] + k1 * r0[x + 1] + k2 * r0[x + 2] + k3 * r1[x] + k4 * r1[x + 1] + k5 * r1[x + 2] +
                    k6 * r2[x] + k7 * r2[x + 1] + k8 * r2[x + 2];
    }
}

int8_t requantize(int32_t acc, bool relu)
{
    // Round half up, then clamp to the signed byte, then ReLU.
    int32_t v = (acc + 64) >> 7;
    v = std::clamp(v, -128, 127);
    if (relu && v < 0) v = 0;
    return int8_t(v);
}

} // namespace

std::vector<int32_t> cnn_run(const CnnNetwork &net, const uint32_t *input_words)
{
    // Activations: channel planes of int8.
    const CnnLayer &first = net.layers.front();
    int h = first.in_h, w = first.in_w, c = first.in_c;
    std::vector<int8_t> act(size_t(h) * w * c);
    for (int ch = 0; ch < c; ch++)
        for (int p = 0; p < h * w; p++) act[size_t(ch) * h * w + p] = int8_t(uint8_t(input_words[p] >> (8 * ch)));

    std::vector<int32_t> result;
    std::vector<int8_t> pooled;
    std::vector<int32_t> padded;

    for (size_t li = 0; li < net.layers.size(); li++) {
        const CnnLayer &L = net.layers[li];
        const int ph = L.pooled_h(), pw = L.pooled_w();
        const bool last = li + 1 == net.layers.size();

        const int8_t *in = act.data();
        if (L.pool_h != 1 || L.pool_w != 1 || L.pool_stride != 1) {
            pooled.resize(size_t(ph) * pw * L.in_c);
            for (int ch = 0; ch < L.in_c; ch++)
                max_pool(act.data() + size_t(ch) * h * w, h, w, L.pool_h, L.pool_w, L.pool_stride,
                         pooled.data() + size_t(ch) * ph * pw);
            in = pooled.data();
        }

        std::vector<int32_t> accs;
        if (L.flatten) {
            const int n = ph * pw;
            accs.assign(size_t(L.out_c), 0);
            for (int o = 0; o < L.out_c; o++) {
                int32_t a = L.has_bias ? int32_t(L.bias[size_t(o)]) * 128 : 0;
                for (int ch = 0; ch < L.in_c; ch++) {
                    const int8_t *wt = &L.weights[(size_t(o) * L.in_c + ch) * n];
                    const int8_t *x = in + size_t(ch) * n;
                    for (int p = 0; p < n; p++) a += int32_t(wt[p]) * x[p];
                }
                accs[size_t(o)] = a;
            }
        } else {
            const int oh = L.out_h(), ow = L.out_w();
            const int pad = L.pad, sw = pw + 2 * pad, sh = ph + 2 * pad;
            padded.assign(size_t(sh) * sw * L.in_c, 0);
            for (int ch = 0; ch < L.in_c; ch++)
                for (int y = 0; y < ph; y++)
                    for (int x = 0; x < pw; x++)
                        padded[(size_t(ch) * sh + y + pad) * sw + x + pad] = in[(size_t(ch) * ph + y) * pw + x];
            accs.assign(size_t(oh) * ow * L.out_c, 0);
            for (int o = 0; o < L.out_c; o++) {
                int32_t *a = accs.data() + size_t(o) * oh * ow;
                if (L.has_bias) std::fill(a, a + oh * ow, int32_t(L.bias[size_t(o)]) * 128);
                for (int ch = 0; ch < L.in_c; ch++) {
                    const int8_t *k = &L.weights[(size_t(o) * L.in_c + ch) * 9];
                    mac_plane(a, padded.data() + size_t(ch) * sh * sw, sw, oh, ow, k);
                }
            }
        }

        if (L.wide) {
            if (last) {
                result = accs;
                return result;
            }
        }
        act.resize(accs.size());
        for (size_t i = 0; i < accs.size(); i++) act[i] = requantize(accs[i], L.relu);
        h = L.out_h();
        w = L.out_w();
        c = L.out_c;
        if (last) result.assign(act.begin(), act.end());
    }
    return result;
}

uint64_t cnn_compute_clocks(const CnnNetwork &net)
{
    // One output pixel of one output channel per clock over the padded input,
    // all input channels at once (one per processor); a fully connected layer
    // takes one clock per input pixel and output.
    uint64_t clocks = 0;
    for (const CnnLayer &L : net.layers) {
        if (L.flatten) clocks += uint64_t(L.pooled_h()) * L.pooled_w() * L.out_c;
        else clocks += uint64_t(L.pooled_h() + 2 * L.pad) * (L.pooled_w() + 2 * L.pad) * L.out_c;
    }
    return clocks;
}

} // namespace sim
