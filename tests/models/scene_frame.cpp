// The camera model's frame of a photo, for the Python twin's test: writes
// the rendered pixels (red, green, blue, row by row) to standard output.
//
//     scene_frame PHOTO OUT_W OUT_H WIN_W WIN_H MIRROR FLIP
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/parts/scene.h"

int main(int argc, char **argv)
{
    if (argc != 8) {
        std::fprintf(stderr, "usage: scene_frame PHOTO OUT_W OUT_H WIN_W WIN_H MIRROR FLIP\n");
        return 2;
    }
    sim::Scene scene;
    std::string why;
    if (!scene.load_photo(argv[1], &why)) {
        std::fprintf(stderr, "scene_frame: %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    sim::Scene::View v{};
    v.out_w = std::atoi(argv[2]), v.out_h = std::atoi(argv[3]);
    v.win_w = std::atoi(argv[4]), v.win_h = std::atoi(argv[5]);
    v.mirror = std::atoi(argv[6]) != 0, v.flip = std::atoi(argv[7]) != 0;
    const auto rgb = scene.render(v);
    return std::fwrite(rgb.data(), 1, rgb.size(), stdout) == rgb.size() ? 0 : 1;
}
