// Where the chip image spends its cycles, and which of its source lines run.
//
// The emulator reports each translated block as it starts (its address, size
// and instructions) and each register access; nothing else is looked at, and
// without a Profile attached the emulator pays one test a block.
//
// The call stack is followed from the blocks alone: a block at a function's
// first instruction is a call (or an exception handler's entry) and pushes
// it; a block in a function further down the stack is a return to it and
// pops back (an exception return goes back to the interrupted frame); any other change of function (a jump into code without a
// symbol of its own, a tail branch into the middle of another function)
// replaces the top. A cycle is an instruction, and a register access adds
// its bus cycles, as the emulator counts time.
//
// Lines come from the image's DWARF line table (elfutils' libdw): every
// address range of a line that a block covers counts the block's runs.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/emulator/elf.h"

namespace sim {

class Profile {
  public:
    explicit Profile(const ElfImage &elf);

    // A block about to run (called before its instructions count).
    void block(uint32_t addr, uint32_t size, uint32_t instructions)
    {
        const int32_t f = function(addr);
        if (f != nodes_[cur_].function || addr == entry_of(f)) enter(addr, f);
        nodes_[cur_].cycles += instructions;
        hits_[uint64_t(addr) << 32 | size]++;
    }
    // Bus cycles of a register access, to the function running.
    void access(uint32_t cycles) { nodes_[cur_].cycles += cycles; }
    // An exception taken: its handler's first block is a frame above the
    // code it interrupted, and its return goes back to that code's frame
    // (which may not have run its first block yet).
    void exception_entry() { interrupted_.push_back(cur_); }
    void exception_return()
    {
        if (interrupted_.empty()) return;
        cur_ = interrupted_.back();
        interrupted_.pop_back();
    }

    // Collapsed stacks ("main;cnn_run;cnn_wait 1234" a line, the cycles
    // spent in the last function of the stack itself), for flame graphs.
    bool write_stacks(const std::string &path, std::string *error) const;
    // The n functions with the most cycles of their own, and with the most
    // cycles in total (their callees included).
    std::string top(size_t n) const;
    // LCOV line coverage from the line table of the ELF file at elf_path, of
    // the source files that exist on this machine.
    bool write_lcov(const std::string &path, const std::string &elf_path, std::string *error) const;

  private:
    struct Node {
        int32_t parent;
        int32_t function; // index into elf symbols, or -1: no symbol
        uint64_t cycles = 0;
    };
    int32_t function(uint32_t addr);
    uint32_t entry_of(int32_t f) const { return f < 0 ? 0 : elf_.symbols()[size_t(f)].addr(); }
    void enter(uint32_t addr, int32_t f);
    int32_t child(int32_t parent, int32_t f);
    std::string name(int32_t f) const;

    const ElfImage &elf_;
    std::vector<Node> nodes_;
    std::unordered_map<uint64_t, int32_t> children_; // parent << 32 | function+1 -> node
    int32_t cur_ = 0;
    std::vector<int32_t> interrupted_;            // the frame each active exception interrupted
    std::vector<int32_t> flash_functions_;        // per flash halfword: function + 2, 0 not looked up yet
    std::unordered_map<uint64_t, uint64_t> hits_; // addr << 32 | size -> runs
};

} // namespace sim
