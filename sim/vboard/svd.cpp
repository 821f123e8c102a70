/*
 * Builds the whole SVD document as one string, outside in: svd_description() writes the device and
 * CPU header, then peripheral() for each memory map row, which calls registers() for the model's
 * register sets and reg() for each register. Each level passes its indent down and returns
 * finished text, so no state is shared. Addresses and interrupts come from the memory map, windows
 * and registers from the device models. The CMSIS-SVD schema fixes the order of child elements, so
 * the order of the appends matters.
 */
#include "sim/vboard/svd.h"

#include <cstdio>

#include "sim/engine/regs.h"
#include "sim/machine/board.h"
#include "sim/machine/memory_map.h"
#include "sim/vboard/junit.h"

namespace sim {

namespace {

// `digits` is a minimum, padded with zeros: hex(0x1C) gives 0x1C, hex(0x1C, 4) gives 0x001C. The
// buffer holds the prefix, eight digits and the terminator with room to spare.
std::string hex(uint32_t v, int digits = 0)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}

// Only the value is escaped; indent and tag go out as they are, so the tag must already be a valid
// XML name.
std::string element(const std::string &indent, const char *tag, const std::string &value)
{
    return indent + "<" + tag + ">" + xml_escape(value) + "</" + tag + ">\n";
}

const char *access_name(RegAccess a)
{
    switch (a) {
    case RegAccess::ReadOnly: return "read-only";
    case RegAccess::WriteOnly: return "write-only";
    // ReadWrite leaves the switch for the return below, which also gives a value for anything not
    // listed. Without a default label, compilers can warn when an enumerator is added.
    case RegAccess::ReadWrite: break;
    }
    return "read-write";
}

// A register is 16 bits wide when it starts on a half word or another one
// starts in its second half (the SPI FIFO's two halves); 32 otherwise.
unsigned bits_of(const RegDef &r, std::span<const RegDef> table)
{
    // With registers at 0x28, 0x2A and 0x2C, the one at 0x2A is 16 bits by this test, 0x28 is 16
    // because 0x2A is in the table, and 0x2C is 32 as nothing starts at 0x2E.
    if (r.offset % 4) return 16;
    for (const RegDef &o : table)
        if (o.offset == r.offset + 2) return 16;
    return 32;
}

// One register, or an array of them for a bank of words.
std::string reg(const std::string &in, const RegDef &r, std::span<const RegDef> table, uint32_t base)
{
    std::string s = in + "<register>\n";
    const std::string i2 = in + "  ";
    // SVD readers replace the %s in the name with 0 to dim-1, so a bank of 4 words at 0x10 becomes
    // elements [0] to [3] at 0x10, 0x14, 0x18 and 0x1C.
    if (r.words > 1) {
        s += element(i2, "dim", std::to_string(r.words));
        s += element(i2, "dimIncrement", "0x4");
    }
    s += element(i2, "name", std::string(r.name) + (r.words > 1 ? "[%s]" : ""));
    // SVD offsets count from the enclosing element. `base` is therefore the set's first address
    // for a register directly in the peripheral, and 0 inside a cluster, whose own addressOffset
    // already includes it.
    s += element(i2, "addressOffset", hex(base + r.offset));
    const unsigned bits = bits_of(r, table);
    s += element(i2, "size", std::to_string(bits));
    s += element(i2, "access", access_name(r.access));
    // One hex digit per four bits: a 16-bit register gets four digits and the mask 0xFFFF, a
    // 32-bit one eight digits and 0xFFFFFFFF.
    s += element(i2, "resetValue", hex(r.reset, int(bits / 4)));
    s += element(i2, "resetMask", hex(bits == 32 ? 0xFFFFFFFFu : 0xFFFFu, int(bits / 4)));
    // Bits a write of 1 clears, and that a write does not otherwise store.
    if (r.w1c && !(r.w1c & r.writable)) s += element(i2, "modifiedWriteValues", "oneToClear");
    if (!r.fields.empty()) {
        s += i2 + "<fields>\n";
        for (const FieldDef &f : r.fields) {
            s += i2 + "  <field>\n";
            s += element(i2 + "    ", "name", f.name);
            // A field with shift 4 and width 3 covers bits 4 to 6.
            s += element(i2 + "    ", "bitOffset", std::to_string(f.field.shift));
            s += element(i2 + "    ", "bitWidth", std::to_string(f.field.width));
            s += i2 + "  </field>\n";
        }
        s += i2 + "</fields>\n";
    }
    return s + in + "</register>\n";
}

std::string registers(const std::vector<RegisterSet> &sets)
{
    const std::string in = "        ";
    std::string s;
    for (const RegisterSet &set : sets) {
        // A set without a group name is not repeated, so its registers go straight into the
        // peripheral.
        if (!set.group) {
            for (const RegDef &r : set.regs) s += reg(in, r, set.regs, set.first);
            continue;
        }
        // A grouped set is written once and repeated by the reader. With first 0x100 and stride
        // 0x20, the register at offset 0x4 of copy 2 lies at 0x100 + 2 * 0x20 + 0x4 = 0x144.
        s += in + "<cluster>\n";
        s += element(in + "  ", "dim", std::to_string(set.count));
        s += element(in + "  ", "dimIncrement", hex(set.stride));
        s += element(in + "  ", "name", std::string(set.group) + "[%s]");
        s += element(in + "  ", "description",
                     std::string(set.group) + "0 to " + set.group + std::to_string(set.count - 1) +
                         ": the same registers every " + hex(set.stride) + " bytes");
        s += element(in + "  ", "addressOffset", hex(set.first));
        for (const RegDef &r : set.regs) s += reg(in + "  ", r, set.regs, 0);
        s += in + "</cluster>\n";
    }
    return s;
}

std::string peripheral(const BlockRow &row, const Device &dev)
{
    const std::string in = "      ";
    const std::string name(row.name);
    std::string s = "    <peripheral>\n";
    s += element(in, "name", name);
    s += element(in, "baseAddress", hex(row.base, 8));
    // Window offsets are relative to the base address, and a model with several separate ranges
    // gets one address block for each.
    for (const Device::Window &w : dev.windows()) {
        s += in + "<addressBlock>\n";
        s += element(in + "  ", "offset", hex(w.offset));
        s += element(in + "  ", "size", hex(w.size));
        s += element(in + "  ", "usage", "registers");
        s += in + "</addressBlock>\n";
    }
    // A negative irq means the block has no interrupt line, and the loop writes nothing. Several
    // lines are numbered from 0: irq 20 with 3 lines gives suffixes 0 to 2 and values 20 to 22.
    for (int i = 0; row.irq >= 0 && i < row.irqs; i++) {
        s += in + "<interrupt>\n";
        s += element(in + "  ", "name", row.irqs > 1 ? name + std::to_string(i) : name);
        s += element(in + "  ", "value", std::to_string(row.irq + i));
        s += in + "</interrupt>\n";
    }
    s += in + "<registers>\n" + registers(dev.register_sets()) + in + "</registers>\n";
    return s + "    </peripheral>\n";
}

} // namespace

std::string svd_description(Board &board)
{
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<device schemaVersion=\"1.3\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xs:noNamespaceSchemaLocation=\"CMSIS-SVD.xsd\">\n";
    const std::string in = "  ";
    s += element(in, "name", "ZANTRO");
    s += element(in, "version", "1.0");
    s += element(
        in, "description",
        "The chip of the ZANTRO board as the virtual board models it (vboard --svd): the registers of its models");
    s += in + "<cpu>\n";
    // CPUID reads 0x410FC241: a Cortex-M4 r0p1, with its FPU.
    s += element(in + "  ", "name", "CM4");
    s += element(in + "  ", "revision", "r0p1");
    s += element(in + "  ", "endian", "little");
    s += element(in + "  ", "mpuPresent", "false");
    s += element(in + "  ", "fpuPresent", "true");
    s += element(in + "  ", "vtorPresent", "true");
    s += element(in + "  ", "nvicPrioBits", "3");
    // The format's SysTick element, required for this core: false, SysTick
    // is the core's own (its four registers, as the model has them).
    s += element(in + "  ", "vendorSystickConfig", "false");
    // Taken from the interrupt controller's model, so the file follows when that count changes.
    s += element(in + "  ", "deviceNumInterrupts", std::to_string(Nvic::kIrqs));
    s += in + "</cpu>\n";
    s += element(in, "addressUnitBits", "8");
    s += element(in, "width", "32");
    // Defaults for registers that don't state their own. reg() writes size, access, reset value
    // and mask for every register, so changing these lines does not change any register above them
    // in meaning.
    s += element(in, "size", "32");
    s += element(in, "access", "read-write");
    s += element(in, "resetValue", "0x00000000");
    s += element(in, "resetMask", "0xFFFFFFFF");
    s += in + "<peripherals>\n";
    // The result of find() is dereferenced directly, so the base of each memory map row must
    // belong to a device on this board's bus.
    for (const BlockRow &row : kMemoryMap) s += peripheral(row, *board.bus().find(row.base));
    s += in + "</peripherals>\n";
    return s + "</device>\n";
}

} // namespace sim
