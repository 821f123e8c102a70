// Readers of the image and font store: header, offset tables, bitmap and
// font records, palettes, and the RLE8 decoder that streams a compressed
// picture into an open window.
//
// The store is data in flash that a tool wrote; nothing in it is trusted to
// be consistent. Every record a reader touches is first checked to lie inside
// the storage section, and the decoder keeps to its two stack buffers and to
// the code stream's length whatever the codes say. A well-formed store reads
// exactly as its format describes; a broken one draws less, never reads or
// writes memory it does not own.
#include <string.h>

#include "display/tft_internal.h"

Header_images_t images_header;
const unsigned char *images_start_addr;
unsigned int images_size;

uint32_t concat(const unsigned char *var, int size)
{
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; i--) v = (v << 8) | var[i];
    return v;
}

void store_attach(const unsigned char *base, unsigned int size)
{
    memset(&images_header, 0, sizeof images_header);
    images_start_addr = base;
    images_size = size;
    if (size < STORE_HEADER_SIZE) return;
    images_header.offset2info_palatte = concat(base + 0, 4);
    images_header.offset2info_font = concat(base + 4, 4);
    images_header.offset2info_bitmap = concat(base + 8, 4);
    images_header.nb_palette = concat(base + 12, 4);
    images_header.nb_font = concat(base + 16, 4);
    images_header.nb_bitmap = concat(base + 20, 4);
}

// Does [offset, offset + n) lie inside the store?
static bool in_store(uint64_t offset, uint64_t n) { return offset <= images_size && n <= images_size - offset; }

// Record offset of entry `index` of the table at `table`, or false when the
// entry itself is not inside the store.
static bool table_entry(uint32_t table, uint32_t index, uint32_t *offset)
{
    const uint64_t at = (uint64_t)table + 1 + 4 * (uint64_t)index;
    if (!in_store(at, 4)) return false;
    *offset = concat(images_start_addr + at, 4);
    return true;
}

int get_bitmap_info(int bitmap_id, bitmap_info_t *bitmap_info, unsigned char **pixel)
{
    memset(bitmap_info, 0, sizeof *bitmap_info);
    *pixel = nullptr;

    uint32_t rec;
    if (!table_entry(images_header.offset2info_bitmap, (uint32_t)bitmap_id, &rec)) return E_BAD_PARAM;
    if (!in_store(rec, sizeof(bitmap_info_t))) return E_BAD_PARAM;
    const unsigned char *p = images_start_addr + rec;
    bitmap_info_t info;
    info.w = concat(p + 0, 4);
    info.h = concat(p + 4, 4);
    info.id_palette = p[8];
    info.rle = p[9];
    info.data_size = concat(p + 10, 4);

    if (!in_store((uint64_t)rec + sizeof(bitmap_info_t), info.data_size)) return E_BAD_PARAM;
    // Raw rows are read in place: all of them must be there.
    if (info.rle != 1 && BITMAP_STRIDE(info.w) * info.h > info.data_size) return E_BAD_PARAM;

    *bitmap_info = info;
    *pixel = (unsigned char *)(p + sizeof(bitmap_info_t));
    return E_NO_ERROR;
}

int get_font_info(int font_id, font_info_t *font_info, font_char_t **chr_pos)
{
    memset(font_info, 0, sizeof *font_info);
    *chr_pos = nullptr;

    uint32_t rec;
    if (!table_entry(images_header.offset2info_font, (uint32_t)font_id, &rec)) return E_BAD_PARAM;
    if (!in_store(rec, sizeof(font_info_t))) return E_BAD_PARAM;
    const unsigned char *p = images_start_addr + rec;
    const uint8_t nb_char = p[0];
    if (!in_store((uint64_t)rec + sizeof(font_info_t), (uint64_t)nb_char * sizeof(font_char_t))) return E_BAD_PARAM;

    font_info->nb_char = nb_char;
    font_info->bitmap_id = p[1];
    *chr_pos = (font_char_t *)(p + sizeof(font_info_t));
    return E_NO_ERROR;
}

// Stored colour (blue, green, red) -> its two data frames, RGB565 with the
// low bits of each component dropped.
static uint32_t palette_entry(const unsigned char *bgr)
{
    const uint32_t b = bgr[0], g = bgr[1], r = bgr[2];
    const uint32_t first = 0x100 | (r & 0xF8) | (g >> 5);
    const uint32_t second = 0x100 | ((g << 3) & 0xE0) | (b >> 3);
    return first | (second << 16);
}

// Palettes that agree in their first 16 colours count as the same palette:
// switching between pictures of one palette costs 16 conversions.
void setPalette(unsigned char id)
{
    if (id >= images_header.nb_palette) return;
    uint32_t rec;
    if (!table_entry(images_header.offset2info_palatte, id, &rec)) return;
    if (!in_store(rec, PALETTE_RECORD_SIZE)) return;
    const unsigned char *p = images_start_addr + rec;

    int first = 0;
    while (first < 16 && palette_entry(p + 4 * first) == g_palette_ram[first]) first++;
    if (first == 16) return;
    for (int i = first; i < 256; i++) g_palette_ram[i] = palette_entry(p + 4 * i);
}

// ---- RLE8 ---------------------------------------------------------------------------
//
// Codes: (n, v) n pixels of v; (0, 0) end of row; (0, 1) end of bitmap;
// (0, 2, dx, dy) delta; (0, n >= 3) n literal pixels, padded to an even
// count. Rows are stored bottom-up while the window fills top-down, so a
// first pass finds where each row starts and the second decodes them from
// the top row down.

#define RLE_MAX_ROWS DISPLAY_WIDTH

void RLE_decode(const unsigned char *in, unsigned int length, int img_h, int img_w)
{
    unsigned char line[DISPLAY_WIDTH];
    unsigned int row_start[RLE_MAX_ROWS];
    memset(line, 0, sizeof line);
    memset(row_start, 0, sizeof row_start);
    if (length == 0 || img_h <= 0 || img_w < 0) return;
    // Rows wider than the line buffer are cut to it, and no window holds
    // more rows than the table has entries.
    if (img_w > DISPLAY_WIDTH) img_w = DISPLAY_WIDTH;
    if (img_h > RLE_MAX_ROWS) img_h = RLE_MAX_ROWS;

    // First pass: row starts, bottom row first, at most img_h of them.
    int count = 1;
    for (unsigned int pos = 0; count < img_h && length - pos >= 2;) {
        const unsigned int n = in[pos], c = in[pos + 1];
        if (n != 0) {
            pos += 2;
        } else if (c == 0) {
            pos += 2;
            if (pos >= length) break; // nothing follows: no further row
            row_start[count++] = pos;
        } else if (c == 1) {
            break;
        } else if (c == 2) {
            pos += 4;
        } else {
            pos += 2 + c + (c & 1);
        }
        if (pos >= length) break;
    }

    // Second pass, top row first. A delta sends rows of its own, so the rows
    // sent are counted too: the window never receives more than img_h.
    int rows_sent = 0;
    for (int r = count - 1; r >= 0 && rows_sent < img_h; r--) {
        unsigned int pos = row_start[r];
        unsigned int x = 0; // never beyond DISPLAY_WIDTH: what lies further is not kept
        while (length - pos >= 2) {
            const unsigned int n = in[pos], c = in[pos + 1];
            if (n != 0) {
                const unsigned int end = x + n < DISPLAY_WIDTH ? x + n : DISPLAY_WIDTH;
                memset(line + x, (int)c, end - x);
                x = end;
                pos += 2;
            } else if (c == 0 || c == 1) {
                if (x < (unsigned int)img_w) memset(line + x, 0, (unsigned int)img_w - x);
                if (rows_sent < img_h) {
                    print_line(line, img_w);
                    rows_sent++;
                }
                break;
            } else if (c == 2) {
                if (length - pos < 4) break;
                const unsigned int dx = in[pos + 2], dy = in[pos + 3];
                const unsigned int end = x + dx < DISPLAY_WIDTH ? x + dx : DISPLAY_WIDTH;
                memset(line + x, 0, end - x);
                x = end;
                pos += 4;
                for (unsigned int k = 0; k < dy && rows_sent < img_h; k++) {
                    print_line(line, img_w);
                    rows_sent++;
                }
                if (rows_sent >= img_h) break; // the window is full
            } else {
                // Literal pixels: only those inside the stream, only as many
                // as the line buffer holds.
                const unsigned int avail = length - pos - 2 < c ? length - pos - 2 : c;
                const unsigned int take = x + avail < DISPLAY_WIDTH ? avail : DISPLAY_WIDTH - x;
                memcpy(line + x, in + pos + 2, take);
                x = x + c < DISPLAY_WIDTH ? x + c : DISPLAY_WIDTH;
                pos += 2 + c + (c & 1);
            }
            // A row cut off by the end of the stream is not sent.
            if (pos >= length) break;
        }
    }
}
