// What the camera looks at: a photo (any size, read by photo.h) or, without
// one, the sensor's colour-bar test pattern.
//
// The sensor's 640 x 480 pixel array sees the photo scaled to cover it and
// centred. A view takes a window of the array's centre and samples it into
// the output size: each output pixel is the average of the photo pixels
// under it. The module sits upside down on the board: with neither mirror
// nor flip the picture is the scene turned by 180 degrees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class Scene {
  public:
    static constexpr int kArrayW = 640, kArrayH = 480;

    // Use a photo (JPEG, PNG, PNM) read in place; false, with the reason in
    // *why when given, when it cannot be read.
    bool load_photo(const std::string &path, std::string *why = nullptr);
    void use_test_pattern();
    bool has_photo() const { return !photo_.empty(); }

    struct View {
        int out_w, out_h; // output size
        int win_w, win_h; // the window of the array's centre
        bool mirror, flip;
        bool pattern; // the test pattern, photo or not
    };
    // out_w x out_h pixels of red, green, blue, row by row.
    std::vector<uint8_t> render(const View &v) const;

  private:
    void sample(const View &v, uint8_t *out) const;

    std::vector<uint8_t> photo_;
    int photo_w_ = 0, photo_h_ = 0;
};

} // namespace sim
