#include "sim/parts/scene.h"

#include <algorithm>
#include <cmath>

#include "sim/parts/photo.h"

namespace sim {

bool Scene::load_photo(const std::string &path, std::string *why)
{
    // Photos much larger than the array are decoded at a reduced scale.
    PhotoPixels p;
    if (!read_photo(path, &p, why, {kArrayW, kArrayH})) return false;
    photo_ = std::move(p.rgb);
    photo_w_ = p.width;
    photo_h_ = p.height;
    return true;
}

void Scene::use_test_pattern()
{
    photo_.clear();
    photo_w_ = photo_h_ = 0;
}

namespace {

// The photo pixels [lo, hi) whose centres lie in a footprint [p0, p1) along
// one axis of the photo (at least the nearest one).
struct Span {
    int lo, hi;
};
Span footprint(double p0, double p1, int size)
{
    int lo = int(std::ceil(p0 - 0.5)), hi = int(std::ceil(p1 - 0.5));
    if (hi <= lo) lo = int(std::floor((p0 + p1) / 2)), hi = lo + 1;
    lo = std::clamp(lo, 0, size - 1);
    return {lo, std::clamp(hi, lo + 1, size)};
}

} // namespace

std::vector<uint8_t> Scene::render(const View &v) const
{
    const int W = v.out_w, H = v.out_h;
    const bool pattern = photo_.empty() || v.pattern;
    std::vector<uint8_t> out(size_t(W) * size_t(H) * 3);
    if (!pattern) {
        sample(v, out.data());
        return out;
    }
    for (int y = 0; y < H; y++) {
        const int sy = v.flip ? y : H - 1 - y;
        for (int x = 0; x < W; x++) {
            const int sx = v.mirror ? x : W - 1 - x;
            uint8_t *px = &out[(size_t(y) * W + x) * 3];
            // Eight colour bars, the lower half in inverse colours.
            static constexpr uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                                   {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
            const uint8_t *c = bars[sx * 8 / W];
            const bool inverse = sy * 2 >= H;
            for (int k = 0; k < 3; k++) px[k] = inverse ? uint8_t(255 - c[k]) : c[k];
        }
    }
    return out;
}

// Each output pixel is the average of the photo pixels in its footprint:
// the photo, scaled by s to cover the array and centred, under the view's
// window. Output pixel (sx, sy) of the scene upright lands at (x, y) of the
// picture as the module sees it (turned unless mirrored and flipped). The
// footprints of a column and of a row do not depend on each other, so each
// is found once.
void Scene::sample(const View &v, uint8_t *out) const
{
    const int W = v.out_w, H = v.out_h;
    const double s = std::max(double(kArrayW) / photo_w_, double(kArrayH) / photo_h_);
    std::vector<Span> cols(static_cast<size_t>(W)), rows(static_cast<size_t>(H));
    for (int sx = 0; sx < W; sx++) {
        // The footprint on the array, then on the photo.
        const double a0 = (kArrayW - v.win_w) / 2.0 + double(sx) * v.win_w / W, a1 = a0 + double(v.win_w) / W;
        cols[size_t(sx)] =
            footprint((a0 - kArrayW / 2.0) / s + photo_w_ / 2.0, (a1 - kArrayW / 2.0) / s + photo_w_ / 2.0, photo_w_);
    }
    for (int sy = 0; sy < H; sy++) {
        const double a0 = (kArrayH - v.win_h) / 2.0 + double(sy) * v.win_h / H, a1 = a0 + double(v.win_h) / H;
        rows[size_t(sy)] =
            footprint((a0 - kArrayH / 2.0) / s + photo_h_ / 2.0, (a1 - kArrayH / 2.0) / s + photo_h_ / 2.0, photo_h_);
    }
    for (int y = 0; y < H; y++) {
        const Span r = rows[size_t(v.flip ? y : H - 1 - y)];
        for (int x = 0; x < W; x++) {
            const Span c = cols[size_t(v.mirror ? x : W - 1 - x)];
            uint64_t sum[3] = {0, 0, 0};
            for (int j = r.lo; j < r.hi; j++) {
                const uint8_t *p = &photo_[(size_t(j) * photo_w_ + size_t(c.lo)) * 3];
                for (int i = c.lo; i < c.hi; i++, p += 3) sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
            }
            const uint64_t n = uint64_t(c.hi - c.lo) * uint64_t(r.hi - r.lo);
            uint8_t *px = &out[(size_t(y) * W + x) * 3];
            for (int k = 0; k < 3; k++) px[k] = uint8_t((sum[k] + n / 2) / n);
        }
    }
}

} // namespace sim
