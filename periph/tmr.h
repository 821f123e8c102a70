// General-purpose timers TMR0..TMR5: set-up, start/stop, time-outs and a
// stopwatch that reads the elapsed time in microseconds.
//
// Each timer has two 16-bit halves, A and B, that run apart or together as
// one 32-bit timer (cascade). The B fields sit 16 bits above the A fields.
#ifndef ZEB_TMR_H
#define ZEB_TMR_H

#include <stdbool.h>

#include "periph/zeb_device.h"

// These fields lie directly over the timer's registers, so each must keep the byte offset noted
// beside it. Adding, dropping or resizing a field shifts the ones that follow and sends later
// writes to the wrong register.
typedef struct {
    zeb_reg_t cnt;    // 0x00 count
    // Holds one 32-bit value in cascade, otherwise one 16-bit value per half. For half B,
    // ZEB_TMR_RevB_ConfigGeneric shifts the value up by 16, so a compare value of 1000 is written
    // as 65536000.
    zeb_reg_t cmp;    // 0x04 compare value
    zeb_reg_t pwm;    // 0x08
    zeb_reg_t intfl;  // 0x0C interrupt and write-done flags, write 1 to clear
    zeb_reg_t ctrl0;  // 0x10
    zeb_reg_t nolcmp; // 0x14
    zeb_reg_t ctrl1;  // 0x18
    zeb_reg_t wkfl;   // 0x1C
} zeb_tmr_revb_regs_t;
typedef zeb_tmr_revb_regs_t zeb_tmr_regs_t;
ZEB_REG_AT(zeb_tmr_regs_t, cnt, 0x00);
ZEB_REG_AT(zeb_tmr_regs_t, cmp, 0x04);
ZEB_REG_AT(zeb_tmr_regs_t, pwm, 0x08);
ZEB_REG_AT(zeb_tmr_regs_t, intfl, 0x0C);
ZEB_REG_AT(zeb_tmr_regs_t, ctrl0, 0x10);
ZEB_REG_AT(zeb_tmr_regs_t, nolcmp, 0x14);
ZEB_REG_AT(zeb_tmr_regs_t, ctrl1, 0x18);
ZEB_REG_AT(zeb_tmr_regs_t, wkfl, 0x1C);

#define ZEB_F_TMR_CTRL0_MODE_A_POS 0
#define ZEB_F_TMR_CTRL0_MODE_A (0xFu << 0)
// Holds log2 of the divider. ZEB_TMR_RevB_GetTime undoes it with a shift: a field value of 3 gives
// 1 << 3, so each count stands for 8 input ticks.
#define ZEB_F_TMR_CTRL0_CLKDIV_A_POS 4
#define ZEB_F_TMR_CTRL0_CLKDIV_A (0xFu << 4)
#define ZEB_F_TMR_CTRL0_POL_A_POS 8
#define ZEB_F_TMR_CTRL0_POL_A (1u << 8)
#define ZEB_F_TMR_CTRL0_PWMSYNC_A (1u << 9)
#define ZEB_F_TMR_CTRL0_NOLHPOL_A (1u << 10)
#define ZEB_F_TMR_CTRL0_NOLLPOL_A (1u << 11)
#define ZEB_F_TMR_CTRL0_PWMCKBD_A (1u << 12)
#define ZEB_F_TMR_CTRL0_RST_A (1u << 13)
// Set while a half is being configured, and must be followed by a wait for CLKRDY in ctrl1.
// ZEB_TMR_RevB_Start also reads it to decide which halves to start, so a half that was never
// configured stays off.
#define ZEB_F_TMR_CTRL0_CLKEN_A (1u << 14)
// Starts the half. ZEB_TMR_RevB_Stop clears this bit but leaves CLKEN_A in ctrl0 set, so a later
// start needs no new set-up.
#define ZEB_F_TMR_CTRL0_EN_A (1u << 15)
#define ZEB_F_TMR_CTRL0_MODE_B_POS 16
#define ZEB_F_TMR_CTRL0_MODE_B (0xFu << 16)
#define ZEB_F_TMR_CTRL0_CLKDIV_B_POS 20
#define ZEB_F_TMR_CTRL0_CLKDIV_B (0xFu << 20)
#define ZEB_F_TMR_CTRL0_POL_B (1u << 24)
#define ZEB_F_TMR_CTRL0_PWMSYNC_B (1u << 25)
#define ZEB_F_TMR_CTRL0_NOLHPOL_B (1u << 26)
#define ZEB_F_TMR_CTRL0_NOLLPOL_B (1u << 27)
#define ZEB_F_TMR_CTRL0_PWMCKBD_B (1u << 28)
#define ZEB_F_TMR_CTRL0_RST_B (1u << 29)
#define ZEB_F_TMR_CTRL0_CLKEN_B (1u << 30)
#define ZEB_F_TMR_CTRL0_EN_B (1u << 31)

// The field is two bits wide. ZEB_TMR_RevB_Init copies one selector code to both halves, then
// masks it to the halves in use so that the other half keeps its clock.
#define ZEB_F_TMR_CTRL1_CLKSEL_A_POS 0
#define ZEB_F_TMR_CTRL1_CLKSEL_A (3u << 0)
// Not the same bit as CLKEN_A in ctrl0: that one is written to request the clock, while this one
// is polled after EN_A is set.
#define ZEB_F_TMR_CTRL1_CLKEN_A (1u << 2) // reads 1 while half A runs
#define ZEB_F_TMR_CTRL1_CLKRDY_A (1u << 3)
#define ZEB_F_TMR_CTRL1_EVENT_SEL_A (7u << 4)
#define ZEB_F_TMR_CTRL1_NEGTRIG_A (1u << 7)
#define ZEB_F_TMR_CTRL1_IE_A (1u << 8)
#define ZEB_F_TMR_CTRL1_CAPEVENT_SEL_A (3u << 9)
#define ZEB_F_TMR_CTRL1_SW_CAPEVENT_A (1u << 11)
#define ZEB_F_TMR_CTRL1_WE_A (1u << 12)
#define ZEB_F_TMR_CTRL1_OUTEN_A (1u << 13)
#define ZEB_F_TMR_CTRL1_OUTBEN_A (1u << 14)
#define ZEB_F_TMR_CTRL1_CLKSEL_B_POS 16
#define ZEB_F_TMR_CTRL1_CLKSEL_B (3u << 16)
#define ZEB_F_TMR_CTRL1_CLKEN_B (1u << 18) // reads 1 while half B runs
#define ZEB_F_TMR_CTRL1_CLKRDY_B (1u << 19)
#define ZEB_F_TMR_CTRL1_EVENT_SEL_B (7u << 20)
#define ZEB_F_TMR_CTRL1_NEGTRIG_B (1u << 23)
#define ZEB_F_TMR_CTRL1_IE_B (1u << 24)
#define ZEB_F_TMR_CTRL1_CAPEVENT_SEL_B (3u << 25)
#define ZEB_F_TMR_CTRL1_SW_CAPEVENT_B (1u << 27)
#define ZEB_F_TMR_CTRL1_WE_B (1u << 28)
// Joins the halves into one 32-bit timer. ZEB_TMR_RevB_Init sets it for the 32-bit mode and clears
// it for both 16-bit modes.
#define ZEB_F_TMR_CTRL1_CASCADE (1u << 31)

#define ZEB_F_TMR_INTFL_IRQ_A (1u << 0)
// Polled after a write to cnt. Shifted up by 16 it becomes bit 24, WRDONE_B, which is how one
// piece of set-up code serves both halves.
#define ZEB_F_TMR_INTFL_WRDONE_A (1u << 8)
#define ZEB_F_TMR_INTFL_WR_DIS_A (1u << 9)
#define ZEB_F_TMR_INTFL_IRQ_B (1u << 16)
#define ZEB_F_TMR_INTFL_WRDONE_B (1u << 24)
#define ZEB_F_TMR_INTFL_WR_DIS_B (1u << 25)

// Sizes the per-timer tables of the revision B layer, so it must stay above the highest index
// ZEB_TMR_GET_IDX returns.
#define ZEB_TMR_INSTANCES 6
#define ZEB_TMR_ISO_FREQ 60000000u
#define ZEB_TMR_IBRO_FREQ 7372800u
#define ZEB_TMR_ERTCO_FREQ 32768u
#define ZEB_TMR_INRO_FREQ 30000u

#define ZEB_TMR0 ZEB_REGS(zeb_tmr_regs_t, ZEB_TMR0_BASE)
#define ZEB_TMR1 ZEB_REGS(zeb_tmr_regs_t, ZEB_TMR1_BASE)
#define ZEB_TMR2 ZEB_REGS(zeb_tmr_regs_t, ZEB_TMR2_BASE)
#define ZEB_TMR3 ZEB_REGS(zeb_tmr_regs_t, ZEB_TMR3_BASE)
#define ZEB_TMR4 ZEB_REGS(zeb_tmr_regs_t, ZEB_TMR4_BASE)
#define ZEB_TMR5 ZEB_REGS(zeb_tmr_regs_t, ZEB_TMR5_BASE)

// Prescaler: log2 of the divider, in the position of CLKDIV_A.
typedef enum : uint8_t {
    // The code sits in the upper four bits. ZEB_TMR_RevB_Init multiplies it by 0x10001 to fill
    // both halves: 0x30 becomes 0x00300030, and the half not in use is then masked out.
    ZEB_TMR_PRES_1 = 0x00,
    ZEB_TMR_PRES_2 = 0x10,
    ZEB_TMR_PRES_4 = 0x20,
    ZEB_TMR_PRES_8 = 0x30,
    ZEB_TMR_PRES_16 = 0x40,
    ZEB_TMR_PRES_32 = 0x50,
    // Example of how a time-out picks its prescaler: with SystemCoreClock at 100 MHz, 0xFFFFFFFF
    // microseconds is about 2.1e11 ticks. Six halvings bring that below 2^32, and 6 << 4 is this
    // code.
    ZEB_TMR_PRES_64 = 0x60,
    ZEB_TMR_PRES_128 = 0x70,
    ZEB_TMR_PRES_256 = 0x80,
    ZEB_TMR_PRES_512 = 0x90,
    ZEB_TMR_PRES_1024 = 0xA0,
    ZEB_TMR_PRES_2048 = 0xB0,
    ZEB_TMR_PRES_4096 = 0xC0,
} zeb_tmr_pres_t;

// The values are the codes of the MODE field, placed at bit 0 for half A or the 32-bit timer and
// at bit 16 for half B. Half B alone accepts one-shot, continuous and compare; the modes from
// counter to dual edge other than these give E_NOT_SUPPORTED.
typedef enum : uint8_t {
    ZEB_TMR_MODE_ONESHOT = 0,
    ZEB_TMR_MODE_CONTINUOUS = 1,
    ZEB_TMR_MODE_COUNTER = 2,
    ZEB_TMR_MODE_PWM = 3,
    ZEB_TMR_MODE_CAPTURE = 4,
    ZEB_TMR_MODE_COMPARE = 5,
    ZEB_TMR_MODE_GATED = 6,
    ZEB_TMR_MODE_CAPTURE_COMPARE = 7,
    ZEB_TMR_MODE_DUAL_EDGE = 8,
} zeb_tmr_mode_t;

// Decides which register bits set-up may touch: all 32, the lower 16 or the upper 16.
typedef enum : uint8_t {
    ZEB_TMR_BIT_MODE_32 = 0,
    ZEB_TMR_BIT_MODE_16A = 1,
    ZEB_TMR_BIT_MODE_16B = 2,
} zeb_tmr_bit_mode_t;

// These are choices for the caller, not CLKSEL codes: they run to 6 and the field holds 0 to 3.
// ZEB_TMR_RevB_Init takes the selector code as a separate argument and does not read the clock
// member.
typedef enum : uint8_t {
    ZEB_TMR_APB_CLK = 0,
    ZEB_TMR_EXT_CLK = 1,
    ZEB_TMR_ISO_CLK = 2,
    ZEB_TMR_IBRO_CLK = 3,
    ZEB_TMR_ERTCO_CLK = 4,
    ZEB_TMR_INRO_CLK = 5,
    ZEB_TMR_IBRO_DIV8_CLK = 6,
} zeb_tmr_clock_t;

// ZEB_TMR_RevB_GetTime picks the unit, so a time means nothing without it. At 50 MHz with no
// prescaling, 1000000 ticks come back as 20000000 ns, but 500000000 ticks would need 10^10 ns and
// come back as 10000000 us.
typedef enum : uint8_t {
    ZEB_TMR_UNIT_NANOSEC = 0,
    ZEB_TMR_UNIT_MICROSEC = 1,
    ZEB_TMR_UNIT_MILLISEC = 2,
    ZEB_TMR_UNIT_SEC = 3,
} zeb_tmr_unit_t;

// ZEB_TMR_RevB_TO_Start fills this record by position, so the order of the members matters as well
// as the size checked below.
typedef struct {
    zeb_tmr_pres_t pres;
    zeb_tmr_mode_t mode;
    zeb_tmr_bit_mode_t bitMode;
    zeb_tmr_clock_t clock;
    // With half B the value is shifted up by 16, so just its lower 16 bits reach the register.
    uint32_t cmp_cnt; // compare value
    // Must be 0 or 1: it is shifted to the polarity bit without a mask, and a larger value would
    // set the bits above it.
    unsigned int pol; // output polarity
} zeb_tmr_cfg_t;
static_assert(offsetof(zeb_tmr_cfg_t, cmp_cnt) == 4 && sizeof(zeb_tmr_cfg_t) == 12, "timer set-up record layout");

// The input clock a timer was last set up with.
typedef struct {
    // False until a frequency is recorded; until then ZEB_TMR_RevB_GetClockSourceFreq returns
    // E_BAD_STATE.
    bool configured;
    // Handed out as an int whose negative values mean an error, so it must not exceed 2147483647.
    uint32_t freq; // Hz
} zeb_tmr_revb_clksrc_freq_t;

// Instance index 0..5 of a timer block, -1 for any other address.
int ZEB_TMR_GET_IDX(zeb_tmr_regs_t *tmr);

int ZEB_TMR_Init(zeb_tmr_regs_t *tmr, zeb_tmr_cfg_t *cfg, bool init_pins);
void ZEB_TMR_Start(zeb_tmr_regs_t *tmr);
void ZEB_TMR_Stop(zeb_tmr_regs_t *tmr);
void ZEB_TMR_ClearFlags(zeb_tmr_regs_t *tmr);
void ZEB_TMR_SetCount(zeb_tmr_regs_t *tmr, uint32_t cnt);
void ZEB_TMR_TO_Start(zeb_tmr_regs_t *tmr, uint32_t us);
void ZEB_TMR_TO_Stop(zeb_tmr_regs_t *tmr);
unsigned ZEB_TMR_TO_Elapsed(zeb_tmr_regs_t *tmr);
void ZEB_TMR_SW_Start(zeb_tmr_regs_t *tmr);
unsigned ZEB_TMR_SW_Stop(zeb_tmr_regs_t *tmr);
int ZEB_TMR_GetTime(zeb_tmr_regs_t *tmr, uint32_t ticks, uint32_t *time, zeb_tmr_unit_t *units);

// Revision B register operations.
int ZEB_TMR_RevB_Init(zeb_tmr_revb_regs_t *tmr, zeb_tmr_cfg_t *cfg, uint8_t clk_src);
// Runs as the last step of ZEB_TMR_RevB_Init, once clock and prescaler are chosen. It waits
// without a limit for the clock and for the count write, so the selected input clock must already
// be running.
void ZEB_TMR_RevB_ConfigGeneric(zeb_tmr_revb_regs_t *tmr, zeb_tmr_cfg_t *cfg);
void ZEB_TMR_RevB_Start(zeb_tmr_revb_regs_t *tmr);
void ZEB_TMR_RevB_Stop(zeb_tmr_revb_regs_t *tmr);
void ZEB_TMR_RevB_ClearFlags(zeb_tmr_revb_regs_t *tmr);
void ZEB_TMR_RevB_SetCount(zeb_tmr_revb_regs_t *tmr, uint32_t cnt);
// Zero microseconds returns at once and leaves the timer as it was. Otherwise the compare value is
// half of SystemCoreClock times the time: at 100 MHz, 1000 us gives 50000 ticks.
void ZEB_TMR_RevB_TO_Start(zeb_tmr_revb_regs_t *tmr, uint32_t us);
// On an error neither output is written, so the caller must preset them or test the result.
int ZEB_TMR_RevB_GetTime(zeb_tmr_revb_regs_t *tmr, uint32_t ticks, uint32_t *time, zeb_tmr_unit_t *units);
void ZEB_TMR_RevB_SetClockSourceFreq(zeb_tmr_revb_regs_t *tmr, int freq);
int ZEB_TMR_RevB_GetClockSourceFreq(zeb_tmr_revb_regs_t *tmr);

// Time-out and stopwatch operations shared by the timer revisions.
void ZEB_TMR_Common_TO_Stop(zeb_tmr_regs_t *tmr);
unsigned ZEB_TMR_Common_TO_Elapsed(zeb_tmr_regs_t *tmr);
void ZEB_TMR_Common_SW_Start(zeb_tmr_regs_t *tmr);
// Reads the elapsed time before stopping, because the time-out stop sets the count back to 0.
unsigned ZEB_TMR_Common_SW_Stop(zeb_tmr_regs_t *tmr);

#endif
