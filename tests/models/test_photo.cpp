// The photo reader: EXIF orientation, PNG variants, scaled JPEG decoding, and
// files that are damaged, too large or of another format. The photos are
// made here with libjpeg and libpng.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <png.h>

#include "sim/parts/photo.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds small photos in memory, passes them to the photo reader and compares single pixels, sizes
// and refusal reasons with values worked out by hand. quadrants() paints the picture and jpeg_of()
// or png_of() encodes it, with an optional EXIF block from tiff_orientation(). The damaged files
// start from such a valid one and have bytes changed, cut off or inserted. Each group of tests
// runs over a table, and the tests check that decoding succeeded before they read pixels, because
// pixel() doesn't check its range.
struct Rgb {
    uint8_t r, g, b;
};
// Two of these colours differ by 255 in at least one channel, so even with the tolerance for JPEG
// losses a swapped quadrant can't pass for the right one.
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

// A w x h picture in four quadrants.
Bytes quadrants(int w, int h, Rgb tl, Rgb tr, Rgb bl, Rgb br)
{
    // The cast comes first so that the whole product is computed in size_t rather than int.
    Bytes px(size_t(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Integer halves: with an odd width or height the right or bottom quadrants get the
            // extra column or row.
            const Rgb c = y < h / 2 ? (x < w / 2 ? tl : tr) : (x < w / 2 ? bl : br);
            uint8_t *p = &px[(size_t(y) * w + x) * 3];
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
    return px;
}

// A baseline JPEG, no chroma subsampling, quality 95. `app1`: an APP1
// segment's body; `space`: what the samples in `px` are.
Bytes jpeg_of(int w, int h, const Bytes &px, const Bytes &app1 = {}, J_COLOR_SPACE space = JCS_RGB,
              bool progressive = false)
{
    // libjpeg's standard error manager ends the process on an error, so no return codes are
    // checked here. `px` must hold w x h x components bytes, rows from the top without padding.
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error manager has to be in place before jpeg_create_compress(), which may already report
    // through it, and `err` must live as long as `c`.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 libjpeg allocates the memory itself and enlarges it as needed;
    // the caller frees it. `buf` and `size` are final only after jpeg_finish_compress().
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
    c.in_color_space = space;
    // Needs in_color_space set, and must come before the quality, sampling and progression
    // settings, which it would overwrite with defaults.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    // The defaults for colour halve the chroma resolution. With every factor 1 the colour edges
    // between quadrants stay within their own 8 x 8 blocks.
    for (int i = 0; i < c.num_components; i++) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // A marker can be written only here: after jpeg_start_compress() has put out the file's start
    // and before the first scanline.
    if (!app1.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), unsigned(app1.size()));
    while (c.next_scanline < c.image_height) {
        // The cast is there only because JSAMPROW isn't const; the compressor reads the row.
        JSAMPROW row = const_cast<uint8_t *>(&px[size_t(c.next_scanline) * w * c.input_components]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Copied before free(), as the buffer belongs to libjpeg's allocation and not to `out`.
    Bytes out(buf, buf + size);
    free(buf);
    return out;
}

// An EXIF block holding one Orientation tag, from its byte-order mark on.
Bytes tiff_orientation(int orientation, bool little)
{
    // The result is always 26 bytes: 8 of header, 2 for the entry count, 12 for the entry and 4
    // for the next directory's offset. MalformedExifLeavesThePhotoAsStored relies on this layout.
    Bytes t;
    auto u16 = [&](unsigned v) {
        if (little)
            t.insert(t.end(), {uint8_t(v), uint8_t(v >> 8)});
        else
            t.insert(t.end(), {uint8_t(v >> 8), uint8_t(v)});
    };
    // Both halves go through u16, which orders the bytes within them, so only the order of the
    // halves is chosen here. The value 8 becomes 08 00 00 00 or 00 00 00 08.
    auto u32 = [&](uint32_t v) { little ? (u16(v & 0xFFFF), u16(v >> 16)) : (u16(v >> 16), u16(v & 0xFFFF)); };
    const uint8_t mark = little ? 'I' : 'M';
    t.insert(t.end(), {mark, mark});
    u16(42);
    u32(8);                      // the first directory
    u16(1);                      // one entry
    u16(0x0112), u16(3), u32(1); // Orientation, SHORT, one value
    // A SHORT sits at the start of the 4-byte value field in either byte order, with padding after
    // it. Orientation 6 is 06 00 00 00 in little-endian and 00 06 00 00 in big-endian; writing it
    // with u32 would put the big-endian value in the wrong half.
    u16(unsigned(orientation)), u16(0);
    u32(0); // no next directory
    return t;
}

Bytes exif_app1(int orientation, bool little)
{
    // In a JPEG the block follows this six-byte mark, so the byte-order mark is at index 6 of the
    // result. PNG's eXIf chunk goes without it and takes tiff_orientation() directly.
    Bytes a{'E', 'x', 'i', 'f', 0, 0};
    const Bytes t = tiff_orientation(orientation, little);
    a.insert(a.end(), t.begin(), t.end());
    return a;
}

// The tables fill this struct by position, so a new field belongs at the end; elsewhere it would
// shift the values of the existing rows.
struct PngShape {
    int w, h, color_type, bit_depth;
    bool interlaced = false;
    Bytes raw; // the rows, packed as the PNG holds them
    std::vector<png_color> palette = {};
    // For a palette image, one alpha value per entry from the first on; entries beyond the end of
    // the list are opaque.
    Bytes trns = {};
    Bytes exif = {};
    bool header_only = false; // stop after the header chunks
};

Bytes png_of(const PngShape &s)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The lambda captures nothing, as libpng wants a plain function pointer; it finds `out` again
    // through the I/O pointer passed here.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, size_t n) {
            static_cast<Bytes *>(png_get_io_ptr(p))->insert(static_cast<Bytes *>(png_get_io_ptr(p))->end(), d, d + n);
        },
        nullptr);
    // The header comes first because the row size and the meaning of the palette and transparency
    // depend on its colour type and depth.
    png_set_IHDR(png, info, png_uint_32(s.w), png_uint_32(s.h), s.bit_depth, s.color_type,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
    if (!s.trns.empty()) png_set_tRNS(png, info, s.trns.data(), int(s.trns.size()), nullptr);
    // The cast only meets libpng's non-const parameter.
    if (!s.exif.empty()) png_set_eXIf_1(png, info, png_uint_32(s.exif.size()), const_cast<uint8_t *>(s.exif.data()));
    // Writes the chunks set so far, so the palette, transparency and EXIF have to be set above
    // this call.
    png_write_info(png, info);
    // With header_only neither pixel data nor an end chunk follows. That is how a PNG can claim
    // 10000 x 10000 pixels with `raw` empty.
    if (!s.header_only) {
        // Bytes per packed row, rounded up: two pixels of 2 bits take one byte, two of 16-bit RGB
        // take 12. `raw` must hold h such rows.
        const size_t row = png_get_rowbytes(png, info);
        std::vector<png_bytep> rows;
        for (int y = 0; y < s.h; y++) rows.push_back(const_cast<uint8_t *>(&s.raw[y * row]));
        // Takes the whole image at once, so libpng can go over the rows repeatedly for the
        // interlaced case.
        png_write_image(png, rows.data());
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    return out;
}

// Keeps zero bytes if the string has them. A literal with a zero inside must come as
// std::string(literal, length), since the plain conversion ends at the first zero.
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

Rgb pixel(const sim::PhotoPixels &p, int x, int y)
{
    const uint8_t *q = &p.rgb[(size_t(y) * p.width + x) * 3];
    return {q[0], q[1], q[2]};
}

// The tolerance applies to each channel separately. JPEG needs one because it is lossy; PNG and
// PNM are compared with 0.
void expect_near(Rgb got, Rgb want, int tolerance, const std::string &where)
{
    EXPECT_NEAR(got.r, want.r, tolerance) << where;
    EXPECT_NEAR(got.g, want.g, tolerance) << where;
    EXPECT_NEAR(got.b, want.b, tolerance) << where;
}

// ---- EXIF orientation --------------------------------------------------------------
// The scene is 64 x 32: red, green over blue, white. Each orientation stores
// it differently (EXIF: where the stored first row and column lie in the
// scene); the reader must give the scene back.

struct Stored {
    // Size and colours are those of the stored picture, before the reader turns it.
    int orientation, w, h;
    Rgb tl, tr, bl, br;
};
// Orientations 5 to 8 swap the axes, hence 32 x 64. Take 6: turned a quarter clockwise, the stored
// bottom left (red) becomes the top left, the stored top left (green) the top right, the stored
// top right (white) the bottom right and blue the bottom left, which is the scene.
const Stored kStored[] = {
    {1, 64, 32, kRed, kGreen, kBlue, kWhite}, // row 0 top, column 0 left
    {2, 64, 32, kGreen, kRed, kWhite, kBlue}, // top, right
    {3, 64, 32, kWhite, kBlue, kGreen, kRed}, // bottom, right
    {4, 64, 32, kBlue, kWhite, kRed, kGreen}, // bottom, left
    {5, 32, 64, kRed, kBlue, kGreen, kWhite}, // left, top
    {6, 32, 64, kGreen, kWhite, kRed, kBlue}, // right, top
    {7, 32, 64, kWhite, kGreen, kBlue, kRed}, // right, bottom
    {8, 32, 64, kBlue, kRed, kWhite, kGreen}, // left, bottom
};

enum class Container { JpegLittleEndian, JpegBigEndian, PngExif };

TEST(Photo, EveryExifOrientationGivesTheSceneUpright)
{
    for (const Stored &s : kStored)
        for (Container c : {Container::JpegLittleEndian, Container::JpegBigEndian, Container::PngExif}) {
            const std::string where =
                "orientation " + std::to_string(s.orientation) + ", container " + std::to_string(int(c));
            const Bytes px = quadrants(s.w, s.h, s.tl, s.tr, s.bl, s.br);
            const Bytes file =
                c == Container::PngExif
                    ? png_of(
                          {s.w, s.h, PNG_COLOR_TYPE_RGB, 8, false, px, {}, {}, tiff_orientation(s.orientation, false)})
                    : jpeg_of(s.w, s.h, px, exif_app1(s.orientation, c == Container::JpegLittleEndian));
            sim::PhotoPixels p;
            std::string why;
            // ASSERT here and on the sizes below: pixel() would index past the end of an empty or
            // smaller picture.
            ASSERT_TRUE(sim::decode_photo(file.data(), file.size(), &p, &why)) << where << ": " << why;
            ASSERT_EQ(p.width, 64) << where;
            ASSERT_EQ(p.height, 32) << where;
            ASSERT_EQ(p.rgb.size(), size_t(64 * 32 * 3)) << where;
            // The four points are the centres of the 32 x 16 quadrants, well away from the edges
            // where the compression mixes colours.
            expect_near(pixel(p, 16, 8), kRed, 12, where + ", top left");
            expect_near(pixel(p, 48, 8), kGreen, 12, where + ", top right");
            expect_near(pixel(p, 16, 24), kBlue, 12, where + ", bottom left");
            expect_near(pixel(p, 48, 24), kWhite, 12, where + ", bottom right");
        }
}

TEST(Photo, MalformedExifLeavesThePhotoAsStored)
{
    const Bytes px = quadrants(64, 32, kRed, kGreen, kBlue, kWhite);
    // The block has 32 bytes: 6 of mark and 26 from the byte-order mark on. The entry starts at
    // byte 16 and its value at byte 24, so the 22 bytes kept still hold the tag and type but no
    // value.
    Bytes cut = exif_app1(6, true);
    cut.resize(cut.size() - 10); // the entry's value is past the end
    Bytes bad_order = exif_app1(6, true);
    bad_order[6] = 'X';
    // The first value past the valid range of 1 to 8, in an otherwise well-formed block.
    Bytes out_of_range = exif_app1(9, false);
    for (const Bytes &app1 : {cut, bad_order, out_of_range}) {
        const Bytes file = jpeg_of(64, 32, px, app1);
        sim::PhotoPixels p;
        ASSERT_TRUE(sim::decode_photo(file.data(), file.size(), &p));
        // The first two blocks carry orientation 6, so a reader that honoured them would return a
        // width of 32.
        EXPECT_EQ(p.width, 64);
        expect_near(pixel(p, 16, 8), kRed, 12, "top left");
    }
}

// ---- JPEG colour spaces ----------------------------------------------------------------
// Two pixels each. CMYK as Adobe's files hold it (and libjpeg marks it):
// inverted, 255 meaning no ink.

struct JpegSpace {
    const char *name;
    J_COLOR_SPACE space;
    // Both pixels end to end in the file's own components, so half the length is one pixel: 1 byte
    // for grey, 4 for CMYK.
    Bytes px;
    Rgb want[2];
};

// With inverted ink each RGB channel is its ink value times black over 255. The second CMYK pixel,
// 255, 255, 255 and 127, gives 255 x 127 / 255 = 127 in all three.
const JpegSpace kJpegSpaces[] = {
    {"grey", JCS_GRAYSCALE, {40, 200}, {{40, 40, 40}, {200, 200, 200}}},
    {"CMYK", JCS_CMYK, {255, 0, 0, 255, 255, 255, 255, 127}, {{255, 0, 0}, {127, 127, 127}}},
};

TEST(Photo, GreyAndCmykJpegsBecomeRgb)
{
    for (const JpegSpace &c : kJpegSpaces) {
        // 16 x 8 blocks of each pixel, so the compression keeps them apart.
        const size_t n = c.px.size() / 2;
        // x / 16 is 0 for the left half and 1 for the right, which picks the first or second
        // pixel's bytes.
        Bytes px;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 32; x++)
                px.insert(px.end(), c.px.begin() + (x / 16) * n, c.px.begin() + (x / 16 + 1) * n);
        const Bytes file = jpeg_of(32, 8, px, {}, c.space);
        sim::PhotoPixels p;
        std::string why;
        ASSERT_TRUE(sim::decode_photo(file.data(), file.size(), &p, &why)) << c.name << ": " << why;
        ASSERT_EQ(p.rgb.size(), size_t(32 * 8 * 3)) << c.name;
        expect_near(pixel(p, 4, 4), c.want[0], 4, c.name);
        expect_near(pixel(p, 28, 4), c.want[1], 4, c.name);
    }
}

// ---- PNG variants ------------------------------------------------------------------------
// 2 x 2 pixels each; transparency shows over white.

struct PngCase {
    const char *name;
    PngShape shape;
    Rgb want[4]; // row by row
};

// Some expected values by hand: in the 2-bit grey, 0x10 holds the samples 0 and 1 and 0xB0 the
// samples 2 and 3, each times 85. In the palette, blue with alpha 128 over white leaves 255 - 128
// = 127 in red and green, and the fourth entry has no alpha value and stays opaque. 16-bit samples
// such as 0x8080 come down to 0x80.
const PngCase kPngCases[] = {
    {"RGB, 8 bits",
     {2, 2, PNG_COLOR_TYPE_RGB, 8, false, {10, 20, 30, 40, 50, 60, 70, 80, 90, 255, 0, 128}},
     {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {255, 0, 128}}},
    {"grey, 8 bits",
     {2, 2, PNG_COLOR_TYPE_GRAY, 8, false, {0, 100, 200, 255}},
     {{0, 0, 0}, {100, 100, 100}, {200, 200, 200}, {255, 255, 255}}},
    {"grey, 2 bits",
     {2, 2, PNG_COLOR_TYPE_GRAY, 2, false, {0x10, 0xB0}},
     {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}}},
    {"palette, 4 bits, tRNS",
     {2,
      2,
      PNG_COLOR_TYPE_PALETTE,
      4,
      false,
      {0x01, 0x23},
      {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}},
      {255, 0, 128}},
     {{255, 0, 0}, {255, 255, 255}, {127, 127, 255}, {0, 0, 0}}},
    {"grey and alpha, 16 bits",
     {2,
      2,
      PNG_COLOR_TYPE_GRAY_ALPHA,
      16,
      false,
      {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x80, 0x80, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF}},
     {{255, 255, 255}, {255, 255, 255}, {128, 128, 128}, {0, 0, 0}}},
    {"RGB, 16 bits",
     {2, 2, PNG_COLOR_TYPE_RGB, 16, false, {0xFF, 0xFF, 0x80, 0x80, 0, 0, 0x01, 0x01, 0xFE, 0xFE, 0x40, 0x40,
                                            0,    0,    0,    0,    0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
     {{255, 128, 0}, {1, 254, 64}, {0, 0, 0}, {255, 255, 255}}},
    {"RGBA, 8 bits, interlaced",
     {2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, true, {255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 128, 10, 20, 30, 255}},
     {{255, 0, 0}, {255, 255, 255}, {127, 127, 127}, {10, 20, 30}}},
};

TEST(Photo, PngVariantsBecomeEightBitRgb)
{
    for (const PngCase &c : kPngCases) {
        const Bytes file = png_of(c.shape);
        sim::PhotoPixels p;
        std::string why;
        ASSERT_TRUE(sim::decode_photo(file.data(), file.size(), &p, &why)) << c.name << ": " << why;
        ASSERT_EQ(p.width, 2) << c.name;
        ASSERT_EQ(p.height, 2) << c.name;
        ASSERT_EQ(p.rgb.size(), 12u) << c.name;
        for (int i = 0; i < 4; i++)
            expect_near(pixel(p, i % 2, i / 2), c.want[i], 0, std::string(c.name) + ", pixel " + std::to_string(i));
    }
}

// ---- files the reader refuses ----------------------------------------------------------------

Bytes small_jpeg() { return jpeg_of(64, 32, quadrants(64, 32, kRed, kGreen, kBlue, kWhite)); }

// The JPEG with its frame header claiming w x h.
Bytes jpeg_claiming(int w, int h)
{
    Bytes j = small_jpeg();
    // Looks for the baseline frame header, 0xFF 0xC0. After the marker come 2 bytes of length and
    // 1 of precision, then height and width, high byte first: 20000 x 10 is written as 00 0A 4E
    // 20. The compressed data stays that of 64 x 32.
    for (size_t i = 2; i + 9 < j.size(); i++)
        if (j[i] == 0xFF && j[i + 1] == 0xC0) {
            j[i + 5] = uint8_t(h >> 8), j[i + 6] = uint8_t(h), j[i + 7] = uint8_t(w >> 8), j[i + 8] = uint8_t(w);
            break;
        }
    return j;
}

// A progressive JPEG whose first scan is repeated `extra` times.
Bytes jpeg_with_extra_scans(int extra)
{
    Bytes j = jpeg_of(64, 32, quadrants(64, 32, kRed, kGreen, kBlue, kWhite), {}, JCS_RGB, true);
    size_t sos = 2;
    while (sos + 1 < j.size() && !(j[sos] == 0xFF && j[sos + 1] == 0xDA)) sos++;
    size_t end = sos + 2; // the next marker: 0xFF, then neither a stuffed 0 nor a restart
    while (end + 1 < j.size() && !(j[end] == 0xFF && j[end + 1] != 0 && (j[end + 1] < 0xD0 || j[end + 1] > 0xD7)))
        end++;
    // Copied out first, because inserting a vector's own range into itself is undefined.
    const Bytes scan(j.begin() + long(sos), j.begin() + long(end));
    // begin() is taken anew on each round since an insertion can move the storage. The copies go
    // directly behind the first scan, before any later marker could replace the tables it was
    // coded with.
    for (int i = 0; i < extra; i++) j.insert(j.begin() + long(end), scan.begin(), scan.end());
    return j;
}

Bytes small_png() { return png_of({2, 2, PNG_COLOR_TYPE_GRAY, 8, false, {0, 100, 200, 255}}); }

// A PNG with a chunk after its header that claims 1.6 GB.
Bytes png_with_huge_chunk()
{
    Bytes b = small_png();
    // The length 0x6000001A is 1610612762 bytes, of which only the four after the type are given,
    // so the file ends long before the chunk does.
    const uint8_t chunk[] = {0x60, 0, 0, 0x1A, 'e', 'X', 'I', 'f', 'M', 'M', 0, 42};
    // 33 is the end of the header chunk: 8 bytes of signature, then 4 of length, 4 of type, 13 of
    // data and 4 of checksum.
    b.insert(b.begin() + 33, std::begin(chunk), std::end(chunk));
    return b;
}

Bytes cut(Bytes b, size_t keep)
{
    b.resize(keep);
    return b;
}

Bytes flipped(Bytes b, size_t at)
{
    // XOR with a value other than 0 always changes the byte. At 20, as used below, it is the top
    // byte of the PNG's height, which the header's checksum then no longer fits.
    b[at] ^= 0x55;
    return b;
}

TEST(Photo, ProgressiveJpegsAreRead)
{
    // 200 extra scans stay under the reader's limit of 256, which refusals() exceeds with 300;
    // repeating a scan mustn't change the picture either.
    for (int extra : {0, 200}) {
        const Bytes file = jpeg_with_extra_scans(extra);
        sim::PhotoPixels p;
        std::string why;
        ASSERT_TRUE(sim::decode_photo(file.data(), file.size(), &p, &why)) << extra << " extra scans: " << why;
        expect_near(pixel(p, 48, 24), kWhite, 12, "bottom right");
    }
}

struct Refusal {
    const char *name;
    Bytes file;
    const char *reason; // the start of the reason
};

std::vector<Refusal> refusals()
{
    Bytes garbage_jpeg{0xFF, 0xD8, 0xFF};
    // Fixed noise: the bytes run 11, 48, 85 and so on modulo 256, so a failure can be repeated.
    for (int i = 0; i < 500; i++) garbage_jpeg.push_back(uint8_t(i * 37 + 11));
    const Bytes jpeg = small_jpeg(), png = small_png();
    // The oversized files hold far less pixel data than they claim, or none. Expecting "photo too
    // large" and not "truncated" pins the order in the reader: the size is judged from the header
    // before the pixels are read.
    return {
        {"an empty file", {}, "empty file"},
        {"text", text("hello, world\n"), "not a photo"},
        {"WebP", text(std::string("RIFF\x24\0\0\0WEBPVP8 ", 16)), "unsupported format: webp"},
        {"GIF", text("GIF89a\x02\0\x02\0"), "unsupported format: gif"},
        {"BMP", text("BM\x36\0\0\0"), "unsupported format: bmp"},
        {"TIFF", text(std::string("MM\0*\0\0\0\x08", 8)), "unsupported format: tiff"},
        {"HEIC",
         text(std::string("\0\0\0\x18"
                          "ftypheic\0\0\0\0",
                          16)),
         "unsupported format: heic"},
        {"AVIF",
         text(std::string("\0\0\0\x1C"
                          "ftypavif\0\0\0\0",
                          16)),
         "unsupported format: avif"},
        {"a JPEG cut in half", cut(jpeg, jpeg.size() / 2), "truncated or corrupt JPEG"},
        {"a JPEG's first 100 bytes", cut(jpeg, 100), "truncated or corrupt JPEG"},
        {"a JPEG marker and noise", garbage_jpeg, "truncated or corrupt JPEG"},
        {"a JPEG 20000 pixels wide", jpeg_claiming(20000, 10), "photo too large: 20000 x 10"},
        {"a JPEG of 10000 x 10000 pixels", jpeg_claiming(10000, 10000), "photo too large: 10000 x 10000"},
        {"a JPEG of no pixels", jpeg_claiming(0, 32), "truncated or corrupt JPEG"},
        {"a progressive JPEG of over 256 scans", jpeg_with_extra_scans(300),
         "truncated or corrupt JPEG: more than 256 scans"},
        {"a PNG cut short", cut(png, png.size() - 20), "truncated or corrupt PNG"},
        {"a PNG with a damaged header", flipped(png, 20), "truncated or corrupt PNG"},
        {"a PNG chunk longer than the file", png_with_huge_chunk(), "truncated or corrupt PNG: it ends inside a chunk"},
        {"a PNG 20000 pixels wide", png_of({20000, 1, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {}, {}, true}),
         "photo too large: 20000 x 1"},
        {"a PNG of 10000 x 10000 pixels", png_of({10000, 10000, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {}, {}, true}),
         "photo too large: 10000 x 10000"},
        {"a PNM cut short", text("P6\n4 4\n255\n\x01\x02\x03"), "truncated PNM"},
        {"a PNM header cut short", text("P5\n4 4"), "truncated PNM"},
        {"a PNM with samples up to 0", text("P5 1 1 0 \x01"), "corrupt PNM header"},
        {"a PNM 20000 pixels wide", text("P5 20000 1 255 "), "photo too large: 20000 x 1"},
        {"a PNM too large for its numbers", text("P5 99999999999 1 255 "), "corrupt PNM header"},
    };
}

TEST(Photo, DamagedForeignAndOversizedFilesAreRefusedWithTheReason)
{
    for (const Refusal &r : refusals()) {
        sim::PhotoPixels p;
        std::string why;
        EXPECT_FALSE(sim::decode_photo(r.file.data(), r.file.size(), &p, &why)) << r.name;
        // rfind() from position 0 can match only at the start, so this asks whether `why` begins
        // with the reason; the reader may add details after it.
        EXPECT_EQ(why.rfind(r.reason, 0), 0u) << r.name << ": " << why;
        // A refused file must leave the result empty, even where the decoder had got as far as the
        // pixels, as with a JPEG cut in half.
        EXPECT_TRUE(p.rgb.empty() && p.width == 0 && p.height == 0) << r.name;
    }
}

TEST(Photo, FilesThatCannotBeOpenedAreNamedSo)
{
    sim::PhotoPixels p;
    std::string why;
    EXPECT_FALSE(sim::read_photo("/nonexistent/cat.jpg", &p, &why));
    EXPECT_EQ(why, "no such file");
    // `why` still holds the previous reason, so the reader has to replace it and not append to it.
    EXPECT_FALSE(sim::read_photo(testing::TempDir(), &p, &why));
    EXPECT_EQ(why, "a folder, not a photo");

    const std::string path = testing::TempDir() + "photo_test.png";
    const Bytes png = small_png();
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(png.data(), 1, png.size(), f);
    // Closing writes out what stdio still buffers; before that the reader could find the file
    // empty.
    fclose(f);
    ASSERT_TRUE(sim::read_photo(path, &p, &why)) << why;
    EXPECT_EQ(p.width, 2);
    std::remove(path.c_str());
}

TEST(Photo, BinaryPnmIsReadWithItsSampleRange)
{
    // The header gives 15 as the highest sample, so the samples scale by 255 / 15 = 17: 15 becomes
    // 255 and 5 becomes 85.
    const Bytes grey = text("P5 # a comment\n2 1\n15\n\x0F\x05");
    // The length is explicit because the data ends in zeros: 13 bytes of header and 6 of samples.
    // Samples above 255 take two bytes, high byte first, so 0x8080 of 65535 becomes 128.
    const Bytes colour16 = text(std::string("P6\n1 1\n65535\n\xFF\xFF\x80\x80\x00\x00", 19));
    sim::PhotoPixels p;
    ASSERT_TRUE(sim::decode_photo(grey.data(), grey.size(), &p));
    expect_near(pixel(p, 0, 0), {255, 255, 255}, 0, "grey 15 of 15");
    expect_near(pixel(p, 1, 0), {85, 85, 85}, 0, "grey 5 of 15");
    ASSERT_TRUE(sim::decode_photo(colour16.data(), colour16.size(), &p));
    expect_near(pixel(p, 0, 0), {255, 128, 0}, 0, "16-bit colour");
}

// ---- scaled decoding ------------------------------------------------------------------------
// A JPEG at least twice the size asked for in both directions is decoded
// reduced, never below that size; other photos at full size.

struct Scaled {
    // w and h are the stored size, whereas `cover` and the wanted size refer to the picture after
    // turning.
    int w, h, orientation;
    sim::PhotoCover cover;
    int want_w, want_h; // upright
};
// In the portrait row the stored 2560 x 1920 becomes 1920 x 2560 upright. A quarter is 480 x 640,
// too narrow for 640, so it stays at half, 960 x 1280. Compared with the stored axes a quarter
// would have seemed enough, 640 x 480.
const Scaled kScaled[] = {
    {1278, 960, 1, {640, 480}, 1278, 960},  // half would be 639 wide: full size
    {1280, 958, 1, {640, 480}, 1280, 958},  // half would be 479 high
    {1279, 959, 1, {640, 480}, 640, 480},   // 1/2: libjpeg rounds up
    {1280, 960, 1, {640, 480}, 640, 480},   // 1/2
    {3000, 1200, 1, {640, 480}, 1500, 600}, // 1/2: a quarter would be too low
    {2600, 1940, 1, {640, 480}, 650, 485},  // 1/4
    {5120, 3840, 1, {640, 480}, 640, 480},  // 1/8, the largest reduction
    {2560, 1920, 1, {}, 2560, 1920},        // no size asked for
    {2560, 1920, 6, {640, 480}, 960, 1280}, // upright a portrait: 1/4 would be 480 wide
    {1920, 2560, 6, {640, 480}, 640, 480},  // upright a landscape: 1/4
};

TEST(Photo, LargeJpegsAreDecodedReducedButStillCoverTheSizeAskedFor)
{
    // One flat colour, so neither scaling nor turning can alter the centre pixel beyond
    // compression losses.
    const Rgb colour{200, 100, 50};
    for (const Scaled &s : kScaled) {
        const std::string where =
            std::to_string(s.w) + " x " + std::to_string(s.h) + ", orientation " + std::to_string(s.orientation);
        const Bytes file =
            jpeg_of(s.w, s.h, quadrants(s.w, s.h, colour, colour, colour, colour), exif_app1(s.orientation, true));
        sim::PhotoPixels p;
        std::string why;
        ASSERT_TRUE(sim::decode_photo(file.data(), file.size(), &p, &why, s.cover)) << where << ": " << why;
        EXPECT_EQ(p.width, s.want_w) << where;
        EXPECT_EQ(p.height, s.want_h) << where;
        // Holds for the row without a requested size too, as its cover is {}.
        EXPECT_GE(p.width, s.cover.width) << where;
        EXPECT_GE(p.height, s.cover.height) << where;
        expect_near(pixel(p, p.width / 2, p.height / 2), colour, 4, where);
    }
}

} // namespace
