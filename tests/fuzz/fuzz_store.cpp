// Fuzz target: the display's store readers, drawing and RLE8 decoder on
// arbitrary stores. The driver code is the firmware's own; the registers are
// a stand-in that completes every SPI transaction at once and checks what
// reaches the wire: after each graphics-RAM write command, no more pixels
// than the window just opened holds.
//
// Input: x0, y0, the RLE window's width and height (a byte each, scaled),
// then the store. Built and run by tests/fuzz/run.sh.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/tft_internal.h"

// ---- the register seam, standing in for the board ----------------------------------

namespace {

alignas(4096) uint8_t g_window[0x100000]; // 0x40000000 .. 0x400FFFFF
constexpr uint32_t kSpi0Fifo = 0x400BE000;

// The panel as far as the check needs it: register index, data pairing,
// window registers, pixels since the last 0x22.
struct Panel {
    uint8_t index = 0;
    int half = -1;
    uint16_t regs[256] = {};
    uint64_t pixels = 0;
    bool check = true;
    void frame(uint16_t f)
    {
        if (!(f & 0x100)) {
            index = uint8_t(f);
            half = -1;
            if (index == 0x22) pixels = 0;
            return;
        }
        if (half < 0) {
            half = f & 0xFF;
            return;
        }
        const uint16_t word = uint16_t(half << 8 | (f & 0xFF));
        half = -1;
        if (index != 0x22) {
            regs[index] = word;
            return;
        }
        const uint64_t w = ((regs[0x46] - regs[0x45]) & 0x1FF) + 1;
        const uint64_t h = (((regs[0x44] >> 8) - (regs[0x44] & 0xFF)) & 0xFF) + 1;
        if (++pixels > w * h && check) __builtin_trap(); // more pixels than the window holds
    }
} g_panel;

uint32_t chip_addr(const volatile void *reg) { return 0x40000000u + uint32_t((const uint8_t *)reg - g_window); }

} // namespace

extern "C" {
// Every flag reads as set: transactions are over as soon as they start.
uint32_t zeb_host_read32(const volatile void *) { return 0xFFFFFFFFu; }
void zeb_host_write32(const volatile void *, uint32_t) {}
uint16_t zeb_host_read16(const volatile void *) { return 0xFFFF; }
void zeb_host_write16(const volatile void *reg, uint16_t value)
{
    if (chip_addr(reg) == kSpi0Fifo) g_panel.frame(value);
}
uint8_t zeb_host_read8(const volatile void *) { return 0xFF; }
void zeb_host_write8(const volatile void *, uint8_t) {}
volatile void *zeb_host_mmio(uint32_t addr) { return g_window + (addr - 0x40000000u); }
void zeb_irq_disable(void) {}
void zeb_irq_enable(void) {}
const unsigned char _bin_start_[4] = {};
const unsigned char _bin_end_[4] = {};
}
void zeb_wait_set(zeb_reg_t *, uint32_t) {} // every flag is set

// What tft.cpp's bring-up calls; the fuzz target never runs it.
int ZEB_SPI_Init(zeb_spi_regs_t *, int, int, int, unsigned int, unsigned int, zeb_spi_pins_t) { return 0; }
int ZEB_SPI_SetDataSize(zeb_spi_regs_t *, int) { return 0; }
int ZEB_SPI_SetWidth(zeb_spi_regs_t *, zeb_spi_width_t) { return 0; }
int ZEB_SPI_SetFrequency(zeb_spi_regs_t *, unsigned int) { return 0; }
int ZEB_GPIO_Config(const zeb_gpio_cfg_t *) { return 0; }
int ZEB_GPIO_SetVSSEL(zeb_gpio_regs_t *, zeb_gpio_vssel_t, uint32_t) { return 0; }
void ZEB_GPIO_OutSet(zeb_gpio_regs_t *, uint32_t) {}
void ZEB_GPIO_OutClr(zeb_gpio_regs_t *, uint32_t) {}
int ZEB_Delay(uint32_t) { return 0; }

// ---- the target ------------------------------------------------------------------------

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4) return 0;
    g_panel = Panel{};
    // Every input starts from the same colour table: black, in wire form.
    for (uint32_t &e : g_palette_ram) e = 0x01000100;
    static zeb_tft_spi_config config = {ZEB_SPI0, {}, 25000000, 1};
    ZEB_TFT_PreInit(&config, nullptr, nullptr);

    const int x0 = data[0] * DISPLAY_WIDTH / 256, y0 = data[1] * DISPLAY_HEIGHT / 256;
    const int rle_w = data[2] * 2, rle_h = data[3] * 2; // up to 510: beyond the buffers
    // The store in a buffer of its own exact size, so any read past it is caught.
    std::vector<unsigned char> store(data + 4, data + size);
    store_attach(store.data(), unsigned(store.size()));

    const uint32_t nb_bitmap = images_header.nb_bitmap < 8 ? images_header.nb_bitmap : 8;
    for (uint32_t id = 0; id < nb_bitmap; id++) {
        ZEB_TFT_SetPalette(int(id));
        ZEB_TFT_ShowImage(x0, y0, int(id));
    }
    ZEB_TFT_ShowImage(x0, y0, -1);

    const uint32_t nb_font = images_header.nb_font < 4 ? images_header.nb_font : 4;
    static const char chars[] = "Ag 1~\x7f\x00\xff%";
    text_t text = {chars, int32_t(sizeof chars - 1)};
    for (uint32_t id = 0; id < nb_font; id++) {
        area_t area;
        ZEB_TFT_PrintFont(x0, y0, int(id), &text, &area);
    }

    for (unsigned id = 0; id < 4; id++) setPalette((unsigned char)id);

    // The decoder alone, on the whole input as a code stream: into a window
    // of the size it is given, and, unchecked, with sizes beyond its buffers.
    const int w = rle_w < DISPLAY_WIDTH ? rle_w : DISPLAY_WIDTH, h = rle_h < DISPLAY_HEIGHT ? rle_h : DISPLAY_HEIGHT;
    displaySub(0, 0, w, h);
    RLE_decode(store.data(), unsigned(store.size()), h, w);
    g_panel.check = false;
    RLE_decode(store.data(), unsigned(store.size()), rle_h, rle_w);
    return 0;
}
