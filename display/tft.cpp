// SSD2119 controller and its transport. The controller sits on an SPI port
// with 9-bit characters: bit 8 tells a data byte (1) from a register index
// (0), so there is no separate data/command line. Every frame group is one
// polled transaction of the port; pixels go four at a time (eight frames)
// through g_fifo, in the wire form the colour table keeps.
#include <string.h>

#include "display/tft_internal.h"
#include "periph/delay.h"

static zeb_spi_regs_t *spi;
static int ssel;
static unsigned int tft_spi_freq;
static zeb_gpio_cfg_t g_spi_gpio;
static zeb_gpio_cfg_t reset_pin;
static zeb_gpio_cfg_t blen_pin;
static zeb_gpio_cfg_t int_gpio;
static zeb_gpio_cfg_t busy_gpio;
// The panel is addressed as 320 x 240 landscape only (tft_rotation_t's
// SCREEN_NORMAL): nothing selects another orientation, so none is kept.

uint32_t g_palette_ram[256];
unsigned int g_background_color;
uint32_t g_fifo[4];

// ---- wiring -----------------------------------------------------------------

int ZEB_TFT_PreInit(zeb_tft_spi_config *spi_config, zeb_gpio_cfg_t *reset_ctrl, zeb_gpio_cfg_t *bl_ctrl)
{
    if (!spi_config) return E_NULL_PTR;
    spi = spi_config->regs;
    ssel = spi_config->ss_idx;
    tft_spi_freq = spi_config->freq;
    g_spi_gpio = spi_config->gpio;
    if (reset_ctrl)
        reset_pin = *reset_ctrl;
    else
        reset_pin.port = nullptr;
    if (bl_ctrl)
        blen_pin = *bl_ctrl;
    else
        blen_pin.port = nullptr;
    return E_NO_ERROR;
}

// The touch controller shares the bus; only its lines are recorded.
int ZEB_TS_PreInit(zeb_ts_spi_config *spi_config, zeb_gpio_cfg_t *int_pin, zeb_gpio_cfg_t *busy_pin)
{
    if (!spi_config || !int_pin) return E_NULL_PTR;
    int_gpio = *int_pin;
    if (busy_pin)
        busy_gpio = *busy_pin;
    else
        busy_gpio.port = nullptr;
    return E_NO_ERROR;
}

// ---- transport ----------------------------------------------------------------

// One complete transaction of `count` 16-bit items. The port is reprogrammed
// for every transaction; the FIFOs are flushed so nothing of an earlier one
// is left, and the receive side stays off (the panel is write-only here).
void spi_transmit(void *datain, unsigned int count)
{
    const unsigned char *items = (const unsigned char *)datain;

    spi->ctrl0 &= ~ZEB_F_SPI_CTRL0_EN;
    spi->ctrl1 &= ~ZEB_F_SPI_CTRL1_RX_NUM_CHAR;
    spi->dma &= ~ZEB_F_SPI_DMA_RX_FIFO_EN;
    spi->ctrl1 = (spi->ctrl1 & ~ZEB_F_SPI_CTRL1_TX_NUM_CHAR) |
                 ((count << ZEB_F_SPI_CTRL1_TX_NUM_CHAR_POS) & ZEB_F_SPI_CTRL1_TX_NUM_CHAR);
    spi->dma |= ZEB_F_SPI_DMA_TX_FIFO_EN;
    spi->dma |= ZEB_F_SPI_DMA_TX_FLUSH | ZEB_F_SPI_DMA_RX_FLUSH;
    spi->ctrl0 |= ZEB_F_SPI_CTRL0_EN;
    spi->intfl = ZEB_F_SPI_INTFL_MST_DONE;

    // Chunks of at most a quarter of the FIFO; every caller sends one chunk.
    bool started = false;
    for (unsigned int sent = 0; sent < count;) {
        const unsigned int chunk = count - sent < 8 ? count - sent : 8;
        for (unsigned int i = 0; i < chunk; i++) {
            uint16_t item;
            memcpy(&item, items + 2 * (sent + i), sizeof item);
            spi->fifo16[0] = item;
        }
        sent += chunk;
        if (!started) {
            spi->ctrl0 |= ZEB_F_SPI_CTRL0_START;
            started = true;
        }
        spi->ctrl0 &= ~ZEB_F_SPI_CTRL0_SS_CTRL;
    }

    zeb_wait_set(&spi->intfl, ZEB_F_SPI_INTFL_MST_DONE);
}

void write_command(uint16_t command)
{
    uint16_t item = command & 0xFF;
    spi_transmit(&item, 1);
}

void write_data(uint16_t data)
{
    uint16_t item = (uint16_t)((data >> 8) | 0x100);
    spi_transmit(&item, 1);
    item = (uint16_t)((data & 0xFF) | 0x100);
    spi_transmit(&item, 1);
}

void write_color(unsigned int color_palette)
{
    uint16_t item = (uint16_t)(color_palette & 0xFFFF);
    spi_transmit(&item, 1);
    item = (uint16_t)(color_palette >> 16);
    spi_transmit(&item, 1);
}

static void write_reg(uint16_t reg, uint16_t value)
{
    write_command(reg);
    write_data(value);
}

// Window and graphics-RAM address, then the RAM write command: the pixels
// that follow fill the window top row first, each row left to right (entry
// mode 0x6870).
void displaySub(int x0, int y0, int width, int height)
{
    write_reg(SSD2119_X_ADDR, (uint16_t)(x0 & 0x1FF));
    write_reg(SSD2119_Y_ADDR, (uint16_t)(y0 & 0xFF));
    write_reg(SSD2119_V_RAM_POS, (uint16_t)((((y0 + height - 1) & 0xFF) << 8) | (y0 & 0xFF)));
    write_reg(SSD2119_H_RAM_START, (uint16_t)(x0 & 0x1FF));
    write_reg(SSD2119_H_RAM_END, (uint16_t)((x0 + width - 1) & 0x1FF));
    write_command(SSD2119_RAM_DATA);
}

void displayAll(void)
{
    write_reg(SSD2119_X_ADDR, 0x0000);
    write_reg(SSD2119_Y_ADDR, 0x0000);
    write_reg(SSD2119_V_RAM_POS, 0xEF00);
    write_reg(SSD2119_H_RAM_START, 0x0000);
    write_reg(SSD2119_H_RAM_END, 0x013F);
    write_command(SSD2119_RAM_DATA);
}

// ---- bring-up -------------------------------------------------------------------

static void tft_spi_init(void)
{
    zeb_spi_pins_t pins = {};
    pins.clock = true;
    pins.ss0 = ssel == 0;
    pins.ss1 = ssel == 1;
    pins.ss2 = ssel == 2;
    pins.miso = true;
    pins.mosi = true;
    pins.sdio2 = false;
    pins.sdio3 = false;
    pins.vddioh = true;

    ZEB_SPI_Init(spi, 1, 0, 2, 0, tft_spi_freq, pins);
    ZEB_GPIO_SetVSSEL(g_spi_gpio.port, g_spi_gpio.vssel, g_spi_gpio.mask);
    ZEB_SPI_SetDataSize(spi, 9);
    ZEB_SPI_SetWidth(spi, SPI_WIDTH_STANDARD);
    ZEB_SPI_SetFrequency(spi, tft_spi_freq);
    // Two slaves enabled select lines 0 and 1; only the controller's takes
    // part in transactions.
    spi->ctrl0 = (spi->ctrl0 & ~ZEB_F_SPI_CTRL0_SS_ACTIVE) |
                 (((1u << ssel) << ZEB_F_SPI_CTRL0_SS_ACTIVE_POS) & ZEB_F_SPI_CTRL0_SS_ACTIVE);
}

// Register index and value, written in this order without pauses.
static const uint16_t init_table[32][2] = {
    {SSD2119_VCOM_OTP_1, 0x0006},   {SSD2119_OSC_START, 0x0001},       {SSD2119_SLEEP_MODE_1, 0x0000},
    {SSD2119_OUTPUT_CTRL, 0x72EF},  {SSD2119_LCD_AC_CTRL, 0x0600},     {SSD2119_POWER_CTRL_1, 0x6A38},
    {SSD2119_ENTRY_MODE, 0x6870},   {SSD2119_GATE_SCAN_START, 0x0000}, {SSD2119_FRAME_CYCLE_CTRL, 0x5308},
    {SSD2119_POWER_CTRL_2, 0x0003}, {SSD2119_POWER_CTRL_3, 0x000A},    {SSD2119_POWER_CTRL_4, 0x2E00},
    {SSD2119_POWER_CTRL_5, 0x00B7}, {SSD2119_FRAME_FREQ, 0x8000},      {SSD2119_ANALOG_SET, 0x3800},
    {SSD2119_REG_27, 0x0078},       {SSD2119_FIRST_WIN_START, 0x0000}, {SSD2119_FIRST_WIN_END, 0x00EF},
    {SSD2119_X_ADDR, 0x0000},       {SSD2119_Y_ADDR, 0x0000},          {SSD2119_SLEEP_MODE_2, 0x0D99},
    {SSD2119_GAMMA_1, 0x0000},      {SSD2119_GAMMA_1 + 1, 0x0104},     {SSD2119_GAMMA_1 + 2, 0x0100},
    {SSD2119_GAMMA_1 + 3, 0x0305},  {SSD2119_GAMMA_1 + 4, 0x0505},     {SSD2119_GAMMA_1 + 5, 0x0305},
    {SSD2119_GAMMA_1 + 6, 0x0707},  {SSD2119_GAMMA_1 + 7, 0x0300},     {SSD2119_GAMMA_9, 0x1200},
    {SSD2119_GAMMA_10, 0x0800},     {SSD2119_DISPLAY_CTRL, 0x0033},
};

int ZEB_TFT_Init(void)
{
    // The section bounds are compared as numbers: two distinct symbols
    // would otherwise be assumed to differ.
    const uintptr_t start = (uintptr_t)_bin_start_, end = (uintptr_t)_bin_end_;
    store_attach(_bin_start_, (unsigned int)(end - start));

    if (reset_pin.port) ZEB_GPIO_Config(&reset_pin);
    if (blen_pin.port) ZEB_GPIO_Config(&blen_pin);

    tft_spi_init();
    ZEB_TFT_Backlight(0);

    if (reset_pin.port) {
        ZEB_GPIO_OutClr(reset_pin.port, reset_pin.mask);
        ZEB_Delay(20);
        ZEB_GPIO_OutSet(reset_pin.port, reset_pin.mask);
        ZEB_Delay(1000);
    }

    for (const auto &r : init_table) write_reg(r[0], r[1]);
    ZEB_Delay(150000);
    write_command(SSD2119_RAM_DATA);

    setPalette(0);
    ZEB_TFT_SetBackGroundColor(0);
    ZEB_TFT_Backlight(1);
    return E_NO_ERROR;
}

void ZEB_TFT_Backlight(int on)
{
    if (!blen_pin.port) return;
    if (on)
        ZEB_GPIO_OutSet(blen_pin.port, blen_pin.mask);
    else
        ZEB_GPIO_OutClr(blen_pin.port, blen_pin.mask);
}

// ---- fills ----------------------------------------------------------------------

// Colour indices are taken modulo the table's 256 entries.
void ZEB_TFT_SetBackGroundColor(unsigned int color)
{
    const uint32_t entry = g_palette_ram[color & 0xFF];
    zeb_irq_disable();
    displayAll();
    for (int row = 0; row < DISPLAY_HEIGHT; row++) {
        for (int group = 0; group < DISPLAY_WIDTH / 4; group++) {
            g_fifo[0] = g_fifo[1] = g_fifo[2] = g_fifo[3] = entry;
            spi_transmit(g_fifo, 8);
        }
    }
    zeb_irq_enable();
    g_background_color = color;
}

void ZEB_TFT_ClearScreen(void) { ZEB_TFT_SetBackGroundColor(g_background_color); }

void ZEB_TFT_ClearArea(area_t *area, int color)
{
    int w = area->w, h = area->h;
    if (area->x + w > DISPLAY_WIDTH) w = DISPLAY_WIDTH - area->x;
    if (area->y + h > DISPLAY_HEIGHT) h = DISPLAY_HEIGHT - area->y;
    displaySub(area->x, area->y, w, h);

    const uint32_t entry = g_palette_ram[color & 0xFF];
    for (int row = 0; row < h; row++) {
        for (int group = 0; group < w / 4; group++) {
            g_fifo[0] = g_fifo[1] = g_fifo[2] = g_fifo[3] = entry;
            spi_transmit(g_fifo, 8);
        }
        for (int i = 0; i < w % 4; i++) write_color(entry);
    }
}

void print_line(const unsigned char *line, int nb_of_pixel)
{
    int i = 0;
    for (; i + 4 <= nb_of_pixel; i += 4) {
        g_fifo[0] = g_palette_ram[line[i]];
        g_fifo[1] = g_palette_ram[line[i + 1]];
        g_fifo[2] = g_palette_ram[line[i + 2]];
        g_fifo[3] = g_palette_ram[line[i + 3]];
        spi_transmit(g_fifo, 8);
    }
    for (; i < nb_of_pixel; i++) write_color(g_palette_ram[line[i]]);
}
