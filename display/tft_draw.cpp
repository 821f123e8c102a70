// Drawing: stored pictures (raw or RLE8), text in a stored bitmap font, and
// RGB565 lines the application made (the camera preview). Everything is
// clipped at the right and bottom edges; pictures and glyphs are read from
// flash in place and streamed through the colour table.
#include "display/tft_internal.h"

int ZEB_TFT_SetPalette(int img_id)
{
    if ((unsigned int)img_id >= images_header.nb_bitmap) return E_BAD_PARAM;
    bitmap_info_t info;
    unsigned char *pixel;
    if (get_bitmap_info(img_id, &info, &pixel) != E_NO_ERROR) return E_BAD_PARAM;
    setPalette(info.id_palette);
    return E_NO_ERROR;
}

void ZEB_TFT_ShowImage(int x0, int y0, int id)
{
    if ((unsigned int)id >= images_header.nb_bitmap) return;
    bitmap_info_t info;
    unsigned char *pixel;
    if (get_bitmap_info(id, &info, &pixel) != E_NO_ERROR) return;

    // 64-bit sizes: a stored width or height does not wrap around.
    int64_t w = info.w, h = info.h;
    if (x0 + w > DISPLAY_WIDTH) w = DISPLAY_WIDTH - x0;
    if (y0 + h > DISPLAY_HEIGHT) h = DISPLAY_HEIGHT - y0;

    displaySub(x0, y0, (int)w, (int)h);
    setPalette(info.id_palette);

    if (info.rle == 1) {
        RLE_decode(pixel, info.data_size, (int)h, (int)w);
        return;
    }
    // Rows are stored bottom-up: the last row of the cut height goes first,
    // so a cut keeps the picture's bottom rows.
    const uint64_t stride = BITMAP_STRIDE(info.w);
    for (int64_t r = h - 1; r >= 0; r--) print_line(pixel + r * stride, (int)w);
}

// The wire form of one RGB565 pixel (high byte first), as in the colour table.
static inline uint32_t rgb565_entry(const unsigned char *px) { return (0x100u | px[0]) | ((0x100u | px[1]) << 16); }

// The line's pixels go out last first: the buffer holds the camera's row
// mirrored.
void print_line_rgb565(const unsigned char *line, int nb_of_pixel)
{
    int n = nb_of_pixel;
    for (; n >= 4; n -= 4) {
        g_fifo[0] = rgb565_entry(line + 2 * (n - 1));
        g_fifo[1] = rgb565_entry(line + 2 * (n - 2));
        g_fifo[2] = rgb565_entry(line + 2 * (n - 3));
        g_fifo[3] = rgb565_entry(line + 2 * (n - 4));
        spi_transmit(g_fifo, 8);
    }
    while (n > 0) {
        n--;
        g_fifo[0] = rgb565_entry(line + 2 * n);
        spi_transmit(g_fifo, 2);
    }
}

void ZEB_TFT_ShowImageCameraRGB565(int x0, int y0, uint8_t *image, int width, int height)
{
    int w = width, h = height;
    if (x0 + w > DISPLAY_WIDTH) w = DISPLAY_WIDTH - x0;
    if (y0 + h > DISPLAY_HEIGHT) h = DISPLAY_HEIGHT - y0;
    displaySub(x0, y0, w, h);
    for (int k = 0; k < h; k++) print_line_rgb565(image + (size_t)k * (size_t)width * 2, w);
}

// Columns sub_x .. sub_x + sub_w - 1 of a raw bitmap. Interrupts stay masked
// for the whole glyph, window set-up included.
void writeSubBitmap(int x0, int y0, int img_w, int img_h, const unsigned char *img_data, int sub_x, int sub_w)
{
    zeb_irq_disable();
    const uint64_t stride = BITMAP_STRIDE((uint32_t)img_w);
    if (x0 + sub_w > DISPLAY_WIDTH) sub_w = DISPLAY_WIDTH - x0;
    if (y0 + img_h > DISPLAY_HEIGHT) img_h = DISPLAY_HEIGHT - y0;
    displaySub(x0, y0, sub_w, img_h);

    for (int r = img_h - 1; r >= 0; r--) {
        const unsigned char *row = img_data + (uint64_t)r * stride + sub_x;
        int i = 0;
        for (; i + 4 <= sub_w; i += 4) {
            g_fifo[0] = g_palette_ram[row[i]];
            g_fifo[1] = g_palette_ram[row[i + 1]];
            g_fifo[2] = g_palette_ram[row[i + 2]];
            g_fifo[3] = g_palette_ram[row[i + 3]];
            spi_transmit(g_fifo, 8);
        }
        for (; i < sub_w; i++) write_color(g_palette_ram[row[i]]);
    }
    zeb_irq_enable();
}

// A space advances 8 pixels; every glyph is followed by one pixel of space.
void ZEB_TFT_PrintFont(int x0, int y0, int id, text_t *str, area_t *area)
{
    if ((unsigned int)id >= images_header.nb_font) return;
    font_info_t font;
    font_char_t *glyphs;
    if (get_font_info(id, &font, &glyphs) != E_NO_ERROR) return;
    bitmap_info_t strip;
    unsigned char *pixel;
    if (get_bitmap_info(font.bitmap_id, &strip, &pixel) != E_NO_ERROR) return;
    // Glyph rows are read in place, so the strip must be raw, and every row
    // offset must fit the drawing's int arithmetic.
    if (strip.rle == 1 || strip.w > 0xFFFF || strip.h > 0xFFFF) return;
    setPalette(strip.id_palette);

    int x = x0;
    for (int32_t i = 0; i < str->len; i++) {
        const unsigned char code = (unsigned char)str->data[i];
        if (code == ' ') {
            x += 8;
            continue;
        }
        for (int g = 0; g < font.nb_char; g++) {
            const font_char_t glyph = glyphs[g];
            if (glyph.hex_code != code) continue;
            // A glyph entry reaching past its strip draws the part inside.
            int sub_w = glyph.w;
            if ((uint32_t)glyph.x + glyph.w > strip.w) sub_w = glyph.x < strip.w ? (int)(strip.w - glyph.x) : 0;
            writeSubBitmap(x, y0, (int)strip.w, (int)strip.h, pixel, glyph.x, sub_w);
            x += glyph.w + 1;
            break;
        }
    }

    if (area) {
        area->x = (uint16_t)x0;
        area->y = (uint16_t)y0;
        area->w = (uint16_t)(x - x0);
        area->h = (uint16_t)strip.h;
    }
}
