/*
 * Writes a board's register accesses to a text file, keeping those that pass a time window and an
 * address filter. IoFilter::parse() turns the user's list into address ranges, some narrowed to
 * one register name. IoTrace::open() creates the file and must succeed before attach() hooks the
 * board, because line() writes to the file without testing it. From then on each access goes
 * through the hook to the window, the filter and line(). Output collects in a large buffer until
 * it fills or flush() is called.
 */
#include "sim/vboard/trace_io.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim/engine/regs.h"
#include "sim/machine/memory_map.h"

namespace sim {

namespace {

// The chip image names the instruction as "the instruction at PC 0x... (f+0x..)".
std::string firmware_pc(Board &board)
{
    static const std::string kPrefix = "the instruction at PC ";
    std::string where = board.cpu().where();
    // An empty position becomes "-", so the last column is filled on every line. Text without the
    // prefix is kept whole.
    if (where.empty()) return "-";
    if (where.compare(0, kPrefix.size(), kPrefix) == 0) where.erase(0, kPrefix.size());
    return where;
}

bool parse_address(const std::string &s, uint32_t *addr)
{
    // Ten characters at most means 0x and eight hex digits, the most that fit in 32 bits.
    if (s.size() < 3 || s.size() > 10 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    char *end = nullptr;
    const unsigned long v = strtoul(s.c_str() + 2, &end, 16);
    if (*end || end == s.c_str() + 2) return false;
    *addr = uint32_t(v);
    return true;
}

bool names_register(const Device &dev, const std::string &reg)
{
    for (const RegisterSet &set : dev.register_sets())
        for (const RegDef &d : set.regs)
            if (!strcasecmp(d.name, reg.c_str())) return true;
    return false;
}

} // namespace

bool IoFilter::parse(Board &board, const std::string &list, std::string *error)
{
    // Starts afresh, so a filter can be parsed again. When parse() returns false, the items before
    // the bad one remain, and the filter should not be used.
    items_.clear();
    some_kept_ = false;
    size_t from = 0;
    while (from <= list.size()) {
        // The last item has no comma, so its end is clipped to the list's size. For "A,B" the
        // second item ends at 3, from becomes 4 and the loop stops.
        const size_t comma = std::min(list.find(',', from), list.size());
        std::string item = list.substr(from, comma - from);
        from = comma + 1;
        Item it{};
        if (item.size() > 1 && item[0] == '-') {
            it.leave_out = true;
            item.erase(0, 1);
        }
        // One keeping item anywhere changes the default in keeps() from "everything" to "only what
        // is named".
        some_kept_ |= !it.leave_out;
        const size_t dash = item.find('-');
        // Addresses are tried first. A single one becomes a range of one address; both ends of a
        // range are inclusive.
        if (parse_address(item.substr(0, dash), &it.lo)) {
            it.hi = it.lo;
            if (dash != std::string::npos && (!parse_address(item.substr(dash + 1), &it.hi) || it.hi < it.lo)) {
                *error = "bad address range '" + item + "' (0xFIRST-0xLAST)";
                return false;
            }
            items_.push_back(it);
            continue;
        }
        const size_t dot = item.find('.');
        const std::string name = item.substr(0, dot);
        const BlockRow *row = nullptr;
        // Lengths must agree before the letters are compared; otherwise "SPI" would match the
        // start of SPI0.
        for (const BlockRow &r : kMemoryMap)
            if (r.name.size() == name.size() && !strncasecmp(r.name.data(), name.data(), name.size())) row = &r;
        if (!row) {
            std::string known;
            for (const BlockRow &r : kMemoryMap) known += (known.empty() ? "" : ", ") + std::string(r.name);
            *error = "'" + item + "' is no block, register or address (0x...) (the blocks: " + known + ")";
            return false;
        }
        const Device *dev = board.bus().find(row->base);
        it.lo = row->base;
        // Inclusive end: a block of 0x1000 bytes at 0x40042000 ends at 0x40042FFF. Subtracting 1
        // first also keeps a block that reaches the top of the address space from wrapping to 0.
        it.hi = row->base + (dev->size() - 1);
        if (dot != std::string::npos) {
            // `block` is set only for a register item. For a whole block it stays null, and
            // matches() decides by the range alone.
            it.block = dev;
            it.reg = item.substr(dot + 1);
            if (!names_register(*dev, it.reg)) {
                *error = std::string(row->name) + " has no register '" + it.reg + "'";
                return false;
            }
        }
        items_.push_back(it);
    }
    return true;
}

bool IoFilter::Item::matches(uint32_t addr) const
{
    if (addr < lo || addr > hi) return false;
    if (!block) return true;
    const char *name = block->reg_name(addr);
    // An address the model has no name for never matches a register item.
    return name && !strcasecmp(name, reg.c_str());
}

// Kept: named by an item that keeps (or none keeps), and by none left out.
bool IoFilter::keeps(uint32_t addr) const
{
    // For "CNN,-CNN.FIFO_DATA" the default is to drop: other CNN registers are kept, while
    // FIFO_DATA matches both items and is dropped. Leaving out wins whatever the order of the
    // items. A filter that was never parsed has no items and keeps every address.
    bool kept = !some_kept_;
    for (const Item &it : items_) {
        if (!it.matches(addr)) continue;
        if (it.leave_out) return false;
        kept = true;
    }
    return kept;
}

bool IoTrace::open(const std::string &path, std::string *error)
{
    file_ = fopen(path.c_str(), "w");
    if (!file_) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    // Has to come before the first write to the stream. With 1 MiB buffered, a process that ends
    // without a normal exit loses the last lines unless flush() ran.
    setvbuf(file_, nullptr, _IOFBF, size_t(1) << 20);
    fputs("# register accesses: virtual time (ms), read or write and bits, block.register, value, firmware PC\n",
          file_);
    return true;
}

void IoTrace::attach(Board &board, IoFilter filter, TraceWindow window)
{
    filter_ = std::move(filter);
    window_ = window;
    // The hook holds `this` and a reference to the board, so this object must stay in place and
    // both must live as long as accesses are reported. Assigning it replaces any earlier hook.
    board.on_access = [this, &board](uint32_t addr, uint32_t value, bool read, unsigned bytes) {
        if (window_.holds(board.now()) && filter_.keeps(addr)) line(board, addr, value, read, bytes);
    };
}

void IoTrace::line(Board &board, uint32_t addr, uint32_t value, bool read, unsigned bytes)
{
    if (outputs_muted()) return;
    char reg[96];
    // Three forms of the name: the bare address when no device answers there, block.register when
    // the model names it, else the block and the offset from its base.
    const Device *dev = board.bus().find(addr);
    const char *name = dev ? dev->reg_name(addr) : nullptr;
    if (!dev)
        snprintf(reg, sizeof reg, "0x%08X", addr);
    else if (name)
        snprintf(reg, sizeof reg, "%s.%s", dev->name().c_str(), name);
    else
        snprintf(reg, sizeof reg, "%s+0x%X", dev->name().c_str(), addr - dev->base());
    // Bits and digits follow the access size: a 2-byte read of 0x41 shows as r16 and 0x0041.
    fprintf(file_, "%14.6f %c%-2u %-24s 0x%0*X %s\n", double(board.now()) / double(kPsPerMs), read ? 'r' : 'w',
            bytes * 8, reg, int(bytes * 2), value, firmware_pc(board).c_str());
}

void IoTrace::flush()
{
    // Does nothing when no file was opened.
    if (file_) fflush(file_);
}

} // namespace sim
