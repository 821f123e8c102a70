// The display driver's own layers: the SPI transport and window set-up, the
// image and font store format and its readers, shared by tft.cpp,
// tft_store.cpp and tft_draw.cpp (and by the driver's tests).
#ifndef ZEB_TFT_INTERNAL_H
#define ZEB_TFT_INTERNAL_H

#include "display/tft.h"

// ---- the image and font store ------------------------------------------------
//
// One constant byte array in the .bin_storage section, first in it. All
// offsets are byte offsets from its start, all integers little-endian, and
// records are packed: readers fetch multi-byte fields byte by byte.

typedef struct {
    uint32_t offset2info_palatte; // palette table
    uint32_t offset2info_font;    // font table
    uint32_t offset2info_bitmap;  // bitmap table
    uint32_t nb_palette;
    uint32_t nb_font;
    uint32_t nb_bitmap;
} Header_images_t;

// Head of a bitmap record; data_size bytes of pixels follow it.
typedef struct __attribute__((packed)) {
    uint32_t w;
    uint32_t h;
    uint8_t id_palette;
    uint8_t rle; // 1: 8-bit run-length encoded, anything else raw
    uint32_t data_size;
} bitmap_info_t;
static_assert(sizeof(bitmap_info_t) == 14, "bitmap record head");

typedef struct __attribute__((packed)) {
    uint8_t nb_char;
    uint8_t bitmap_id;
} font_info_t;
static_assert(sizeof(font_info_t) == 2, "font record head");

// One glyph: columns x .. x + w - 1 of the font's bitmap.
typedef struct __attribute__((packed)) {
    uint16_t x;
    uint8_t w;
    uint8_t hex_code;
} font_char_t;
static_assert(sizeof(font_char_t) == 4, "glyph entry");

#define STORE_HEADER_SIZE 24
#define PALETTE_RECORD_SIZE 1024
// Rows of stored pictures are padded to whole 32-bit words.
#define BITMAP_STRIDE(w) ((((uint64_t)(w)*8 + 31) / 32) * 4)

extern Header_images_t images_header;
extern const unsigned char *images_start_addr;
// Bytes from images_start_addr to the end of the storage section: no reader
// touches anything beyond.
extern unsigned int images_size;

#ifdef __cplusplus
extern "C" {
#endif
// Bounds of the storage section (the linker's, on the chip and on the host).
extern const unsigned char _bin_start_[];
extern const unsigned char _bin_end_[];
#ifdef __cplusplus
}
#endif

// Little-endian value of `size` bytes at `var`.
uint32_t concat(const unsigned char *var, int size);
#define PALETTE_OFFSET(x) concat(images_start_addr + images_header.offset2info_palatte + 1 + 4 * (x), 4)
#define FONT_OFFSET(x) concat(images_start_addr + images_header.offset2info_font + 1 + 4 * (x), 4)
#define BITMAP_OFFSET(x) concat(images_start_addr + images_header.offset2info_bitmap + 1 + 4 * (x), 4)

// Take the store at `base` (size bytes of section from there): zero the
// header, then copy it when the section holds one.
void store_attach(const unsigned char *base, unsigned int size);
// The head of bitmap `bitmap_id` and its first pixel byte. E_BAD_PARAM, with
// a zeroed head and a null pointer, when the record or its pixels would lie
// outside the store (or raw pixels are fewer than its rows need).
int get_bitmap_info(int bitmap_id, bitmap_info_t *bitmap_info, unsigned char **pixel);
// The head of font `font_id` and its first glyph entry; E_BAD_PARAM as above.
int get_font_info(int font_id, font_info_t *font_info, font_char_t **chr_pos);
// Load palette `id` of the store into the colour table.
void setPalette(unsigned char id);
// Decode an RLE8 code stream into the open window of img_w x img_h pixels.
void RLE_decode(const unsigned char *in, unsigned int length, int img_h, int img_w);

// ---- controller and transport -----------------------------------------------

// Colour table: entry i is palette colour i as its two data frames,
// bits 15..0 the first (0x100 | RGB565 high byte), bits 31..16 the second.
extern uint32_t g_palette_ram[256];
extern unsigned int g_background_color;
// Four pixels (eight frames) staged for one transaction.
extern uint32_t g_fifo[4];

// The SSD2119 controller's registers, by index.
enum {
    SSD2119_OSC_START = 0x00,   // oscillator on
    SSD2119_OUTPUT_CTRL = 0x01, // driver output
    SSD2119_LCD_AC_CTRL = 0x02, // drive waveform
    SSD2119_POWER_CTRL_1 = 0x03,
    SSD2119_DISPLAY_CTRL = 0x07,
    SSD2119_FRAME_CYCLE_CTRL = 0x0B,
    SSD2119_POWER_CTRL_2 = 0x0C,
    SSD2119_POWER_CTRL_3 = 0x0D,
    SSD2119_POWER_CTRL_4 = 0x0E,
    SSD2119_GATE_SCAN_START = 0x0F,
    SSD2119_SLEEP_MODE_1 = 0x10,
    SSD2119_ENTRY_MODE = 0x11, // colour depth and address update order
    SSD2119_SLEEP_MODE_2 = 0x12,
    SSD2119_POWER_CTRL_5 = 0x1E,
    SSD2119_RAM_DATA = 0x22, // pixels follow
    SSD2119_FRAME_FREQ = 0x25,
    SSD2119_ANALOG_SET = 0x26,
    SSD2119_REG_27 = 0x27, // set as the bring-up table gives it
    SSD2119_VCOM_OTP_1 = 0x28,
    SSD2119_GAMMA_1 = 0x30, // gamma control 1 to 8 at 0x30 to 0x37
    SSD2119_GAMMA_9 = 0x3A,
    SSD2119_GAMMA_10 = 0x3B,
    SSD2119_V_RAM_POS = 0x44,   // window: last row << 8 | first row
    SSD2119_H_RAM_START = 0x45, // window: first column
    SSD2119_H_RAM_END = 0x46,   // window: last column
    SSD2119_FIRST_WIN_START = 0x48,
    SSD2119_FIRST_WIN_END = 0x49,
    SSD2119_X_ADDR = 0x4E, // RAM address: column
    SSD2119_Y_ADDR = 0x4F, // RAM address: row
};

void spi_transmit(void *datain, unsigned int count);
void write_command(uint16_t command);
void write_data(uint16_t data);
void write_color(unsigned int color_palette);
void displaySub(int x0, int y0, int width, int height);
void displayAll(void);
void print_line(const unsigned char *line, int nb_of_pixel);

void writeSubBitmap(int x0, int y0, int img_w, int img_h, const unsigned char *img_data, int sub_x, int sub_w);
void print_line_rgb565(const unsigned char *line, int nb_of_pixel);

#endif
