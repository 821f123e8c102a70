// A 32-bit little-endian ARM ELF executable as the emulator needs it: the
// loadable segments (placed at their load addresses, as a programmer writes
// them into flash), the function and object symbols for messages and
// benchmarks, and the mapping symbols ($t, $a, $d) that tell code from the
// literal pools between it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class ElfReader; // bounds-checked reads of the file

// A symbol's name as people read it: demangled, without the parameter list
// ("_Z8spi_sendPKhj" -> "spi_send"); a name that is not mangled as it is.
std::string readable_name(const std::string &mangled);

class ElfImage {
  public:
    struct Segment {
        uint32_t vaddr = 0; // where the code sees it
        uint32_t paddr = 0; // where its bytes are loaded
        uint32_t memsz = 0;
        uint32_t flags = 0;         // PF_X = 1, PF_W = 2, PF_R = 4
        std::vector<uint8_t> bytes; // the file's bytes (filesz of them)
    };
    struct Symbol {
        std::string name;   // as in the file (mangled)
        std::string shown;  // demangled, without the parameter list: what messages and traces print
        uint32_t value = 0; // Thumb functions have bit 0 set, as in the file
        uint32_t size = 0;
        uint32_t extent = 0; // size, or for a function without one, up to the next symbol
        bool function = false;
        bool weak = false;
        uint32_t addr() const { return function ? value & ~1u : value; }
    };
    struct CodeRange {
        uint32_t begin, end; // Thumb code, from a $t mapping symbol to the next mapping symbol
    };

    // Reads PATH; on failure returns false with *error saying why.
    bool load(const std::string &path, std::string *error);
    // The same from bytes in memory (name for messages).
    bool parse(std::vector<uint8_t> file, const std::string &name, std::string *error);

    uint32_t entry() const { return entry_; }
    const std::vector<Segment> &segments() const { return segments_; }
    const std::vector<Symbol> &symbols() const { return symbols_; }
    // The ranges that hold Thumb instructions: from the mapping symbols when
    // the file has them, else the function symbols, else every executable
    // segment.
    const std::vector<CodeRange> &code() const { return code_; }

    const Symbol *find(std::string_view name) const;
    // The function (or, failing that, object) whose extent holds addr.
    const Symbol *containing(uint32_t addr) const;
    // "0x10000536 (zeb_assert+0xa)" (the readable name), or just the address.
    std::string describe(uint32_t addr) const;

  private:
    struct Mapping { // a mapping symbol: $t (Thumb code), $a, $d (data)
        uint32_t addr;
        char kind;
    };
    const char *read_segments(const ElfReader &r, const std::vector<uint8_t> &file);
    const char *read_symbols(const ElfReader &r);
    void add_symbol(const ElfReader &r, uint64_t p, uint32_t stroff, uint32_t strsize);
    void size_functions();
    void find_code();

    uint32_t entry_ = 0;
    std::vector<Mapping> mapping_; // while parsing
    std::vector<Segment> segments_;
    std::vector<Symbol> symbols_; // sorted by address
    std::vector<CodeRange> code_;
};

} // namespace sim
