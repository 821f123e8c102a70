// Decoding Thumb-2 instructions from the image: the instruction count and
// kind of each translated block, and, for fault reports, the instruction
// behind an access (Unicorn reports the start of the block, not the
// instruction).
#include "sim/emulator/emulator.h"

#include <algorithm>
#include <cstdio>

#include "sim/emulator/internal.h"

namespace sim {

using emu::is_fpu;
using emu::is_wide;

namespace {

// The bytes a load or store reaches: [lo, lo + len), len 0 for any other
// instruction.
struct Reach {
    uint32_t lo = 0, len = 0;
};

// A 16-bit instruction. r holds R0-R14 and, as R15, the instruction's address
// plus 4; lit is that value aligned down on 4 (the literal pool base).
Reach narrow_reach(uint16_t hw1, const uint32_t (&r)[16], uint32_t lit)
{
    const unsigned rn = (hw1 >> 3) & 7, imm5 = (hw1 >> 6) & 31;
    const uint32_t listed = 4 * __builtin_popcount(hw1 & 0x1FF); // PUSH/POP: R0-R7 and LR or PC
    switch (hw1 >> 11) {
    case 0x09: return {lit + (hw1 & 0xFFu) * 4, 4}; // LDR literal
    case 0x0A:
    case 0x0B: {                                                      // register offset
        static constexpr uint8_t bytes[8] = {4, 2, 1, 1, 4, 2, 1, 2}; // STR STRH STRB LDRSB LDR LDRH LDRB LDRSH
        return {r[rn] + r[(hw1 >> 6) & 7], bytes[(hw1 >> 9) & 7]};
    }
    case 0x0C:
    case 0x0D: return {r[rn] + imm5 * 4, 4}; // STR/LDR
    case 0x0E:
    case 0x0F: return {r[rn] + imm5, 1}; // STRB/LDRB
    case 0x10:
    case 0x11: return {r[rn] + imm5 * 2, 2}; // STRH/LDRH
    case 0x12:
    case 0x13: return {r[13] + (hw1 & 0xFFu) * 4, 4}; // SP-relative
    case 0x18:
    case 0x19: return {r[(hw1 >> 8) & 7], 4u * __builtin_popcount(hw1 & 0xFF)}; // STM/LDM
    case 0x16:
    case 0x17:
        if ((hw1 & 0xFE00) == 0xB400) return {r[13] - listed, listed}; // PUSH
        if ((hw1 & 0xFE00) == 0xBC00) return {r[13], listed};          // POP
        break;
    }
    return {};
}

// A 32-bit instruction (r and lit as for narrow_reach).
Reach wide_reach(uint16_t hw1, uint16_t hw2, const uint32_t (&r)[16], uint32_t lit)
{
    const unsigned rn = hw1 & 0xF;
    const uint32_t base = rn == 15 ? lit : r[rn];
    const bool p = hw1 & 0x100, u = hw1 & 0x80, w = hw1 & 0x20;
    Reach a;
    if ((hw1 & 0xFE00) == 0xF800) { // load/store of one register
        a.len = 1u << std::min((hw1 >> 5) & 3, 2);
        if (rn == 15)
            a.lo = u ? lit + (hw2 & 0xFFF) : lit - (hw2 & 0xFFF);
        else if (u)
            a.lo = base + (hw2 & 0xFFF);
        else if (hw2 & 0x800)
            a.lo = (hw2 & 0x400) ? ((hw2 & 0x200) ? base + (hw2 & 0xFF) : base - (hw2 & 0xFF)) : base;
        else if ((hw2 & 0xFC0) == 0)
            a.lo = base + (r[hw2 & 0xF] << ((hw2 >> 4) & 3));
        else
            a.len = 0;
    } else if ((hw1 & 0xFE40) == 0xE840) { // LDRD/STRD, exclusives, table branches
        if (p || w)
            a = {p ? (u ? base + (hw2 & 0xFF) * 4 : base - (hw2 & 0xFF) * 4) : base, 8};
        else if ((hw1 & 0xFFF0) == 0xE8D0 && (hw2 & 0xFFE0) == 0xF000)
            a = {base + (r[hw2 & 0xF] << ((hw2 >> 4) & 1)), 2};
        else
            a = {base + ((hw1 & 0xFFF0) == 0xE840 || (hw1 & 0xFFF0) == 0xE850 ? (hw2 & 0xFF) * 4 : 0), 4};
    } else if ((hw1 & 0xFE40) == 0xE800) { // LDM/STM
        const uint32_t n = 4 * __builtin_popcount(hw2);
        a = {((hw1 >> 7) & 3) == 2 ? base - n : base, n};
    } else if (is_fpu(hw1, hw2) && (hw1 & 0xEE00) == 0xEC00 && (p || u || w)) { // VLDR/VSTR/VLDM/VSTM
        const uint32_t imm = (hw2 & 0xFF) * 4;
        if (p && !w)
            a = {u ? base + imm : base - imm, 8};
        else
            a = {p ? base - imm : base, imm};
    }
    return a;
}

// Register n as an instruction at pc reads it (R15: its address plus 4).
uint32_t reg_n(const Emulator &e, unsigned n, uint32_t pc)
{
    if (n < 13) return e.reg(UC_ARM_REG_R0 + int(n));
    return n == 13 ? e.reg(UC_ARM_REG_SP) : n == 14 ? e.reg(UC_ARM_REG_LR) : pc + 4;
}

void registers(const Emulator &e, uint32_t pc, uint32_t (&r)[16])
{
    for (unsigned n = 0; n < 16; n++) r[n] = reg_n(e, n, pc);
}

// An instruction that may change memory or the core's state beyond its
// registers: a store (and PUSH, STM, the exclusives), MSR and CPS, an
// exception (SVC, BKPT, UDF) or a hint that waits (WFI, WFE, SEV).
bool may_write(uint16_t hw1, uint16_t hw2, bool wide)
{
    if (!wide) {
        switch (hw1 >> 11) {
        case 0x0A:
        case 0x0B: return ((hw1 >> 9) & 7) < 3; // STR, STRH, STRB (register offset)
        case 0x0C:
        case 0x0E:
        case 0x10:
        case 0x12:
        case 0x18: return true;                     // STR, STRB, STRH, STR SP, STM
        case 0x1B: return (hw1 & 0xFE00) == 0xDE00; // UDF, SVC
        }
        if ((hw1 & 0xFE00) == 0xB400) return true;                         // PUSH
        if ((hw1 & 0xFFE8) == 0xB660) return true;                         // CPS
        if ((hw1 & 0xFF00) == 0xBE00) return true;                         // BKPT
        if ((hw1 & 0xFF0F) == 0xBF00 && (hw1 & 0xF0) >= 0x20) return true; // WFE, WFI, SEV
        return false;
    }
    const bool load = hw1 & 0x10;
    if ((hw1 & 0xFE00) == 0xF800) return !load;                             // STR, STRB, STRH
    if ((hw1 & 0xFFE0) == 0xE840) return true;                              // LDREX, STREX
    if ((hw1 & 0xFFF0) == 0xE8D0 && (hw2 & 0xC0) == 0x40) return true;      // LDREXB/H/D
    if ((hw1 & 0xFE40) == 0xE840 || (hw1 & 0xFE40) == 0xE800) return !load; // STRD, STREXB/H/D, STM
    if ((hw1 & 0xFFE0) == 0xF380 && (hw2 & 0xD000) == 0x8000) return true;  // MSR
    if ((hw1 & 0xFFF0) == 0xF3B0 && (hw2 & 0xD000) == 0x8000 && (hw2 & 0xFF) >= 2 && (hw2 & 0xFF) <= 4)
        return true;                                                       // WFE, WFI, SEV
    if ((hw1 & 0xFFF0) == 0xF7F0 && (hw2 & 0xF000) == 0xA000) return true; // UDF
    return false;
}

char *encoding(char (&b)[16], uint16_t hw1, uint16_t hw2, bool wide)
{
    if (wide)
        snprintf(b, sizeof b, "%04X %04X", hw1, hw2);
    else
        snprintf(b, sizeof b, "%04X", hw1);
    return b;
}

} // namespace

namespace emu {

TrapKind trap_kind(uint16_t hw1, uint16_t hw2)
{
    using K = TrapKind;
    const bool load = hw1 & 0x10;
    if (!is_wide(hw1)) {
        static const char *const by_op[8] = {"STR", "STRH", nullptr, nullptr, "LDR", "LDRH", nullptr, "LDRSH"};
        const int8_t rn = int8_t((hw1 >> 3) & 7);
        switch (hw1 >> 11) {
        case 0x18: return {K::Aligned, "STM", int8_t((hw1 >> 8) & 7)};
        case 0x19: return {K::Aligned, "LDM", int8_t((hw1 >> 8) & 7)};
        case 0x0C: return {K::Unaligned, "STR", rn};
        case 0x0D: return {K::Unaligned, "LDR", rn};
        case 0x10: return {K::Unaligned, "STRH", rn};
        case 0x11: return {K::Unaligned, "LDRH", rn};
        case 0x0A:
        case 0x0B: { // register offset
            const char *name = by_op[(hw1 >> 9) & 7];
            return name ? K{K::Unaligned, name, rn, int8_t((hw1 >> 6) & 7)} : K{};
        }
        }
        return {};
    }
    const int8_t rn = int8_t(hw1 & 0xF);
    const bool p = hw1 & 0x100, u = hw1 & 0x80, w = hw1 & 0x20;
    if ((hw1 & 0xFE00) == 0xF800) { // load/store of one register
        const int8_t rm = !u && rn != 15 && (hw2 & 0xFC0) == 0 ? int8_t(hw2 & 0xF) : int8_t(-1); // register offset
        switch ((hw1 >> 5) & 3) {
        case 1: return {K::Unaligned, !load ? "STRH" : (hw1 & 0x100) ? "LDRSH" : "LDRH", rn, rm};
        case 2: return {K::Unaligned, load ? "LDR" : "STR", rn, rm};
        }
        return {};
    }
    if ((hw1 & 0xFE40) == 0xE840) { // LDRD/STRD, exclusives, table branches
        if (rn == 13 || rn == 15) return {};
        if (p || w) return {K::Aligned, load ? "LDRD" : "STRD", rn};
        if ((hw1 & 0xFFE0) == 0xE840) return {K::Aligned, load ? "LDREX" : "STREX", rn};
        return {};
    }
    if ((hw1 & 0xFE40) == 0xE800) return rn == 13 ? K{} : K{K::Aligned, load ? "LDM" : "STM", rn};
    if (is_fpu(hw1, hw2) && (hw1 & 0xEE00) == 0xEC00 && (p || u || w)) { // VLDR/VSTR/VLDM/VSTM
        if (rn == 13 || rn == 15) return {};
        if (p && !w) return {K::Aligned, load ? "VLDR" : "VSTR", rn};
        return {K::Aligned, load ? "VLDM" : "VSTM", rn};
    }
    if ((hw1 & 0xFFD0) == 0xFB90 && (hw2 & 0xF0) == 0xF0)
        return {K::Divide, (hw1 & 0x20) ? "UDIV" : "SDIV", -1, int8_t(hw2 & 0xF)};
    return {};
}

const char *exception_name(uint32_t intno)
{
    switch (intno) {
    case 1: return "an undefined instruction";
    case 2: return "an SVC instruction (supervisor calls are not modelled)";
    case 3: return "an instruction fetch fault";
    case 4: return "a data access fault";
    case 7: return "a breakpoint (BKPT)";
    case 17: return "a coprocessor instruction for a coprocessor that is off";
    case 18: return "an invalid state (a branch to an address without the Thumb bit)";
    case 22: return "an unaligned access";
    }
    return "an exception the emulator does not know";
}

} // namespace emu

Emulator::Block Emulator::decode(uint32_t addr, uint32_t size) const
{
    Block b;
    b.size = size;
    unsigned count = 0;
    for (uint32_t pc = addr; pc < addr + size;) {
        const uint16_t hw1 = halfword(pc);
        const bool wide = is_wide(hw1);
        const uint16_t hw2 = wide ? halfword(pc + 2) : 0;
        if (wide && is_fpu(hw1, hw2)) b.flags |= kFpu;
        if (may_write(hw1, hw2, wide)) b.flags |= kWrites;
        count++;
        pc += wide ? 4 : 2;
    }
    b.count = uint16_t(std::min(count, 0xFFFFu));
    const uint16_t hw1 = halfword(addr);
    if ((size == 2 && hw1 == 0xE7FE) || (size == 4 && hw1 == 0xF7FF && halfword(addr + 2) == 0xBFFE)) b.flags |= kSpin;
    return b;
}

// Unicorn reports the start of the block, not the instruction, when a memory
// access faults. The registers are those just before the faulting
// instruction, so the first load or store of the block whose address,
// computed from them, covers the faulting address is the one.
uint32_t Emulator::locate(uint32_t begin, uint32_t size, uint32_t addr) const
{
    uint32_t r[16];
    registers(*this, begin, r);
    for (uint32_t pc = begin; pc < begin + size;) {
        const uint16_t hw1 = halfword(pc);
        const bool wide = is_wide(hw1);
        r[15] = pc + 4;
        const uint32_t lit = (pc + 4) & ~3u;
        const Reach a = wide ? wide_reach(hw1, halfword(pc + 2), r, lit) : narrow_reach(hw1, r, lit);
        if (a.len && addr - a.lo < a.len) return pc;
        pc += wide ? 4 : 2;
    }
    return 0;
}

bool Emulator::trap_enabled(uint8_t kind) const
{
    const uint32_t ccr = board_.scb().ccr();
    switch (kind) {
    case emu::TrapKind::Aligned: return true;
    case emu::TrapKind::Unaligned: return Scb::kUnalignTrp.get(ccr);
    case emu::TrapKind::Divide: return Scb::kDiv0Trp.get(ccr);
    }
    return false;
}

// The instruction at pc, about to run with the registers Unicorn holds now:
// the CFSR bits of the usage fault it takes (0: none) and the report.
uint32_t Emulator::trap(uint32_t pc, std::string *what) const
{
    const uint16_t hw1 = halfword(pc);
    const bool wide = is_wide(hw1);
    const uint16_t hw2 = wide ? halfword(pc + 2) : 0;
    const emu::TrapKind k = emu::trap_kind(hw1, hw2);
    if (!trap_enabled(k.kind)) return 0;
    // Only the registers the address or divisor comes from: a trap hook
    // runs often (in a loop that stores pixels, every iteration).
    uint32_t r[16] = {};
    for (int8_t n : {k.base, k.index})
        if (n >= 0) r[n] = reg_n(*this, unsigned(n), pc);
    r[15] = pc + 4;
    uint32_t bits = 0, align = 0;
    Reach a;
    if (k.kind == emu::TrapKind::Divide) {
        if (r[hw2 & 0xF] == 0) bits = Scb::kDivByZero;
    } else {
        a = wide ? wide_reach(hw1, hw2, r, (pc + 4) & ~3u) : narrow_reach(hw1, r, (pc + 4) & ~3u);
        align = k.kind == emu::TrapKind::Aligned ? 4 : a.len;
        if (a.len && a.lo % align) bits = Scb::kUnaligned;
    }
    if (!bits) return 0;
    char enc[16];
    const std::string insn =
        std::string(k.mnemonic) + " (" + encoding(enc, hw1, hw2, wide) + ") at PC " + elf_.describe(pc);
    if (bits == Scb::kDivByZero)
        *what = "usage fault (DIVBYZERO): " + insn + " divides by zero (R" + std::to_string(hw2 & 0xF) +
                ") while CCR.DIV_0_TRP is set";
    else
        *what = "usage fault (UNALIGNED): " + insn + " accesses " + emu::hex(a.lo) + ", not aligned on " +
                std::to_string(align) + " bytes" +
                (k.kind == emu::TrapKind::Aligned ? " as it must always be" : ", while CCR.UNALIGN_TRP is set");
    return bits;
}

uint32_t Emulator::first_fpu_instruction(uint32_t begin, uint32_t size) const
{
    for (uint32_t pc = begin; pc < begin + size;) {
        const uint16_t hw1 = halfword(pc);
        const bool wide = is_wide(hw1);
        if (wide && is_fpu(hw1, halfword(pc + 2))) return pc;
        pc += wide ? 4 : 2;
    }
    return begin;
}

std::string Emulator::where() const
{
    if (in_mmio_) {
        const uint32_t pc = locate(block_addr_, block_size_, mmio_addr_);
        if (pc) return "the instruction at PC " + elf_.describe(pc);
    }
    return "in the block at PC " + elf_.describe(block_addr_);
}

} // namespace sim
