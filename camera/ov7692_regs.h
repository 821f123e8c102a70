// OV7692 register numbers and values the driver names.
#ifndef CAMERA_OV7692_REGS_H
#define CAMERA_OV7692_REGS_H

#define REG0C 0x0C
#define REG0E 0x0E
#define REG12 0x12
#define REG14 0x14
#define REG28 0x28
#define REG81 0x81
#define REG82 0x82
#define REGD2 0xD2
#define REGDA 0xDA
#define REGDB 0xDB
#define CLKRC 0x11 // the pixel clock's prescaler: XCLK / (value + 1)
#define PIDH 0x0A
#define PIDL 0x0B
#define MIDH 0x1C
#define MIDL 0x1D
#define HSTART 0x17
#define HSIZE 0x18
#define VSTART 0x19
#define VSIZE 0x1A
// The output size, 0xCC to 0xCF; set_windowing writes these four by number, so a search for the
// names misses it.
#define OH_HIGH 0xCC
#define OH_LOW 0xCD
#define OV_HIGH 0xCE
#define OV_LOW 0xCF
#define XSC_MAN_HIGH 0xC4
#define XSC_MAN_LOW 0xC5
#define YSC_MAN_HIGH 0xC6
#define YSC_MAN_LOW 0xC7
#define IVERTICAL_LOW 0xCB
// The numbers run against the significance: the lowest register holds the top bits.
#define REG_LUM2 0x6D
#define REG_LUM1 0x6E
#define REG_LUM0 0x6F

#define REG12_RESET 0x80
// The COLOR_ values are complete REG12 contents, whereas the flip and sleep values below are
// single bits to merge.
#define COLOR_RGB565 0x06
#define COLOR_RGB444 0x0E
#define COLOR_YUV422 0x00
#define COLOR_BAYER 0x01
#define VERTICAL_FLIP 0x80
#define HORIZONTAL_FLIP 0x40
#define SLEEP_MODE_ENABLE 0x08

#endif
