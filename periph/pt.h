// Pulse-train generator: four channels that shift out a bit pattern at a
// programmable bit rate, a number of times or for ever, or make a square wave.
#ifndef ZEB_PT_H
#define ZEB_PT_H

#include "periph/zeb_device.h"

#define ZEB_BASE_PTG ZEB_PT_GLOBAL_BASE
// The four channel register blocks sit 0x20 bytes apart; ZEB_PT_RevA_Config picks one by channel
// number.
#define ZEB_BASE_PT0 0x4003C020u
#define ZEB_BASE_PT1 0x4003C040u
#define ZEB_BASE_PT2 0x4003C060u
#define ZEB_BASE_PT3 0x4003C080u

// Registers shared by the channels. Bit n of enable belongs to channel n, so changes to it must
// leave the other bits alone.
typedef struct {
    zeb_reg_t enable;      // 0x00
    zeb_reg_t resync;      // 0x04
    zeb_reg_t stop_intfl;  // 0x08
    zeb_reg_t stop_inten;  // 0x0C
    zeb_reg_t safe_en;     // 0x10
    zeb_reg_t safe_dis;    // 0x14
    zeb_reg_t ready_intfl; // 0x18
    zeb_reg_t ready_inten; // 0x1C
} zeb_ptg_reva_regs_t;
ZEB_REG_AT(zeb_ptg_reva_regs_t, stop_intfl, 0x08);
ZEB_REG_AT(zeb_ptg_reva_regs_t, ready_intfl, 0x18);
ZEB_REG_AT(zeb_ptg_reva_regs_t, ready_inten, 0x1C);

typedef struct {
    zeb_reg_t rate_length; // 0x00
    zeb_reg_t train;       // 0x04
    zeb_reg_t loop;        // 0x08
    zeb_reg_t restart;     // 0x0C
} zeb_pt_regs_t;
ZEB_REG_AT(zeb_pt_regs_t, loop, 0x08);
ZEB_REG_AT(zeb_pt_regs_t, restart, 0x0C);

#define ZEB_PTG ZEB_REGS(zeb_ptg_reva_regs_t, ZEB_BASE_PTG)
#define ZEB_PT0 ZEB_REGS(zeb_pt_regs_t, ZEB_BASE_PT0)
#define ZEB_PT1 ZEB_REGS(zeb_pt_regs_t, ZEB_BASE_PT1)
#define ZEB_PT2 ZEB_REGS(zeb_pt_regs_t, ZEB_BASE_PT2)
#define ZEB_PT3 ZEB_REGS(zeb_pt_regs_t, ZEB_BASE_PT3)

#define ZEB_F_PTG_ENABLE_PT0 (1u << 0)
#define ZEB_F_PTG_ENABLE_PT1 (1u << 1)
#define ZEB_F_PTG_ENABLE_PT2 (1u << 2)
#define ZEB_F_PTG_ENABLE_PT3 (1u << 3)

#define ZEB_F_PT_RATE_LENGTH_RATE_CONTROL_POS 0
// The rate divisor takes the low 27 bits and the mode the top 5, which together fill the word.
#define ZEB_F_PT_RATE_LENGTH_RATE_CONTROL (0x7FFFFFFu << 0)
#define ZEB_F_PT_RATE_LENGTH_MODE_POS 27
#define ZEB_F_PT_RATE_LENGTH_MODE (0x1Fu << 27)
#define ZEB_V_PT_RATE_LENGTH_MODE_32_BIT 0u
#define ZEB_V_PT_RATE_LENGTH_MODE_SQUARE_WAVE 1u
#define ZEB_F_PT_LOOP_COUNT_POS 0
#define ZEB_F_PT_LOOP_COUNT (0xFFFFu << 0)
#define ZEB_F_PT_LOOP_DELAY_POS 16
// The delay field has 12 bits although loopDelay has 16: 4095 is the largest delay that fits, and
// 4096 would be masked to 0.
#define ZEB_F_PT_LOOP_DELAY (0xFFFu << 16)
#define ZEB_F_PT_RESTART_PT_X_SELECT (0x1Fu << 0)
#define ZEB_F_PT_RESTART_ON_PT_X_LOOP_EXIT (1u << 7)
#define ZEB_F_PT_RESTART_PT_Y_SELECT (0x1Fu << 8)
#define ZEB_F_PT_RESTART_ON_PT_Y_LOOP_EXIT (1u << 15)

// Each value is the exponent of the divisor: ZEB_PT_CLK_DIV8 is 3, for 2^3. ZEB_PT_Init writes it
// unchanged into the system clock divider field.
typedef enum : uint8_t {
    ZEB_PT_CLK_DIV1 = 0,
    ZEB_PT_CLK_DIV2 = 1,
    ZEB_PT_CLK_DIV4 = 2,
    ZEB_PT_CLK_DIV8 = 3,
    ZEB_PT_CLK_DIV16 = 4,
    ZEB_PT_CLK_DIV32 = 5,
    ZEB_PT_CLK_DIV64 = 6,
    ZEB_PT_CLK_DIV128 = 7,
} zeb_clk_scale_t;

// One channel's configuration.
typedef struct {
    unsigned int channel; // 0..3
    uint32_t bps;         // bit rate, bits per second
    uint32_t pattern;
    uint8_t ptLength; // MODE: 0 32-bit pattern, 1 square wave, n an n-bit pattern
    uint16_t loop;    // repetitions, 0 for ever
    uint16_t loopDelay;
} zeb_pt_cfg_t;

// Call this before configuring a channel: it resets the generator, clears the enable bits and
// acknowledges pending flags.
void ZEB_PT_Init(zeb_clk_scale_t clk_scale);
int ZEB_PT_Config(zeb_pt_cfg_t *cfg);
// freq is in full wave periods per second, not in bits per second.
int ZEB_PT_SqrWaveConfig(unsigned int channel, uint32_t freq);
// pts is a mask of channels, not a channel number: channel 2 is 4, and channels 0 and 1 together
// are 3.
void ZEB_PT_Start(unsigned int pts);
uint32_t ZEB_PT_IsActive(uint32_t pts);

void ZEB_PT_RevA_Init(zeb_ptg_reva_regs_t *ptg);
// ptg serves only for the enable bit here; the channel registers are reached through ZEB_PT0 to
// ZEB_PT3.
int ZEB_PT_RevA_Config(zeb_ptg_reva_regs_t *ptg, zeb_pt_cfg_t *cfg);
int ZEB_PT_RevA_SqrWaveConfig(zeb_ptg_reva_regs_t *ptg, unsigned int channel, uint32_t freq);
void ZEB_PT_RevA_Start(zeb_ptg_reva_regs_t *ptg, unsigned int pts);
uint32_t ZEB_PT_RevA_IsActive(zeb_ptg_reva_regs_t *ptg, uint32_t pts);

#endif
