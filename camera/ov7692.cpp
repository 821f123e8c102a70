// OV7692 image sensor driver: the sensor's SCCB address, register numbers and
// the values that give a picture, offered as the operations of a camera_t.
// Every register access is one SCCB transaction; nothing is cached.
#include <stdio.h>
#include <string.h>

#include "camera/camera.h"
#include "camera/ov7692_regs.h"
#include "camera/sccb.h"
#include "periph/delay.h"
#include "periph/zeb_errors.h"

// The soft reset is polled every 10 ms; a sensor that has not cleared its
// reset bit after this many polls (about a second) is given up on.
#define RESET_POLL_LIMIT 100

// 7-bit bus address used by cambus_writeb and cambus_readb. It stays 0 until init runs, so init
// has to come before any operation that touches a register.
static int g_slv_addr;
// Format last passed to set_pixformat. The initial value matches the COLOR_RGB565 that
// default_regs writes to REG12.
static pixformat_t g_pixelformat = PIXFORMAT_RGB565;

// Register and value pairs in sending order. Order matters because REG12, 0x16 and 0x69 appear
// twice and the later value is the one that stays. The result is a 64 x 64 output (0x0040 each
// way) from a 640 x 480 input window (0x0280, 0x01E0).
static const uint8_t default_regs[][2] = {
    {REG12, REG12_RESET}, {0x69, 0x52},          {0x1E, 0xB3},        {0x48, 0x42},          {0xFF, 0x01},
    {0xB5, 0x30},         {0xFF, 0x00},          {0x16, 0x03},        {REG0C, 0xD6},         {REG82, 0x03},
    {CLKRC, 0x00},        {REG12, COLOR_RGB565}, {0xC3, 0x80},        {REG81, 0x3F},         {0x16, 0x07},
    {0x31, 0x82},         {0x37, 0x00},          {0x3E, 0x20},        {0x5E, 0x10},          {0x64, 0x11},
    {0x69, 0x02},         {XSC_MAN_HIGH, 0x01},  {XSC_MAN_LOW, 0x80}, {YSC_MAN_HIGH, 0x01},  {YSC_MAN_LOW, 0x80},
    {0xC8, 0x02},         {0xC9, 0x80},          {0xCA, 0x01},        {IVERTICAL_LOW, 0xE0}, {OH_HIGH, 0x00},
    {OH_LOW, 0x40},       {OV_HIGH, 0x00},       {OV_LOW, 0x40},      {0x13, 0xEF},          {REG14, 0x30},
    {0x70, 0x10},         {0x71, 0x00},          {0x72, 0x0A},        {0x73, 0x02},          {0x74, 0x28},
    {0x75, 0x98},         {0x76, 0x00},          {0x77, 0x64},        {0x78, 0x01},          {0x79, 0xC2},
    {REG0E, 0x00},        {0xEE, 0xEE},
};
// The loop in reset has no length check and stops only at a register number of 0xEE, so new pairs
// go before that last entry and this size grows by 2 for each.
static_assert(sizeof(default_regs) == 94, "47 pairs, the last one ends the table");

static int cambus_writeb(uint8_t reg, uint8_t val) { return sccb_write_byt((uint8_t)g_slv_addr, reg, val); }
static int cambus_readb(uint8_t reg, uint8_t *val) { return sccb_read_byt((uint8_t)g_slv_addr, reg, val); }

// Read a register, change some bits and write it back. When the read fails
// nothing is written: the byte to modify was never read, and writing a guess
// would change bits the caller did not ask for.
static int modify_reg(uint8_t reg, uint8_t mask, int set)
{
    uint8_t val = 0;
    int ret = cambus_readb(reg, &val);
    if (ret != 0) return ret;
    // With REG0C at its table value 0xD6, clearing mask 0x40 gives 0x96: the other flip bit, 0x80,
    // is untouched.
    val = set ? (uint8_t)(val | mask) : (uint8_t)(val & ~mask);
    return ret | cambus_writeb(reg, val);
}

static int init(void)
{
    // sccb.cpp shifts this left by one and puts the direction in bit 0, so 0x78 goes out for a
    // write and 0x79 for a read.
    g_slv_addr = 0x3C;
    return 0;
}

static int get_slave_address(void) { return g_slv_addr; }

// Both halves are read even if the first fails. A byte that could not be read stays 0 in *id, so
// the id only means something when the result is 0.
static int get_product_id(int *id)
{
    uint8_t hi = 0, lo = 0;
    int ret = cambus_readb(PIDH, &hi);
    ret |= cambus_readb(PIDL, &lo);
    *id = (int)hi << 8 | lo;
    return ret;
}

static int get_manufacture_id(int *id)
{
    uint8_t hi = 0, lo = 0;
    int ret = cambus_readb(MIDH, &hi);
    ret |= cambus_readb(MIDL, &lo);
    *id = (int)hi << 8 | lo;
    return ret;
}

static int dump_registers(void)
{
    char buf[64];
    char *p = buf;
    int ret = 0;
    memset(buf, 0, sizeof buf);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int i = 0; i < 256; i++) {
        uint8_t byt = 0;
        ret = cambus_readb((uint8_t)i, &byt);
        if (ret == 0) {
            snprintf(p, 4, " %02X", byt);
        } else {
            // Three characters, as in the branch above, so a failed read keeps the columns
            // aligned. Sixteen cells take 48 of the 64 bytes, leaving room for the terminator.
            memcpy(p, "!! ", 3);
        }
        p += 3;
        if ((i & 0x0F) == 0x0F) {
            *p = '\0';
            // i is the last register of the row here, so i - 15 is its first: at i = 31 the label
            // is 0010.
            printf("%04X:%s\n", i - 15, buf);
            p = buf;
        }
    }
    return ret;
}

static int reset(void)
{
    int ret = cambus_writeb(REG12, REG12_RESET);

    // Starts non-zero because a read that is not acknowledged leaves the byte as it was; the loop
    // then polls again instead of taking the failure for a finished reset.
    uint8_t byt = 0xFF;
    int polls = 0;
    do {
        if (polls++ == RESET_POLL_LIMIT) return E_TIME_OUT; // the defaults would be lost on it
        ret |= cambus_readb(REG12, &byt);
        // The delay also follows the successful poll, so the sensor gets another 10 ms before the
        // first table write.
        ZEB_Delay(10000);
    } while (byt != 0x00);

    // A failed write does not stop the table; its status is merged into ret and the remaining
    // pairs are still sent.
    for (unsigned i = 0; default_regs[i][0] != 0xEE; i++) ret |= cambus_writeb(default_regs[i][0], default_regs[i][1]);
    return ret;
}

// Changes only the sleep bit of REG0E: from the table value 0x00, enabling gives 0x08. If the read
// fails, nothing is written.
static int sleep(int enable)
{
    uint8_t val = 0;
    int ret = cambus_readb(REG0E, &val);
    if (ret != 0) return ret;
    val = enable ? (uint8_t)(val | SLEEP_MODE_ENABLE) : (uint8_t)(val & ~SLEEP_MODE_ENABLE);
    return cambus_writeb(REG0E, val);
}

// A failed read leaves 0xFF in *reg_data, which is also a possible register value, so callers must
// go by the result.
static int read_reg(uint8_t reg_addr, uint8_t *reg_data)
{
    *reg_data = 0xFF;
    return cambus_readb(reg_addr, reg_data) != 0 ? -1 : 0;
}

static int write_reg(uint8_t reg_addr, uint8_t reg_data) { return cambus_writeb(reg_addr, reg_data); }

// REG12 is overwritten whole. Grayscale shares the YUV422 setting and RGB888 the RGB565 one, so
// the register cannot tell these apart; g_pixelformat can.
static int set_pixformat(pixformat_t pixformat)
{
    g_pixelformat = pixformat;
    switch (pixformat) {
    case PIXFORMAT_GRAYSCALE:
    case PIXFORMAT_YUV422: return cambus_writeb(REG12, COLOR_YUV422);
    case PIXFORMAT_RGB444: return cambus_writeb(REG12, COLOR_RGB444);
    case PIXFORMAT_RGB565:
    case PIXFORMAT_RGB888: return cambus_writeb(REG12, COLOR_RGB565);
    case PIXFORMAT_BAYER: return cambus_writeb(REG12, COLOR_BAYER);
    default: return -1;
    }
}

static int get_pixformat(pixformat_t *pixformat)
{
    *pixformat = g_pixelformat;
    return 0;
}

static int set_framesize(int width, int height)
{
    // Input window: 480 x 480 for a square or very small output, else 640 x 480.
    static const uint8_t square[4] = {0x01, 0xE0, 0x01, 0xE0};
    static const uint8_t wide[4] = {0x02, 0x80, 0x01, 0xE0};
    // Chosen before height is adjusted below. A 64 x 64 request must still count as square here;
    // afterwards it would be 64 x 65 and get the wide window.
    const uint8_t *factor = (width == height || width <= 41 || height <= 41) ? square : wide;

    if (width <= 68 || height <= 68) height++;

    int ret = cambus_writeb(OH_HIGH, (uint8_t)(width >> 8));
    ret |= cambus_writeb(OH_LOW, (uint8_t)(width & 0xFF));
    ret |= cambus_writeb(OV_HIGH, (uint8_t)(height >> 8));
    ret |= cambus_writeb(OV_LOW, (uint8_t)(height & 0xFF));
    // Fills 0xC8 to 0xCB, high byte before low byte, width before height.
    for (int i = 0; i < 4; i++) ret |= cambus_writeb((uint8_t)(0xC8 + i), factor[i]);
    return ret;
}

static int set_windowing(int width, int height, int hsize, int vsize)
{
    // -1 has every bit set, so merging later statuses into it cannot change it.
    int ret = (width < hsize || height < vsize) ? -1 : 0;
    ret |= cambus_writeb(0x11, 0x00);
    ret |= cambus_writeb(0x51, 0x7F);
    ret |= cambus_writeb(0x50, 0x99);
    ret |= cambus_writeb(0x21, 0x23);
    ret |= cambus_writeb(0x20, 0x00);
    // These eight writes cover the same registers as set_framesize, 0xC8 to 0xCB for the input
    // window and 0xCC to 0xCF for the output size, so the later of the two calls decides.
    ret |= cambus_writeb(0xC8, (uint8_t)(width >> 8));
    ret |= cambus_writeb(0xC9, (uint8_t)(width & 0xFF));
    ret |= cambus_writeb(0xCA, (uint8_t)(height >> 8));
    ret |= cambus_writeb(0xCB, (uint8_t)(height & 0xFF));
    ret |= cambus_writeb(0xCC, (uint8_t)(hsize >> 8));
    ret |= cambus_writeb(0xCD, (uint8_t)(hsize & 0xFF));
    ret |= cambus_writeb(0xCE, (uint8_t)(vsize >> 8));
    ret |= cambus_writeb(0xCF, (uint8_t)(vsize & 0xFF));
    ret |= cambus_writeb(0x09, 0x10);
    ret |= cambus_writeb(HSTART, 0x55);
    ret |= cambus_writeb(VSTART, 0xC2);
    return ret;
}

static int set_brightness(int level)
{
    static const uint8_t regs[5][3] = {
        {0x70, 0x60, 0xA2}, {0x78, 0x70, 0xA2}, {0x86, 0x76, 0xB3}, {0xA0, 0x98, 0xC4}, {0xA8, 0xA0, 0xC4},
    };
    if (level < -2 || level > 2) return -1;
    // Levels -2 to 2 become rows 0 to 4; level 0 picks {0x86, 0x76, 0xB3}. The range check above
    // keeps the index inside the table.
    const uint8_t *v = regs[level + 2];
    // Only the last write's status is reported.
    cambus_writeb(0x24, v[0]);
    cambus_writeb(0x25, v[1]);
    return cambus_writeb(0x26, v[2]);
}

static int set_contrast(int level)
{
    static const uint8_t regs[5][4] = {
        {0x20, 0x18, 0x48, 0x04}, {0x20, 0x1C, 0x20, 0x04}, {0x20, 0x20, 0x00, 0x04},
        {0x20, 0x24, 0x00, 0x04}, {0x20, 0x28, 0x00, 0x04},
    };
    if (level < -2 || level > 2) return -1;
    const uint8_t *v = regs[level + 2];
    // Only the last write's status is reported.
    cambus_writeb(0xD5, v[0]);
    cambus_writeb(0xD4, v[1]);
    cambus_writeb(0xD3, v[2]);
    // set_negateimage writes REGD2 too, with 0x00, so its value depends on which of the two ran
    // last.
    return cambus_writeb(REGD2, v[3]);
}

static int set_saturation(int level)
{
    (void)level;
    return 0;
}

static int set_gainceiling(gainceiling_t gainceiling)
{
    uint8_t val = 0;
    int ret = cambus_readb(REG14, &val);
    if (ret != 0) return ret;
    if (gainceiling > GAINCEILING_128X) return -1;
    // The ceiling occupies bits 6 to 4, and 0x8F keeps the rest. A ceiling value of 2 turns the
    // table's 0x30 into 0x20.
    val = (uint8_t)((val & 0x8F) | ((unsigned)gainceiling << 4));
    return ret | cambus_writeb(REG14, val);
}

// From the table value 0x03, enabling gives 0x0F and disabling returns to 0x03.
static int set_colorbar(int enable) { return modify_reg(REG82, 0x0C, enable); }
static int set_hmirror(int enable) { return modify_reg(REG0C, HORIZONTAL_FLIP, enable); }
static int set_vflip(int enable) { return modify_reg(REG0C, VERTICAL_FLIP, enable); }

static int set_negateimage(int enable)
{
    int ret = cambus_writeb(REG81, 0x3F);
    // The only write that depends on enable: bit 7 switches the negative, while the other four
    // values are the same either way.
    ret |= cambus_writeb(REG28, enable ? 0x82 : 0x02);
    ret |= cambus_writeb(REGD2, 0x00);
    ret |= cambus_writeb(REGDA, 0x80);
    ret |= cambus_writeb(REGDB, 0x80);
    return ret;
}

// Builds a 20-bit value, of which REG_LUM2 supplies only its low four bits: bytes 0xF3, 0x45, 0x67
// give 0x34567. A byte that fails to read counts as 0 and makes the result non-zero.
static int get_luminance(int *lum)
{
    uint8_t l0 = 0, l1 = 0, l2 = 0;
    int ret = cambus_readb(REG_LUM0, &l0);
    ret |= cambus_readb(REG_LUM1, &l1);
    ret |= cambus_readb(REG_LUM2, &l2);
    *lum = (int)l0 | ((int)l1 << 8) | ((int)(l2 & 0x0F) << 16);
    return ret;
}

// Only fills in the function pointers and does not touch the bus. Before the first register access
// the caller still needs sccb_init for the two lines and camera->init for the address.
int sensor_register(camera_t *camera)
{
    camera->init = init;
    camera->get_slave_address = get_slave_address;
    camera->get_product_id = get_product_id;
    camera->get_manufacture_id = get_manufacture_id;
    camera->dump_registers = dump_registers;
    camera->reset = reset;
    camera->sleep = sleep;
    camera->read_reg = read_reg;
    camera->write_reg = write_reg;
    camera->set_pixformat = set_pixformat;
    camera->get_pixformat = get_pixformat;
    camera->set_framesize = set_framesize;
    camera->set_windowing = set_windowing;
    camera->set_contrast = set_contrast;
    camera->set_brightness = set_brightness;
    camera->set_saturation = set_saturation;
    camera->set_gainceiling = set_gainceiling;
    camera->set_colorbar = set_colorbar;
    camera->set_hmirror = set_hmirror;
    camera->set_vflip = set_vflip;
    camera->set_negateimage = set_negateimage;
    camera->get_luminance = get_luminance;
    return 0;
}
