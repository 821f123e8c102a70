/*
 * Turns the bytes of a picture file into upright RGB pixels, or into a reason for refusing them.
 * read_photo loads the file and hands it to decode_photo, which picks a decoder by the first
 * bytes, empties the result on failure and passes it through orient on success. The JPEG and PNG
 * paths share one shape: an outer function owns the library's objects and frees them, while an
 * inner one holds the setjmp and makes the calls that may jump back. Failure travels as false plus
 * a reason string, and size_ok is the common limit on dimensions.
 */
#include "sim/parts/photo.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

namespace sim {

namespace {

// Returns false in every case, so that a caller can store the reason and fail in one return
// statement; a null `why` just drops the text.
bool refuse(std::string *why, std::string reason)
{
    if (why) *why = std::move(reason);
    return false;
}

bool starts_with(const uint8_t *d, size_t n, size_t at, std::string_view magic)
{
    // n >= at is tested first because n - at is unsigned and would wrap for a file shorter than
    // the offset.
    return n >= at && n - at >= magic.size() && std::memcmp(d + at, magic.data(), magic.size()) == 0;
}

// Both limits apply: 16384 x 4096 is exactly 64 << 20 pixels and passes, 16384 x 4097 does not.
// The sides are compared before the product, and 64-bit arguments keep the product of two 32-bit
// header values from overflowing.
bool size_ok(uint64_t w, uint64_t h, std::string *reason)
{
    if (w == 0 || h == 0) return refuse(reason, "corrupt photo: no pixels");
    if (w <= uint64_t(kPhotoMaxSide) && h <= uint64_t(kPhotoMaxSide) && w * h <= kPhotoMaxPixels) return true;
    return refuse(reason, "photo too large: " + std::to_string(w) + " x " + std::to_string(h) + " pixels (at most " +
                              std::to_string(kPhotoMaxSide) + " on a side and " +
                              std::to_string(kPhotoMaxPixels >> 20) + " megapixels)");
}

// ---- formats by their first bytes ---------------------------------------------------

// Formats that are recognised only to be named in the refusal.
const char *unsupported_format(const uint8_t *d, size_t n)
{
    // The second magic is for containers whose first bytes are shared: RIFF also opens WAV files,
    // so WEBP must follow at offset 8. When it is empty, the first match is enough.
    struct Known {
        const char *name;
        size_t at;
        std::string_view magic;
        size_t at2 = 0;
        std::string_view magic2 = {};
    };
    using namespace std::string_view_literals;
    // The sv suffix matters: it keeps the zero bytes inside a signature, where a plain C string
    // would end at the first one. The first match in the table wins.
    static const Known kKnown[] = {
        {"webp", 0, "RIFF"sv, 8, "WEBP"sv},
        {"gif", 0, "GIF87a"sv},
        {"gif", 0, "GIF89a"sv},
        {"bmp", 0, "BM"sv},
        {"tiff", 0, "II*\0"sv},
        {"tiff", 0, "MM\0*"sv},
        {"heic", 4, "ftypheic"sv},
        {"heic", 4, "ftypheix"sv},
        {"heic", 4, "ftyphevc"sv},
        {"heic", 4, "ftypheim"sv},
        {"heic", 4, "ftypheis"sv},
        {"heif", 4, "ftypmif1"sv},
        {"heif", 4, "ftypmsf1"sv},
        {"avif", 4, "ftypavif"sv},
        {"avif", 4, "ftypavis"sv},
        {"jpeg xl", 0, "\xFF\x0A"sv},
        {"jpeg xl", 0, "\0\0\0\x0CJXL \r\n\x87\n"sv},
        {"jpeg 2000", 0, "\0\0\0\x0CjP  \r\n\x87\n"sv},
        {"jpeg 2000", 0, "\xFF\x4F\xFF\x51"sv},
        {"psd", 0, "8BPS"sv},
        {"ico", 0, "\0\0\1\0"sv},
        {"qoi", 0, "qoif"sv},
        {"pdf", 0, "%PDF"sv},
        {"text pnm", 0, "P1"sv},
        {"text pnm", 0, "P2"sv},
        {"text pnm", 0, "P3"sv},
        {"pbm", 0, "P4"sv},
        {"pam", 0, "P7"sv},
    };
    for (const Known &k : kKnown)
        if (starts_with(d, n, k.at, k.magic) && (k.magic2.empty() || starts_with(d, n, k.at2, k.magic2))) return k.name;
    return nullptr;
}

// ---- orientation -------------------------------------------------------------------

// The Orientation tag (0x0112) of a TIFF-structured EXIF block (from its
// "II"/"MM" byte-order mark on); 1 (upright) when absent or malformed.
int exif_orientation(const uint8_t *d, size_t n)
{
    // Eight bytes are the TIFF header: byte order, the number 42 and the directory's offset. The
    // check also keeps n - 2 below from wrapping.
    if (n < 8) return 1;
    bool little;
    if (d[0] == 'I' && d[1] == 'I')
        little = true;
    else if (d[0] == 'M' && d[1] == 'M')
        little = false;
    else
        return 1;
    // Neither this nor u32 checks bounds; each use below comes after a test that the bytes lie
    // inside the block.
    auto u16 = [&](size_t at) { return little ? unsigned(d[at] | d[at + 1] << 8) : unsigned(d[at] << 8 | d[at + 1]); };
    auto u32 = [&](size_t at) {
        return little ? uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16
                      : uint32_t(u16(at)) << 16 | uint32_t(u16(at + 2));
    };
    if (u16(2) != 42) return 1;
    const size_t ifd = u32(4);
    // The offset counts from the byte-order mark, and two bytes must remain there for the entry
    // count.
    if (ifd > n - 2) return 1;
    const size_t entries = u16(ifd);
    for (size_t i = 0; i < entries; i++) {
        // Entries are 12 bytes each after the 2-byte count: with the directory at 8, the first is
        // at 10 and has its type at 12, its count at 14 and its value at 18. The stated number of
        // entries is not relied on, as the next line stops at the first entry that would not fit.
        const size_t e = ifd + 2 + 12 * i;
        if (n < 12 || e > n - 12) break;
        if (u16(e) != 0x0112) continue;
        // One SHORT, held in the first two bytes of the value field.
        const unsigned type = u16(e + 2), v = u16(e + 8);
        // The first Orientation entry decides, even when malformed: type 3 is SHORT, and a wrong
        // type, a zero count or a value outside 1-8 gives 1.
        return type == 3 && u32(e + 4) >= 1 && v >= 1 && v <= 8 ? int(v) : 1;
    }
    return 1;
}

// Turns a decoded image upright: `o` is the EXIF orientation, which says how
// the stored rows and columns lie in the scene (5-8 swap width and height).
void orient(PhotoPixels *p, int o)
{
    // Orientation 1 needs no work, and an unknown value leaves the image as stored.
    if (o < 2 || o > 8) return;
    const int W = p->width, H = p->height;
    const bool swap = o >= 5;
    const int ow = swap ? H : W, oh = swap ? W : H;
    std::vector<uint8_t> out(p->rgb.size());
    // Walks the upright image and fetches each pixel from its stored place. For o = 6 with W = 4
    // and H = 2 the result is 2 x 4: its top left pixel comes from sx = 0, sy = 1, the stored
    // bottom left, which is a quarter turn clockwise. A separate buffer is needed because writing
    // in place would overwrite pixels not yet fetched.
    for (int y = 0; y < oh; y++)
        for (int x = 0; x < ow; x++) {
            int sx, sy;
            switch (o) {
            case 2: sx = W - 1 - x, sy = y; break;         // mirrored left to right
            case 3: sx = W - 1 - x, sy = H - 1 - y; break; // turned half round
            case 4: sx = x, sy = H - 1 - y; break;         // mirrored top to bottom
            case 5: sx = y, sy = x; break;                 // transposed
            case 6: sx = y, sy = H - 1 - x; break;         // stored a quarter turn anticlockwise
            case 7: sx = W - 1 - y, sy = H - 1 - x; break; // transposed the other way
            default: sx = W - 1 - y, sy = x; break;        // 8: stored a quarter turn clockwise
            }
            // The strides differ: a row is ow pixels in the result but W in the stored image.
            std::memcpy(&out[(size_t(y) * ow + x) * 3], &p->rgb[(size_t(sy) * W + sx) * 3], 3);
        }
    p->rgb = std::move(out);
    p->width = ow;
    p->height = oh;
}

// The power-of-two reduction (1, 2, 4 or 8) that keeps a w x h image at least
// `need` large: libjpeg's output is w / d rounded up.
int reduction(int w, int h, PhotoCover need)
{
    // Each turn tests the next size down before taking it. For 4000 x 3000 and a need of 640 x
    // 480, halves (2000 x 1500) and quarters (1000 x 750) still cover it, but an eighth is 500
    // wide, so the result is 4.
    if (need.width <= 0 || need.height <= 0) return 1;
    int d = 1;
    while (d < 8 && (w + 2 * d - 1) / (2 * d) >= need.width && (h + 2 * d - 1) / (2 * d) >= need.height) d *= 2;
    return d;
}

// ---- JPEG ----------------------------------------------------------------------------
// libjpeg reports errors through error_exit, which must not return: ours
// jumps back to run_jpeg. Between the jump's setjmp and longjmp there are
// only libjpeg's frames and trivially destructible locals.

struct JpegReader {
    // cinfo points at err, at progress and, through client_data, at the whole struct, so a
    // JpegReader must stay where it is once decode_jpeg has set it up.
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    int orientation;
};

[[noreturn]] void jpeg_fail(j_common_ptr c)
{
    // client_data is the only way back from libjpeg's callback to the reader. The text is
    // formatted before the jump, while the error's parameters are still in place.
    auto *r = static_cast<JpegReader *>(c->client_data);
    c->err->format_message(c, r->message);
    std::longjmp(r->jump, 1);
}

// Warnings: a file that ends before its last scan is refused (libjpeg would
// paint the rest grey); other damage in the data is passed over, as viewers do.
void jpeg_message(j_common_ptr c, int level)
{
    // Negative levels are warnings; zero and above are trace messages, which are dropped.
    if (level >= 0) return;
    if (c->err->msg_code == JWRN_JPEG_EOF) jpeg_fail(c);
    c->err->num_warnings++;
}

void jpeg_progress(j_common_ptr c)
{
    auto *r = static_cast<JpegReader *>(c->client_data);
    // Each scan of a progressive file can go over the whole image again, so decoding time grows
    // with the scan count rather than with the file size. The jump lands in run_jpeg like any
    // other error, and the reason reads "truncated or corrupt JPEG: more than 256 scans".
    if (r->cinfo.input_scan_number <= kPhotoMaxScans) return;
    std::snprintf(r->message, sizeof r->message, "more than %d scans", kPhotoMaxScans);
    std::longjmp(r->jump, 1);
}

int jpeg_orientation(const jpeg_decompress_struct &cinfo)
{
    // APP1 also carries other data such as XMP, hence the test for the Exif prefix. Its explicit
    // length of 6 keeps the two zero bytes, and a match ensures that data_length - 6 cannot wrap.
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && starts_with(m->data, m->data_length, 0, std::string_view("Exif\0\0", 6)))
            return exif_orientation(m->data + 6, m->data_length - 6);
    return 1;
}

bool run_jpeg(JpegReader &r, const uint8_t *data, size_t size, PhotoPixels *out, PhotoCover cover, std::string *reason)
{
    // setjmp returns 0 on the direct call and 1 when an error jumps back. Nothing is freed here,
    // because decode_jpeg destroys the decompressor whichever way this function ends.
    if (setjmp(r.jump)) {
        *reason = std::string("truncated or corrupt JPEG: ") + r.message;
        return false;
    }
    // Creating the decompressor clears cinfo except for err and client_data. That is why those two
    // are set by decode_jpeg beforehand, and the memory limit and progress hook only after this
    // call.
    jpeg_create_decompress(&r.cinfo);
    r.cinfo.mem->max_memory_to_use = 1L << 30;
    r.cinfo.progress = &r.progress;
    jpeg_mem_src(&r.cinfo, data, static_cast<unsigned long>(size));
    // Must come before the header is read: libjpeg discards markers it was not told to save, and
    // the orientation would then always be 1.
    jpeg_save_markers(&r.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&r.cinfo, TRUE);
    if (!size_ok(r.cinfo.image_width, r.cinfo.image_height, reason)) return false;

    r.orientation = jpeg_orientation(r.cinfo);
    const bool cmyk = r.cinfo.jpeg_color_space == JCS_CMYK || r.cinfo.jpeg_color_space == JCS_YCCK;
    // libjpeg turns YCCK into CMYK but has no conversion from CMYK to RGB, so those files come out
    // with four components and are converted below.
    r.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // The size needed in the stored orientation.
    const PhotoCover need = r.orientation >= 5 ? PhotoCover{cover.height, cover.width} : cover;
    r.cinfo.scale_num = 1;
    r.cinfo.scale_denom = unsigned(reduction(int(r.cinfo.image_width), int(r.cinfo.image_height), need));
    jpeg_start_decompress(&r.cinfo);

    // The output dimensions are known only after jpeg_start_decompress and already include the
    // reduction; n is 4 for CMYK and 3 otherwise.
    const size_t w = r.cinfo.output_width, h = r.cinfo.output_height, n = size_t(r.cinfo.output_components);
    out->rgb.resize(w * h * n);
    while (r.cinfo.output_scanline < r.cinfo.output_height) {
        JSAMPROW row = &out->rgb[size_t(r.cinfo.output_scanline) * w * n];
        jpeg_read_scanlines(&r.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&r.cinfo);
    out->width = int(w);
    out->height = int(h);
    if (cmyk) {
        // Adobe's files store the inks inverted (255: no ink).
        const bool inverted = r.cinfo.saw_Adobe_marker;
        // Converts in place: pixel i is read at i * 4 and written at i * 3, so writing never
        // overtakes reading. Both factors are the share of light the ink lets through; 200 and 128
        // give (25600 + 127) / 255 = 100.
        for (size_t i = 0; i < w * h; i++) {
            const uint8_t *s = &out->rgb[i * 4];
            const unsigned k = inverted ? s[3] : 255u - s[3];
            for (int c = 0; c < 3; c++) {
                const unsigned ink_free = inverted ? s[c] : 255u - s[c];
                out->rgb[i * 3 + c] = uint8_t((ink_free * k + 127) / 255);
            }
        }
        out->rgb.resize(w * h * 3);
    }
    return true;
}

bool decode_jpeg(const uint8_t *data, size_t size, PhotoPixels *out, PhotoCover cover, std::string *reason,
                 int *orientation)
{
    JpegReader r;
    // The zeroed struct lets jpeg_destroy_decompress run even if creation failed early, since it
    // does nothing while cinfo.mem is null.
    std::memset(&r, 0, sizeof r);
    // jpeg_std_error fills in every handler, so the two replacements must follow it.
    r.cinfo.err = jpeg_std_error(&r.err);
    r.err.error_exit = jpeg_fail;
    r.err.emit_message = jpeg_message;
    r.progress.progress_monitor = jpeg_progress;
    r.cinfo.client_data = &r;
    r.orientation = 1;
    const bool ok = run_jpeg(r, data, size, out, cover, reason);
    jpeg_destroy_decompress(&r.cinfo);
    *orientation = r.orientation;
    return ok;
}

// ---- PNG -----------------------------------------------------------------------------
// The same arrangement: libpng's errors jump back to run_png.

struct PngReader {
    png_structp png;
    png_infop info;
    const uint8_t *data;
    // pos never passes size, which lets png_read subtract them without wrapping.
    size_t size, pos;
    char message[256];
    int orientation;
};

[[noreturn]] void png_fail(png_structp png, png_const_charp msg)
{
    auto *r = static_cast<PngReader *>(png_get_error_ptr(png));
    // A message longer than the buffer is cut, and the copy is needed because run_png reads it
    // after the jump.
    std::snprintf(r->message, sizeof r->message, "%s", msg);
    png_longjmp(png, 1);
}

// Given to libpng so that its warnings are dropped instead of printed to stderr.
void png_warn(png_structp, png_const_charp) {}

void png_read(png_structp png, png_bytep dst, size_t n)
{
    auto *r = static_cast<PngReader *>(png_get_io_ptr(png));
    if (n > r->size - r->pos) png_error(png, "the file ends early");
    std::memcpy(dst, r->data + r->pos, n);
    r->pos += n;
}

// Decodes into 8-bit RGBA (`rgba`, through `rows`).
bool run_png(PngReader &r, std::vector<uint8_t> &rgba, std::vector<png_bytep> &rows, PhotoPixels *out,
             std::string *reason)
{
    // rgba and rows belong to decode_png, outside the frames a jump skips, so their memory is
    // released normally after an error.
    if (setjmp(png_jmpbuf(r.png))) {
        *reason = std::string("truncated or corrupt PNG: ") + r.message;
        return false;
    }
    png_set_read_fn(r.png, &r, png_read);
    // Limits each side only; the limit on the total is kept by decode_png's header check.
    png_set_user_limits(r.png, kPhotoMaxSide, kPhotoMaxSide);
    png_set_chunk_malloc_max(r.png, 8 << 20);
    png_read_info(r.png, r.info);
    const png_uint_32 w = png_get_image_width(r.png, r.info), h = png_get_image_height(r.png, r.info);

    const int type = png_get_color_type(r.png, r.info);
    // These transformations bring every colour type to four 8-bit channels. The filler is added
    // only when there is neither an alpha channel nor a tRNS chunk, because expansion already
    // makes alpha from tRNS.
    png_set_expand(r.png); // palette to RGB, grey to 8 bits, tRNS to alpha
    png_set_scale_16(r.png);
    png_set_gray_to_rgb(r.png);
    if (!(type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(r.png, r.info, PNG_INFO_tRNS))
        png_set_filler(r.png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(r.png);
    // Must follow the transformations, so that the row size checked next is that of the converted
    // rows. A longer row would be written past its place in rgba.
    png_read_update_info(r.png, r.info);
    if (png_get_rowbytes(r.png, r.info) != size_t(w) * 4) png_error(r.png, "unexpected pixel layout");

    rgba.resize(size_t(w) * h * 4);
    rows.resize(h);
    for (size_t y = 0; y < h; y++) rows[y] = &rgba[y * w * 4];
    png_read_image(r.png, rows.data());
    // Reads the chunks behind the pixels too. An eXIf chunk may stand there, so the orientation is
    // fetched only afterwards.
    png_read_end(r.png, r.info);

    png_uint_32 exif_size = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(r.png, r.info, &exif_size, &exif)) r.orientation = exif_orientation(exif, exif_size);
    out->width = int(w);
    out->height = int(h);
    return true;
}

bool decode_png(const uint8_t *data, size_t size, PhotoPixels *out, std::string *reason, int *orientation)
{
    // The offsets below follow from the layout: 8 signature bytes, a 4-byte length (at 8), the
    // type (at 12), 13 bytes of data with width at 16 and height at 20, and the CRC at 29, 33
    // bytes in all. The CRC covers type and data, hence 17 bytes from 12.
    auto be32 = [&](size_t at) {
        return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 | data[at + 3];
    };
    // The header is the first chunk (libpng insists): when it is intact, its
    // size is checked before libpng reads on (libpng would read every chunk
    // up to the pixel data before telling the size).
    if (size >= 33 && be32(8) == 13 && starts_with(data, size, 12, "IHDR") && be32(29) == crc32(0, data + 12, 17) &&
        !size_ok(be32(16), be32(20), reason))
        return false;
    // Every chunk must lie inside the file: libpng allocates some chunks
    // (eXIf) at their stated length before reading them.
    for (size_t at = 8;; at += 12 + be32(at)) {
        // The first test ensures that the length can be read. An IHDR of 13 bytes moves `at` from
        // 8 to 33. A file without IEND runs out of bytes and is refused here.
        if (size - at < 12 || be32(at) > size - at - 12)
            return refuse(reason, "truncated or corrupt PNG: it ends inside a chunk");
        if (starts_with(data, size, at + 4, "IEND")) break;
    }

    PngReader r;
    std::memset(&r, 0, sizeof r);
    r.data = data;
    r.size = size;
    r.orientation = 1;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, png_fail, png_warn);
    if (r.png) r.info = png_create_info_struct(r.png);
    // Covers both failures: the struct was zeroed, so info is also null when png could not be
    // created.
    if (!r.info) {
        png_destroy_read_struct(&r.png, nullptr, nullptr);
        return refuse(reason, "out of memory for a PNG decoder");
    }
    std::vector<uint8_t> rgba;
    std::vector<png_bytep> rows;
    const bool ok = run_png(r, rgba, rows, out, reason);
    // Runs on success and failure alike; the pixels are in rgba and the orientation in r, so
    // nothing needed later goes with it.
    png_destroy_read_struct(&r.png, &r.info, nullptr);
    if (!ok) return false;

    // Transparency over white.
    out->rgb.resize(rgba.size() / 4 * 3);
    // Rounded blend with white: alpha 0 gives 255, alpha 255 keeps the colour, and a sample of 100
    // at alpha 128 gives (12800 + 32385 + 127) / 255 = 177.
    for (size_t i = 0; i < rgba.size() / 4; i++) {
        const unsigned a = rgba[i * 4 + 3];
        for (int c = 0; c < 3; c++) out->rgb[i * 3 + c] = uint8_t((rgba[i * 4 + c] * a + 255 * (255 - a) + 127) / 255);
    }
    *orientation = r.orientation;
    return true;
}

// ---- PNM (binary grey P5 and colour P6) ------------------------------------------------

bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Expects at least three bytes with P5 or P6 in front, as decode_photo has checked.
bool decode_pnm(const uint8_t *d, size_t n, PhotoPixels *out, std::string *reason)
{
    const size_t channels = d[1] == '6' ? 3 : 1;
    size_t pos = 2;
    uint64_t v[3]; // width, height, largest sample value
    for (uint64_t &x : v) {
        // Skips any mix of white space and # comments before a number. A comment stops at its
        // newline, which the next turn takes as white space.
        while (pos < n && (is_space(d[pos]) || d[pos] == '#')) {
            if (d[pos] == '#')
                while (pos < n && d[pos] != '\n') pos++;
            else
                pos++;
        }
        if (pos >= n) return refuse(reason, "truncated PNM");
        if (d[pos] < '0' || d[pos] > '9') return refuse(reason, "corrupt PNM header");
        x = 0;
        // Refusing above 32 bits at each digit keeps x * 10 from overflowing 64 bits, however many
        // digits there are.
        for (; pos < n && d[pos] >= '0' && d[pos] <= '9'; pos++)
            if ((x = x * 10 + (d[pos] - '0')) > 0xFFFFFFFFu) return refuse(reason, "corrupt PNM header");
    }
    if (pos >= n || !is_space(d[pos])) return refuse(reason, "truncated PNM");
    // Exactly one white space byte separates header and samples. Skipping more would eat samples
    // that happen to have the value of a space or newline.
    pos++;
    if (v[2] < 1 || v[2] > 65535)
        return refuse(reason, "corrupt PNM header: sample values up to " + std::to_string(v[2]));
    if (!size_ok(v[0], v[1], reason)) return false;

    const size_t w = v[0], h = v[1], bytes = v[2] > 255 ? 2 : 1, max = v[2];
    // Checked before the buffer is allocated and before any sample is read; size_ok has already
    // bounded the product.
    if (n - pos < w * h * channels * bytes) return refuse(reason, "truncated PNM");
    out->width = int(w);
    out->height = int(h);
    out->rgb.resize(w * h * 3);
    const uint8_t *s = d + pos;
    for (size_t i = 0; i < w * h; i++)
        for (size_t c = 0; c < 3; c++) {
            const uint8_t *p = s + (i * channels + (channels == 3 ? c : 0)) * bytes;
            // Two-byte samples are stored high byte first. A sample above the declared maximum is
            // clamped, as it would otherwise scale past 255 and wrap in the cast.
            const size_t value = std::min<size_t>(bytes == 2 ? size_t(p[0]) << 8 | p[1] : p[0], max);
            // Scales with rounding: 512 of 1023 gives (130560 + 511) / 1023 = 128.
            out->rgb[i * 3 + c] = uint8_t((value * 255 + max / 2) / max);
        }
    return true;
}

} // namespace

bool decode_photo(const uint8_t *data, size_t size, PhotoPixels *out, std::string *why, PhotoCover cover)
{
    *out = PhotoPixels{};
    if (size == 0) return refuse(why, "empty file");
    std::string reason;
    int orientation = 1;
    bool ok = false;
    if (starts_with(data, size, 0, "\xFF\xD8\xFF"))
        ok = decode_jpeg(data, size, out, cover, &reason, &orientation);
    else if (starts_with(data, size, 0, "\x89PNG\r\n\x1A\n"))
        ok = decode_png(data, size, out, &reason, &orientation);
    else if (size > 2 && data[0] == 'P' && (data[1] == '5' || data[1] == '6') && is_space(data[2]))
        ok = decode_pnm(data, size, out, &reason);
    else if (const char *name = unsupported_format(data, size))
        reason = std::string("unsupported format: ") + name;
    else
        reason = "not a photo";
    // A decoder may fail after it has sized or partly filled the image, so it is emptied again
    // here.
    if (!ok) {
        *out = PhotoPixels{};
        return refuse(why, reason);
    }
    orient(out, orientation);
    return true;
}

bool read_photo(const std::string &path, PhotoPixels *out, std::string *why, PhotoCover cover)
{
    *out = PhotoPixels{};
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return refuse(why, errno == ENOENT ? "no such file" : std::string("cannot open: ") + std::strerror(errno));
    struct stat st;
    // On Linux fopen opens a folder for reading and only the read fails, so this test gives the
    // clearer reason.
    if (fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode)) return refuse(why, "a folder, not a photo");
    std::vector<uint8_t> data;
    size_t got = 0;
    // Grows by 64 KiB until a read comes up short: 100000 bytes take one full read and one of
    // 34464. It also ends once the limit is passed, so an endless source is not read forever.
    do {
        data.resize(got + (size_t(1) << 16));
        got += std::fread(data.data() + got, 1, data.size() - got, f.get());
    } while (got == data.size() && got <= kPhotoMaxFileBytes);
    // A short read means either end of file or an error, and only ferror tells them apart.
    if (std::ferror(f.get())) return refuse(why, std::string("cannot read: ") + std::strerror(errno));
    if (got > kPhotoMaxFileBytes)
        return refuse(why, "file too large for a photo (over " + std::to_string(kPhotoMaxFileBytes >> 20) + " MB)");
    // Cuts the unused tail, which the decoders would otherwise take for file content.
    data.resize(got);
    return decode_photo(data.data(), data.size(), out, why, cover);
}

} // namespace sim
