// Photo files: the one reader of pictures for the whole virtual board (the
// camera's scene, the window's thumbnails).
//
// A photo file is untrusted input: whatever a user points the board at, or
// drops on its window. The reader never trusts a size or an offset it reads:
//  - the file is read whole, at most kPhotoMaxFileBytes, and decoded from
//    memory; every read stays inside that buffer;
//  - the dimensions are checked before any pixel memory is allocated: at most
//    kPhotoMaxSide on a side and kPhotoMaxPixels in all;
//  - libjpeg-turbo and libpng report errors through a handler that unwinds to
//    the reader (longjmp), never by ending the process; a progressive JPEG of
//    more than kPhotoMaxScans scans is refused;
//  - a file that ends before its pixels do is refused, not padded.
// A refusal comes with a reason a user understands: "unsupported format:
// webp", "not a photo", "truncated or corrupt JPEG: ...", "photo too large: ...".
//
// Formats: JPEG (libjpeg-turbo), PNG (libpng) and binary PNM (P5 grey, P6
// colour; the tests' own pictures). Other formats are recognised by their
// first bytes and named in the refusal (webp, gif, bmp, tiff, heic, avif, ...).
//
// The result is always 8-bit RGB, row by row, top row first:
//  - grey becomes R = G = B; 16-bit samples are scaled to 8 bits (rounded);
//    palette images are expanded;
//  - transparency (alpha channel, PNG tRNS) is composited over white, as a
//    viewer shows a transparent picture on a page;
//  - CMYK and YCCK JPEGs are converted with the plain formula R = (1 - C)(1 - K)
//    (no colour profile), taking the Adobe marker's inverted storage into
//    account, so such a photo shows roughly as it should rather than failing;
//  - the EXIF orientation (tag 0x0112 of a JPEG's APP1 "Exif" segment or a
//    PNG's eXIf chunk, both byte orders) is applied after decoding: the image
//    comes out upright, as the scene stood in front of the camera.
//
// Scaled decoding: a caller that will shrink the photo to cover a given size
// (the camera covers its 640 x 480 pixel array) may say so; a JPEG at least
// twice that size in both directions is then decoded at 1/2, 1/4 or 1/8 of
// its size by libjpeg's scaled inverse DCT: the largest reduction that still
// covers the size asked for. Other photos are decoded at full size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr int kPhotoMaxSide = 16384;
constexpr uint64_t kPhotoMaxPixels = uint64_t(64) << 20;
constexpr size_t kPhotoMaxFileBytes = size_t(256) << 20;
constexpr int kPhotoMaxScans = 256;

struct PhotoPixels {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb; // width x height pixels of red, green, blue, row by row
};

// The size the caller will scale the photo to cover; 0 x 0: decode at full size.
struct PhotoCover {
    int width = 0, height = 0;
};

// Decodes a photo held in memory. False with *why (when given) set to the
// reason when it cannot; *out is then left empty.
bool decode_photo(const uint8_t *data, size_t size, PhotoPixels *out, std::string *why = nullptr,
                  PhotoCover cover = {});

// Reads a photo file and decodes it, as decode_photo.
bool read_photo(const std::string &path, PhotoPixels *out, std::string *why = nullptr, PhotoCover cover = {});

} // namespace sim
