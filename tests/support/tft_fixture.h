// The display on a fresh virtual board: SPI0 and the SSD2119 panel model,
// wired as board start-up wires them, and helpers that read the image and
// font store independently of the driver's readers.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "display/tft.h"
#include "display/tft_internal.h"
#include "fixture.h"
#include "periph/sys.h"

namespace tft_test {

using Frames = std::vector<uint16_t>;

inline uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The store as the tests read it: straight from the section's bytes.
struct Store {
    const uint8_t *base = _bin_start_;
    uint32_t header(int i) const { return le32(base + 4 * i); }
    uint32_t entry(int table, int i) const { return le32(base + header(table) + 1 + 4 * i); }
    const uint8_t *palette(int id) const { return base + entry(0, id); }
    const uint8_t *bitmap(int id) const { return base + entry(2, id); }
    const uint8_t *font(int id) const { return base + entry(1, id); }
    uint32_t bw(int id) const { return le32(bitmap(id)); }
    uint32_t bh(int id) const { return le32(bitmap(id) + 4); }
    int bpal(int id) const { return bitmap(id)[8]; }
    const uint8_t *pixels(int id) const { return bitmap(id) + 14; }
    static uint32_t stride(uint32_t w) { return (w * 8 + 31) / 32 * 4; }
    // Palette colour as the panel stores it: RGB565, the low bits dropped.
    uint16_t rgb565(int pal, int index) const
    {
        const uint8_t *e = palette(pal) + 4 * index;
        return uint16_t((e[2] & 0xF8) << 8 | (e[1] & 0xFC) << 3 | e[0] >> 3);
    }
    // Index at column x, row y (from the top) of a raw bitmap.
    uint8_t raw_index(int id, int x, int y) const
    {
        return pixels(id)[(bh(id) - 1 - uint32_t(y)) * stride(bw(id)) + uint32_t(x)];
    }
};

// The two data frames of an RGB565 colour.
inline Frames color_frames(uint16_t rgb565)
{
    return {uint16_t(0x100 | rgb565 >> 8), uint16_t(0x100 | (rgb565 & 0xFF))};
}

class TftTest : public BoardTest {
  protected:
    Store store;

    // The board's wiring: SPI0 at 25 MHz, slave select 1, reset on P0.19,
    // no backlight line; the core on IPO at 100 MHz as the application runs it.
    void SetUp() override
    {
        ASSERT_EQ(ZEB_SYS_Clock_Select(ZEB_SYS_CLOCK_IPO), E_NO_ERROR);
        SystemCoreClockUpdate();
        zeb_tft_spi_config config = {
            ZEB_SPI0,
            {ZEB_GPIO0, 0x8E0, ZEB_GPIO_FUNC_ALT1, ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_VDDIOH, ZEB_GPIO_DRVSTR_0},
            25000000,
            1,
        };
        zeb_gpio_cfg_t reset = {ZEB_GPIO0,        1u << 19, ZEB_GPIO_FUNC_OUT, ZEB_GPIO_PAD_NONE, ZEB_GPIO_VSSEL_VDDIOH,
                                ZEB_GPIO_DRVSTR_0};
        ASSERT_EQ(ZEB_TFT_PreInit(&config, &reset, nullptr), E_NO_ERROR);
    }
    // The driver keeps the store it was last given; put the real one back.
    void TearDown() override { store_attach(_bin_start_, unsigned(uintptr_t(_bin_end_) - uintptr_t(_bin_start_))); }

    sim::Spi &spi0() { return board.spi(0); }
    sim::Ssd2119 &panel() { return board.panel(); }
    void init() { ASSERT_EQ(ZEB_TFT_Init(), E_NO_ERROR); }
    void record() { spi0().record(true); }
    // Characters of each transaction recorded since record().
    std::vector<Frames> transactions() const
    {
        std::vector<Frames> out;
        for (const auto &t : const_cast<TftTest *>(this)->spi0().transactions()) out.push_back(t.chars);
        return out;
    }
    // All characters recorded, in order.
    Frames frames() const
    {
        Frames out;
        for (const Frames &t : transactions()) out.insert(out.end(), t.begin(), t.end());
        return out;
    }
    // The frames of register writes (index, value) and of a bare command.
    static Frames reg(uint8_t index, uint16_t value)
    {
        return {index, uint16_t(0x100 | value >> 8), uint16_t(0x100 | (value & 0xFF))};
    }
    static Frames window(int x0, int y0, int w, int h)
    {
        Frames f;
        for (const Frames &r : {reg(0x4E, uint16_t(x0 & 0x1FF)), reg(0x4F, uint16_t(y0 & 0xFF)),
                                reg(0x44, uint16_t(((y0 + h - 1) & 0xFF) << 8 | (y0 & 0xFF))),
                                reg(0x45, uint16_t(x0 & 0x1FF)), reg(0x46, uint16_t((x0 + w - 1) & 0x1FF))})
            f.insert(f.end(), r.begin(), r.end());
        f.push_back(0x22);
        return f;
    }
};

} // namespace tft_test
