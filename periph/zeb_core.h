// Core layer: the one seam between firmware and hardware.
//
// Every register block and every raw hardware address the firmware touches is
// reached through this header. On the chip a register is a plain
// `volatile uint32_t` at its fixed address. On the host (the virtual board) a
// register is a 4-byte object living inside an address window reserved by the
// simulator; reading or writing it hands the access, with its *chip* address,
// to the bus model that owns that address.
//
// Where a RAM address travels through a register (VTOR, DMA addresses, vector
// table entries) it goes through zeb_bus_addr()/zeb_bus_ptr() (data) or
// zeb_fn_addr() (code). On the chip these are casts; on the host they map host
// memory to 32-bit bus addresses that the models can reach through the bus.
#ifndef ZEB_CORE_H
#define ZEB_CORE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__arm__)
#define ZEB_ON_CHIP 1
#else
#define ZEB_ON_CHIP 0
#endif

typedef void (*zeb_vector_t)(void);

#if ZEB_ON_CHIP

typedef volatile uint32_t zeb_reg_t;
typedef volatile uint16_t zeb_reg16_t;
typedef volatile uint8_t zeb_reg8_t;

static inline zeb_reg_t *zeb_mmio(uint32_t chip_addr) { return (zeb_reg_t *)(uintptr_t)chip_addr; }
static inline void zeb_mmio_write8(uint32_t chip_addr, uint8_t value)
{
    *(volatile uint8_t *)(uintptr_t)chip_addr = value;
}
static inline uint32_t zeb_bus_addr(const volatile void *p) { return (uint32_t)(uintptr_t)p; }
static inline void *zeb_bus_ptr(uint32_t bus_addr) { return (void *)(uintptr_t)bus_addr; }
static inline uint32_t zeb_fn_addr(zeb_vector_t fn) { return (uint32_t)(uintptr_t)fn; }

static inline void zeb_irq_disable(void) { __asm volatile("cpsid i" ::: "memory"); }
static inline void zeb_irq_enable(void) { __asm volatile("cpsie i" ::: "memory"); }
static inline void zeb_wfi(void) { __asm volatile("wfi" ::: "memory"); }
static inline void zeb_dmb(void) { __asm volatile("dmb 0xF" ::: "memory"); }
static inline void zeb_dsb(void) { __asm volatile("dsb 0xF" ::: "memory"); }
static inline void zeb_isb(void) { __asm volatile("isb 0xF" ::: "memory"); }
static inline uint32_t zeb_ldrex(volatile uint32_t *addr)
{
    uint32_t v;
    __asm volatile("ldrex %0, %1" : "=r"(v) : "Q"(*addr));
    return v;
}
// 0 when the exclusive store succeeded, 1 when it failed.
static inline uint32_t zeb_strex(volatile uint32_t *addr, uint32_t value)
{
    uint32_t r;
    __asm volatile("strex %0, %2, %1" : "=&r"(r), "=Q"(*addr) : "r"(value));
    return r;
}
// A wait on a RAM word that an interrupt handler changes: free on the chip.
static inline void zeb_poll_hint(void) {}
#ifdef __cplusplus
// A word an interrupt handler shares with the main loop: a plain volatile
// object, which the core may interrupt before or after any access.
template <typename T> using zeb_shared_t = volatile T;
#endif
// Waits until a bit of `mask` in the register reads 1, with no time-out.
static inline void zeb_wait_set(zeb_reg_t *reg, uint32_t mask)
{
    while (!(*reg & mask)) {}
}
// Stop for good (a failed assertion, a return from main).
static inline __attribute__((noreturn)) void zeb_halt(void)
{
    for (;;) {}
}
// Body of the spinning default handlers of the vector table.
#define ZEB_DEFAULT_HANDLER_BODY(name)                                                                                 \
    for (;;) {}

#else // the virtual board

#ifdef __cplusplus
extern "C" {
#endif
uint32_t zeb_host_read32(const volatile void *reg);
void zeb_host_write32(const volatile void *reg, uint32_t value);
uint16_t zeb_host_read16(const volatile void *reg);
void zeb_host_write16(const volatile void *reg, uint16_t value);
uint8_t zeb_host_read8(const volatile void *reg);
void zeb_host_write8(const volatile void *reg, uint8_t value);
volatile void *zeb_host_mmio(uint32_t chip_addr);
void zeb_mmio_write8(uint32_t chip_addr, uint8_t value);
uint32_t zeb_bus_addr(const volatile void *p);
void *zeb_bus_ptr(uint32_t bus_addr);
uint32_t zeb_fn_addr(zeb_vector_t fn);
void zeb_irq_disable(void);
void zeb_irq_enable(void);
void zeb_wfi(void);
void zeb_dmb(void);
void zeb_dsb(void);
void zeb_isb(void);
uint32_t zeb_ldrex(volatile uint32_t *addr);
uint32_t zeb_strex(volatile uint32_t *addr, uint32_t value);
void zeb_poll_hint(void);
void zeb_host_shared_access(void);
__attribute__((noreturn)) void zeb_halt(void);
__attribute__((noreturn)) void zeb_host_default_handler(const char *name);
#ifdef __cplusplus
}
#endif

// A register of the virtual board: 4 bytes of reserved address space whose
// accesses are forwarded to the bus. Copying one register into another is not
// allowed (write `a = b.value()` or `a = (uint32_t)b` to say what is meant).
struct zeb_reg_t {
    operator uint32_t() const volatile { return zeb_host_read32(this); }
    uint32_t value() const volatile { return zeb_host_read32(this); }
    void operator=(uint32_t v) volatile { zeb_host_write32(this, v); }
    zeb_reg_t &operator=(const zeb_reg_t &) = delete;
    void operator|=(uint32_t v) volatile { zeb_host_write32(this, zeb_host_read32(this) | v); }
    void operator&=(uint32_t v) volatile { zeb_host_write32(this, zeb_host_read32(this) & v); }
    void operator^=(uint32_t v) volatile { zeb_host_write32(this, zeb_host_read32(this) ^ v); }
    void operator+=(uint32_t v) volatile { zeb_host_write32(this, zeb_host_read32(this) + v); }
    void operator-=(uint32_t v) volatile { zeb_host_write32(this, zeb_host_read32(this) - v); }

  private:
    uint32_t unused_;
};
static_assert(sizeof(zeb_reg_t) == 4, "a register is one 32-bit word");

// The narrow views of a register that some FIFOs have (a 16-bit or 8-bit
// store pushes one item).
struct zeb_reg16_t {
    operator uint16_t() const volatile { return zeb_host_read16(this); }
    void operator=(uint16_t v) volatile { zeb_host_write16(this, v); }
    zeb_reg16_t &operator=(const zeb_reg16_t &) = delete;

  private:
    uint16_t unused_;
};
static_assert(sizeof(zeb_reg16_t) == 2, "a 16-bit register view");

struct zeb_reg8_t {
    operator uint8_t() const volatile { return zeb_host_read8(this); }
    void operator=(uint8_t v) volatile { zeb_host_write8(this, v); }
    zeb_reg8_t &operator=(const zeb_reg8_t &) = delete;

  private:
    uint8_t unused_;
};
static_assert(sizeof(zeb_reg8_t) == 1, "an 8-bit register view");

// A word an interrupt handler shares with the main loop. The chip may take
// an interrupt between any two instructions; here the firmware runs between
// its register accesses without a break, so every load and store of shared
// data is also a point where time passes and a pending interrupt is taken
// (after the access, as for a register). A race between a handler and the
// main loop on such a word then shows here as on the chip. Copying one
// shared word into another is not allowed (write `a = (T)b`).
template <typename T> struct zeb_shared_t {
    zeb_shared_t() = default;
    constexpr zeb_shared_t(T v) : value_(v) {}
    zeb_shared_t(const zeb_shared_t &) = delete;
    zeb_shared_t &operator=(const zeb_shared_t &) = delete;
    operator T() const
    {
        const T v = value_;
        zeb_host_shared_access();
        return v;
    }
    void operator=(T v)
    {
        value_ = v;
        zeb_host_shared_access();
    }

  private:
    volatile T value_;
};

static inline zeb_reg_t *zeb_mmio(uint32_t chip_addr) { return (zeb_reg_t *)zeb_host_mmio(chip_addr); }
// The chip's loop, read by read; the board skips the reads that cannot see
// a change (docs/virtual-board.md, Time).
void zeb_wait_set(zeb_reg_t *reg, uint32_t mask);
#define ZEB_DEFAULT_HANDLER_BODY(name) zeb_host_default_handler(name);

#endif

// A register block at its chip address, e.g. ZEB_REGS(zeb_gcr_regs_t, ZEB_GCR_BASE).
// On the chip a plain address constant, so constant tables that name register
// blocks stay in flash.
#if ZEB_ON_CHIP
#define ZEB_REGS(type, chip_addr) ((type *)(uintptr_t)(chip_addr))
#else
#define ZEB_REGS(type, chip_addr) ((type *)zeb_mmio((uint32_t)(chip_addr)))
#endif
// Pin a register's offset to the hardware's register table.
#define ZEB_REG_AT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

// ---- Cortex-M4 core blocks -------------------------------------------------

#define ZEB_NVIC_BASE 0xE000E100u
#define ZEB_SCB_BASE 0xE000ED00u
#define ZEB_SYSTICK_BASE 0xE000E010u

typedef struct {
    zeb_reg_t iser[8]; // 0x000 set-enable
    zeb_reg_t rsv0[24];
    zeb_reg_t icer[8]; // 0x080 clear-enable
    zeb_reg_t rsv1[24];
    zeb_reg_t ispr[8]; // 0x100 set-pending
    zeb_reg_t rsv2[24];
    zeb_reg_t icpr[8]; // 0x180 clear-pending
} zeb_nvic_regs_t;
ZEB_REG_AT(zeb_nvic_regs_t, icer, 0x080);
ZEB_REG_AT(zeb_nvic_regs_t, ispr, 0x100);
ZEB_REG_AT(zeb_nvic_regs_t, icpr, 0x180);

typedef struct {
    zeb_reg_t cpuid; // 0x00
    zeb_reg_t icsr;  // 0x04
    zeb_reg_t vtor;  // 0x08
    zeb_reg_t aircr; // 0x0C
    zeb_reg_t scr;   // 0x10
    zeb_reg_t ccr;   // 0x14
    zeb_reg_t rsv[28];
    zeb_reg_t cpacr; // 0x88
} zeb_scb_regs_t;
ZEB_REG_AT(zeb_scb_regs_t, vtor, 0x08);
ZEB_REG_AT(zeb_scb_regs_t, scr, 0x10);
ZEB_REG_AT(zeb_scb_regs_t, cpacr, 0x88);

typedef struct {
    zeb_reg_t ctrl;  // 0x00
    zeb_reg_t load;  // 0x04
    zeb_reg_t val;   // 0x08
    zeb_reg_t calib; // 0x0C
} zeb_systick_regs_t;
ZEB_REG_AT(zeb_systick_regs_t, val, 0x08);

#define ZEB_NVIC ZEB_REGS(zeb_nvic_regs_t, ZEB_NVIC_BASE)
#define ZEB_SCB ZEB_REGS(zeb_scb_regs_t, ZEB_SCB_BASE)
#define ZEB_SYSTICK ZEB_REGS(zeb_systick_regs_t, ZEB_SYSTICK_BASE)

#define SCB_SCR_SLEEPDEEP_Msk (1u << 2)
#define SCB_CPACR_CP10_CP11_FULL 0x00F00000u

#define ZEB_F_SYSTICK_CTRL_ENABLE (1u << 0)
#define ZEB_F_SYSTICK_CTRL_TICKINT (1u << 1)
#define ZEB_F_SYSTICK_CTRL_CLKSOURCE (1u << 2)
#define ZEB_F_SYSTICK_CTRL_COUNTFLAG (1u << 16)

#endif
