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

std::vector<uint8_t> Scene::render(const View &v) const
{
    const int W = v.out_w, H = v.out_h;
    const bool pattern = photo_.empty() || v.pattern;
    std::vector<uint8_t> out(size_t(W) * size_t(H) * 3);
    // The photo covers the array, centred.
    const double s = pattern ? 1.0 : std::max(double(kArrayW) / photo_w_, double(kArrayH) / photo_h_);
    for (int y = 0; y < H; y++) {
        const int sy = v.flip ? y : H - 1 - y;
        for (int x = 0; x < W; x++) {
            const int sx = v.mirror ? x : W - 1 - x;
            uint8_t *px = &out[(size_t(y) * W + x) * 3];
            if (!pattern) {
                sample(v, sx, sy, s, px);
                continue;
            }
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

// Output pixel (sx, sy) of the scene upright: the average of the photo pixels
// in its footprint (photo scaled by s).
void Scene::sample(const View &v, int sx, int sy, double s, uint8_t *px) const
{
    const int W = v.out_w, H = v.out_h;
    // The output pixel's footprint on the array, then on the photo.
    const double ax0 = (kArrayW - v.win_w) / 2.0 + double(sx) * v.win_w / W, ax1 = ax0 + double(v.win_w) / W;
    const double ay0 = (kArrayH - v.win_h) / 2.0 + double(sy) * v.win_h / H, ay1 = ay0 + double(v.win_h) / H;
    const double px0 = (ax0 - kArrayW / 2.0) / s + photo_w_ / 2.0, px1 = (ax1 - kArrayW / 2.0) / s + photo_w_ / 2.0;
    const double py0 = (ay0 - kArrayH / 2.0) / s + photo_h_ / 2.0, py1 = (ay1 - kArrayH / 2.0) / s + photo_h_ / 2.0;
    // Photo pixels whose centres lie in the footprint; at least the nearest one.
    int i0 = int(std::ceil(px0 - 0.5)), i1 = int(std::ceil(px1 - 0.5));
    int j0 = int(std::ceil(py0 - 0.5)), j1 = int(std::ceil(py1 - 0.5));
    if (i1 <= i0) i0 = int(std::floor((px0 + px1) / 2)), i1 = i0 + 1;
    if (j1 <= j0) j0 = int(std::floor((py0 + py1) / 2)), j1 = j0 + 1;
    i0 = std::clamp(i0, 0, photo_w_ - 1), i1 = std::clamp(i1, i0 + 1, photo_w_);
    j0 = std::clamp(j0, 0, photo_h_ - 1), j1 = std::clamp(j1, j0 + 1, photo_h_);
    uint64_t sum[3] = {0, 0, 0};
    for (int j = j0; j < j1; j++)
        for (int i = i0; i < i1; i++)
            for (int k = 0; k < 3; k++) sum[k] += photo_[(size_t(j) * photo_w_ + i) * 3 + k];
    const uint64_t n = uint64_t(i1 - i0) * uint64_t(j1 - j0);
    for (int k = 0; k < 3; k++) px[k] = uint8_t((sum[k] + n / 2) / n);
}

} // namespace sim
