/*
 * Turns the bytes of a 32-bit little-endian ARM ELF file into segments, symbols and code ranges,
 * and names the function or object behind an address. Loading reads the whole file and hands it to
 * the parser, which checks the header, copies out segments and symbols, then derives function
 * extents, code ranges and printable names. Those later steps rely on the symbols being sorted by
 * address, as does the lookup by address. Errors travel up as a text, with the file's name put in
 * front at the end.
 */
#include "sim/emulator/elf.h"

#include <cxxabi.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace sim {

// Reads numbers byte by byte, so neither the host's byte order nor the alignment of an offset
// matters. The number readers check no bounds: call has() for the range first. It only refers to
// the bytes, so the vector must outlive it. It stands outside the unnamed namespace because member
// functions of ElfImage take it as a parameter.
class ElfReader {
  public:
    explicit ElfReader(const std::vector<uint8_t> &b) : b_(b) {}
    // Offsets are 64 bits wide so that the sum of two 32-bit fields of the file cannot wrap round
    // and pass as a small number.
    bool has(uint64_t off, uint64_t n) const { return off + n <= b_.size(); }
    uint8_t u8(uint64_t off) const { return b_[off]; }
    uint16_t u16(uint64_t off) const { return uint16_t(b_[off] | b_[off + 1] << 8); }
    uint32_t u32(uint64_t off) const { return uint32_t(u16(off)) | uint32_t(u16(off + 2)) << 16; }
    // Ends at a zero byte, at limit or at the end of the file, whichever comes first, so a name
    // without its terminator is cut there.
    std::string str(uint64_t off, uint64_t limit) const
    {
        std::string s;
        while (off < limit && off < b_.size() && b_[off]) s.push_back(char(b_[off++]));
        return s;
    }

  private:
    const std::vector<uint8_t> &b_;
};

namespace {

constexpr uint16_t kMachineArm = 40;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kPfX = 1;

// Returns false in every case, so that a caller can report and leave in one statement; error may
// be null.
bool fail(std::string *error, const std::string &name, const std::string &why)
{
    if (error) *error = name + ": " + why;
    return false;
}

} // namespace

bool ElfImage::load(const std::string &path, std::string *error)
{
    std::error_code ec;
    // With an error code the test does not throw: a path that does not exist counts as no folder
    // and is reported by the open below.
    if (std::filesystem::is_directory(path, ec))
        return fail(error, path, "a folder, not a chip image (the build's firmware.elf)");
    std::ifstream f(path, std::ios::binary);
    if (!f) return fail(error, path, std::string("cannot open the file: ") + strerror(errno));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) return fail(error, path, "cannot read the file");
    return parse(std::move(bytes), path, error);
}

bool ElfImage::parse(std::vector<uint8_t> file, const std::string &name, std::string *error)
{
    const ElfReader r(file);
    // 52 bytes are the whole ELF32 header; after this check its fixed fields can be read without
    // further ones.
    if (!r.has(0, 52) || std::memcmp(file.data(),
                                     "\x7F"
                                     "ELF",
                                     4) != 0)
        return fail(error, name, "not an ELF file");
    if (r.u8(4) != 1 || r.u8(5) != 1) return fail(error, name, "not a 32-bit little-endian ELF file");
    if (r.u16(18) != kMachineArm) return fail(error, name, "not an ARM executable");
    entry_ = r.u32(24);
    const char *why = read_segments(r, file);
    if (!why) why = read_symbols(r);
    if (why) return fail(error, name, why);
    // The order matters: extents need the sorted symbols and the segments, and the mapping symbols
    // serve find_code() only, so they are dropped after it. Names are made readable once here, not
    // at each describe().
    size_functions();
    find_code();
    for (Symbol &s : symbols_) s.shown = readable_name(s.name);
    mapping_.clear();
    return true;
}

// The loadable segments; an error text, or null.
const char *ElfImage::read_segments(const ElfReader &r, const std::vector<uint8_t> &file)
{
    const uint32_t phoff = r.u32(28);
    const uint16_t phentsize = r.u16(42), phnum = r.u16(44);
    segments_.clear();
    for (unsigned i = 0; i < phnum; i++) {
        // Entries are phentsize apart, which may be more than the 32 bytes read from each; the
        // 64-bit product keeps a large offset from wrapping.
        const uint64_t ph = phoff + uint64_t(i) * phentsize;
        if (phentsize < 32 || !r.has(ph, 32)) return "program header outside the file";
        if (r.u32(ph) != kPtLoad) continue;
        Segment s;
        const uint32_t offset = r.u32(ph + 4), filesz = r.u32(ph + 16);
        s.vaddr = r.u32(ph + 8);
        s.paddr = r.u32(ph + 12);
        s.memsz = r.u32(ph + 20);
        s.flags = r.u32(ph + 24);
        // A segment with a memory size of 0 is let through even if it has file bytes.
        if (filesz > s.memsz && s.memsz) return "a segment has more file bytes than memory";
        if (!r.has(offset, filesz)) return "a segment reaches past the end of the file";
        s.bytes.assign(file.begin() + offset, file.begin() + offset + filesz);
        segments_.push_back(std::move(s));
    }
    return segments_.empty() ? "no loadable segment" : nullptr;
}

// Symbols: every symbol table's functions, objects and mapping symbols.
const char *ElfImage::read_symbols(const ElfReader &r)
{
    const uint32_t shoff = r.u32(32);
    const uint16_t shentsize = r.u16(46), shnum = r.u16(48);
    symbols_.clear();
    mapping_.clear();
    for (unsigned i = 0; i < shnum; i++) {
        const uint64_t sh = shoff + uint64_t(i) * shentsize;
        if (shentsize < 40 || !r.has(sh, 40)) return "section header outside the file";
        if (r.u32(sh + 4) != kShtSymtab) continue;
        const uint32_t off = r.u32(sh + 16), size = r.u32(sh + 20), link = r.u32(sh + 24);
        const uint64_t strsh = shoff + uint64_t(link) * shentsize;
        // The link is the section index of the table's string table; its header must lie in the
        // file before the next line reads from it.
        if (link >= shnum || !r.has(off, size) || !r.has(strsh, 40)) return "bad symbol table";
        const uint32_t stroff = r.u32(strsh + 16), strsize = r.u32(strsh + 20);
        if (!r.has(stroff, strsize)) return "bad string table";
        // An entry has 16 bytes; a rest shorter than that is ignored, so a size of 40 gives two
        // entries.
        for (uint64_t p = off; p + 16 <= uint64_t(off) + size; p += 16) add_symbol(r, p, stroff, strsize);
    }
    // size_functions() and containing() depend on this order. Being stable, the sort leaves
    // symbols at one address in table order.
    std::stable_sort(symbols_.begin(), symbols_.end(),
                     [](const Symbol &a, const Symbol &b) { return a.addr() < b.addr(); });
    return nullptr;
}

// The symbol table entry at p.
void ElfImage::add_symbol(const ElfReader &r, uint64_t p, uint32_t stroff, uint32_t strsize)
{
    const uint32_t nameoff = r.u32(p);
    const uint8_t info = r.u8(p + 12);
    const uint16_t shndx = r.u16(p + 14);
    if (shndx == 0 || nameoff >= strsize) return; // undefined
    std::string sname = r.str(uint64_t(stroff) + nameoff, uint64_t(stroff) + strsize);
    const unsigned type = info & 0xF, bind = info >> 4;
    // For a name of just two characters, index 2 is the string's terminating zero, so both "$t"
    // and "$t.5" match.
    if (sname.size() >= 2 && sname[0] == '$' && (sname[2] == '\0' || sname[2] == '.') &&
        (sname[1] == 't' || sname[1] == 'a' || sname[1] == 'd')) {
        mapping_.push_back({r.u32(p + 4), sname[1]});
        return;
    }
    if (type != 1 && type != 2) return; // objects and functions only
    if (sname.empty()) return;
    Symbol s;
    s.name = std::move(sname);
    s.value = r.u32(p + 4);
    s.size = r.u32(p + 8);
    s.function = type == 2;
    s.weak = bind == 2;
    symbols_.push_back(std::move(s));
}

// Hand-written functions often carry no size: they reach to the next
// symbol, or the end of their segment.
void ElfImage::size_functions()
{
    for (size_t i = 0; i < symbols_.size(); i++) {
        Symbol &s = symbols_[i];
        s.extent = s.size;
        if (s.size || !s.function) continue;
        uint32_t end = 0;
        for (const Segment &g : segments_)
            if (s.addr() >= g.vaddr && s.addr() - g.vaddr < g.bytes.size()) end = g.vaddr + uint32_t(g.bytes.size());
        // Symbols at the same address are aliases and do not end the function; the first higher
        // address does. Without a size, a function at 0x100 followed by symbols at 0x100 and 0x120
        // gets the extent 0x20.
        for (size_t j = i + 1; j < symbols_.size(); j++) {
            if (symbols_[j].addr() > s.addr()) {
                end = end ? std::min(end, symbols_[j].addr()) : symbols_[j].addr();
                break;
            }
        }
        // With neither a segment nor a later symbol to bound it, end is 0 and the extent stays 0;
        // containing() then matches its first address alone.
        if (end > s.addr()) s.extent = std::min<uint32_t>(end - s.addr(), 0x10000);
    }
}

// Where the Thumb code is: from the mapping symbols, else from the Thumb
// functions, else all executable segments.
void ElfImage::find_code()
{
    code_.clear();
    std::vector<std::pair<uint32_t, uint32_t>> exec;
    for (const Segment &s : segments_)
        if (s.flags & kPfX) exec.push_back({s.vaddr, s.vaddr + uint32_t(s.bytes.size())});
    // The end of the executable segment that holds a, or 0 if none does. Only bytes present in the
    // file count.
    auto exec_end = [&exec](uint32_t a) -> uint32_t {
        for (auto [b, e] : exec)
            if (a >= b && a < e) return e;
        return 0;
    };
    std::vector<Mapping> &mapping = mapping_;
    std::stable_sort(mapping.begin(), mapping.end(),
                     [](const Mapping &a, const Mapping &b) { return a.addr < b.addr; });
    for (size_t i = 0; i < mapping.size(); i++) {
        if (mapping[i].kind != 't') continue;
        // Several mapping symbols at one address: the last one decides.
        if (i + 1 < mapping.size() && mapping[i + 1].addr == mapping[i].addr) continue;
        const uint32_t seg_end = exec_end(mapping[i].addr);
        if (!seg_end) continue;
        uint32_t end = seg_end;
        // The code runs to the next mapping symbol of whatever kind, or to the segment's end: "$t"
        // at 0x100 and "$d" at 0x140 give 0x100 to 0x140.
        for (size_t j = i + 1; j < mapping.size(); j++) {
            if (mapping[j].addr > mapping[i].addr) {
                end = std::min(end, mapping[j].addr);
                break;
            }
        }
        code_.push_back({mapping[i].addr, end});
    }
    if (code_.empty()) {
        for (const Symbol &s : symbols_)
            if (s.function && (s.value & 1) && s.size && exec_end(s.addr()))
                code_.push_back({s.addr(), s.addr() + s.size});
    }
    if (code_.empty())
        for (auto [b, e] : exec) code_.push_back({b, e});
}

// Compares the name as it stands in the file, not the readable one. With duplicates the lowest
// address wins; the pointer holds until the next parse.
const ElfImage::Symbol *ElfImage::find(std::string_view name) const
{
    for (const Symbol &s : symbols_)
        if (s.name == name) return &s;
    return nullptr;
}

const ElfImage::Symbol *ElfImage::containing(uint32_t addr) const
{
    const Symbol *best = nullptr;
    // The symbols are sorted by address: look at those that start at or
    // below addr, nearest first, functions before objects.
    auto it = std::upper_bound(symbols_.begin(), symbols_.end(), addr,
                               [](uint32_t a, const Symbol &s) { return a < s.addr(); });
    for (auto i = it; i != symbols_.begin();) {
        --i;
        // The symbol starts at or below addr, so the difference cannot wrap. An extent of 0 counts
        // as 1, so a symbol without a size still matches its own address.
        const bool inside = addr - i->addr() < std::max<uint32_t>(i->extent, 1);
        if (!inside) {
            if (addr - i->addr() > 0x100000) break; // far below: nothing further down can hold it
            continue;
        }
        if (i->function) return &*i;
        // An object is only remembered, the nearest one first, since a function further down may
        // still hold the address.
        if (!best) best = &*i;
    }
    return best;
}

std::string readable_name(const std::string &mangled)
{
    int status = -1;
    // Fails for names that are not mangled, such as those of C functions, which are then kept as
    // they are. The result is allocated with malloc, hence the free() below.
    char *d = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    std::string s = status == 0 && d ? d : mangled;
    free(d);
    // The parameter list would only lengthen the line (and may hold ';').
    const std::string anonymous = "(anonymous namespace)";
    size_t p = s.find('(');
    // A parenthesis that opens "(anonymous namespace)" is part of the name, so "(anonymous
    // namespace)::f(int)" becomes "(anonymous namespace)::f".
    while (p != std::string::npos && s.compare(p, anonymous.size(), anonymous) == 0)
        p = s.find('(', p + anonymous.size());
    if (p != std::string::npos) s.resize(p);
    return s;
}

std::string ElfImage::describe(uint32_t addr) const
{
    char buf[256];
    const Symbol *s = containing(addr);
    if (!s) {
        snprintf(buf, sizeof buf, "0x%08X", addr);
    } else if (addr == s->addr()) {
        snprintf(buf, sizeof buf, "0x%08X (%s)", addr, s->shown.c_str());
    } else {
        // An address 4 bytes into main at 0x08000100 reads "0x08000104 (main+0x4)"; a text too
        // long for the buffer is cut.
        snprintf(buf, sizeof buf, "0x%08X (%s+0x%X)", addr, s->shown.c_str(), addr - s->addr());
    }
    return buf;
}

} // namespace sim
