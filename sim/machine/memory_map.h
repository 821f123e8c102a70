// The chip's memory map: one row per block, with where it sits, its
// interrupt line(s), the peripheral clock gate it sits behind and its reset
// line (gates and resets numbered as the clock controller's bits; -1: none).
// The board is composed from this table; nothing else in the virtual board
// knows an address, an interrupt number or a gate bit.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "sim/models/gpio.h"

namespace sim {

struct BlockRow {
    std::string_view name;
    uint32_t base;
    int irq = -1;  // first interrupt line
    int gate = -1; // clock gate
    int reset = -1;
    int irqs = 1; // interrupt lines from irq on
};

inline constexpr std::array<BlockRow, 30> kMemoryMap{{
    // The core's own blocks.
    {"SysTick", 0xE000E000},
    {"NVIC", 0xE000E100},
    {"SCB", 0xE000ED00},
    // Clocks, power and the misc-control blocks.
    {"GCR", 0x40000000},
    {"LPGCR", 0x40080000},
    {"SIMO", 0x40004400},
    {"GCFR", 0x40005800},
    {"PWRSEQ", 0x40006800},
    {"MCR", 0x40006C00},
    {"ICC0", 0x4002A000},
    // Peripherals.
    {"GPIO0", 0x40008000, 24, 0, 2},
    {"GPIO1", 0x40009000, 25, 1, 3},
    {"GPIO2", 0x40080400, 26, 64, 64},
    {"GPIO3", 0x40080600},
    {"PCIF", 0x4000E000, 91, 50},
    {"TMR0", 0x40010000, 5, 15, 5},
    {"TMR1", 0x40011000, 6, 16, 6},
    {"TMR2", 0x40012000, 7, 17, 7},
    {"TMR3", 0x40013000, 8, 18, 8},
    {"TMR4", 0x40080C00, 9, 66, 66},
    {"TMR5", 0x40081000, 10, 67, 67},
    {"DMA", 0x40028000, 28, 5, 0, 4}, // one line per channel
    {"PT", 0x4003C000, -1, 29, 33},
    {"UART0", 0x40042000, -1, 9, 11},
    {"UART1", 0x40043000, -1, 10, 12},
    {"UART2", 0x40044000, -1, 33, 28},
    {"UART3", 0x40081400, -1, 68, 68},
    {"SPI1", 0x40046000, -1, 6, 13},
    {"SPI0", 0x400BE000, -1, 48, 43},
    {"CNN", 0x50000000, 101, 25, 25},
}};

// The row of a block (the run stops if there is none).
const BlockRow &block(std::string_view name);

// The address ranges that hold registers.
inline constexpr uint32_t kPeripheralBase = 0x40000000, kPeripheralSize = 0x00100000;
inline constexpr uint32_t kAcceleratorBase = 0x50000000, kAcceleratorSize = 0x01000000;
inline constexpr uint32_t kCoreBase = 0xE000E000, kCoreSize = 0x00001000; // SysTick, NVIC, SCB
// The core's private peripheral bus, which holds the core blocks above: all
// of it is register space to the CPU (an access outside the core blocks is a
// bus fault, not a memory access).
inline constexpr uint32_t kPrivateBusBase = 0xE0000000, kPrivateBusSize = 0x00100000;

// How the board wires the outside world (pins of GPIO0 unless said).
inline constexpr unsigned kLedPins[2] = {2, 3}; // GPIO0: LED1 (green), LED2 (red), lit while low
inline constexpr unsigned kButtonPort = 2;      // PB1, PB2 on GPIO2, pressed = low
inline constexpr unsigned kButtonPins[2] = {6, 7};
inline constexpr unsigned kPanelSelect = 1, kPanelResetPin = 19; // SPI0 select 1; reset on P0.19
inline constexpr unsigned kSccbScl = 30, kSccbSda = 31;          // the sensor's SCCB on P0.30/P0.31
inline constexpr int kSensorXclk = 0;                            // pulse-train channel 0 (P0.18)

// The board's wires on the chip's pins, and how a pin must be set for its
// signal to cross: the function that connects it to its block, and the
// supply the wire's levels need. The sensor's XCLK input takes either
// supply (the firmware runs its start-up burst on VDDIOH and the square
// wave on VDDIO); the console's RX input reads the terminal's levels on
// either. The panel takes its data/command bit in the 9-bit frame: no pin.
inline constexpr PinNet kConsoleTx{"UART0 TX", 0, 0, PinFunc::Alt1, Supply::Vddioh};
inline constexpr PinNet kConsoleRx{"UART0 RX", 0, 1, PinFunc::Alt1, Supply::Either};
inline constexpr PinNet kPanelSck{"SPI0 SCK", 0, 7, PinFunc::Alt1, Supply::Vddioh};
inline constexpr PinNet kPanelMosi{"SPI0 MOSI", 0, 5, PinFunc::Alt1, Supply::Vddioh};
inline constexpr PinNet kPanelSs{"SPI0 SS1", 0, 11, PinFunc::Alt2, Supply::Vddioh};
inline constexpr PinNet kSensorXclkPin{"PT0 (the sensor's XCLK)", 0, 18, PinFunc::Alt1, Supply::Either};
inline constexpr PinNet kSccbPins[2] = {{"SCCB SCL (GPIO0)", 0, kSccbScl, PinFunc::Gpio, Supply::Vddio},
                                        {"SCCB SDA (GPIO0)", 0, kSccbSda, PinFunc::Gpio, Supply::Vddio}};
// The sensor's 8-bit pixel bus on the camera interface: D0-D7, VSYNC, HSYNC, PCLK.
inline constexpr std::array<PinNet, 11> kCameraBus{{
    {"PCIF D0", 0, 20, PinFunc::Alt2, Supply::Vddioh},
    {"PCIF D1", 0, 21, PinFunc::Alt2, Supply::Vddioh},
    {"PCIF D2", 0, 22, PinFunc::Alt2, Supply::Vddioh},
    {"PCIF D3", 0, 23, PinFunc::Alt2, Supply::Vddioh},
    {"PCIF D4", 0, 24, PinFunc::Alt2, Supply::Vddioh},
    {"PCIF D5", 0, 25, PinFunc::Alt2, Supply::Vddioh},
    {"PCIF D6", 0, 26, PinFunc::Alt2, Supply::Vddioh},
    {"PCIF D7", 0, 27, PinFunc::Alt2, Supply::Vddioh},
    {"PCIF VSYNC", 0, 15, PinFunc::Alt2, Supply::Vddioh},
    {"PCIF HSYNC", 1, 8, PinFunc::Alt1, Supply::Vddioh},
    {"PCIF PCLK", 1, 9, PinFunc::Alt1, Supply::Vddioh},
}};

} // namespace sim
