// SSD2119 TFT controller on 9-bit SPI: bring-up, fills, and the drawing of
// stored pictures, fonts and RGB565 camera lines on the 320 x 240 panel.
#ifndef ZEB_TFT_H
#define ZEB_TFT_H

#include "periph/gpio.h"
#include "periph/spi.h"
#include "periph/zeb_types.h"

#define DISPLAY_WIDTH 320
#define DISPLAY_HEIGHT 240

typedef struct {
    zeb_spi_regs_t *regs;
    zeb_gpio_cfg_t gpio;
    unsigned int freq;
    int ss_idx;
} zeb_tft_spi_config;

typedef struct {
    zeb_spi_regs_t *regs;
    zeb_gpio_cfg_t gpio;
    unsigned int freq;
    int ss_idx;
} zeb_ts_spi_config;

typedef enum : uint8_t {
    SCREEN_NORMAL = 0,
    SCREEN_FLIP = 1,
    SCREEN_ROTATE = 2,
} tft_rotation_t;

// Wiring, handed over by board start-up (the records are copied).
int ZEB_TFT_PreInit(zeb_tft_spi_config *spi_config, zeb_gpio_cfg_t *reset_ctrl, zeb_gpio_cfg_t *bl_ctrl);
int ZEB_TS_PreInit(zeb_ts_spi_config *spi_config, zeb_gpio_cfg_t *int_pin, zeb_gpio_cfg_t *busy_pin);

// Controller bring-up: store header, SPI port, reset, register table,
// palette 0, screen filled with colour 0, backlight on.
int ZEB_TFT_Init(void);
void ZEB_TFT_Backlight(int on);

// Fills with a palette index of the colour table loaded now.
void ZEB_TFT_SetBackGroundColor(unsigned int color);
void ZEB_TFT_ClearScreen(void);
void ZEB_TFT_ClearArea(area_t *area, int color);

// Drawing from the image and font store.
int ZEB_TFT_SetPalette(int img_id);
void ZEB_TFT_ShowImage(int x0, int y0, int id);
void ZEB_TFT_PrintFont(int x0, int y0, int id, text_t *str, area_t *area);
// `height` lines of `width` RGB565 pixels (high byte first), each line shown
// right to left.
void ZEB_TFT_ShowImageCameraRGB565(int x0, int y0, uint8_t *image, int width, int height);

#endif
