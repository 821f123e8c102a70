#include "sim/vboard/trace_io.h"

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

// The chip image names the instruction as "the instruction at PC 0x... (f+0x..)".
std::string firmware_pc(Board &board)
{
    static const std::string kPrefix = "the instruction at PC ";
    std::string where = board.cpu().where();
    if (where.empty()) return "-";
    if (where.compare(0, kPrefix.size(), kPrefix) == 0) where.erase(0, kPrefix.size());
    return where;
}

} // namespace

bool IoTrace::open(const std::string &path, std::string *error)
{
    file_ = fopen(path.c_str(), "w");
    if (!file_) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    setvbuf(file_, nullptr, _IOFBF, size_t(1) << 20);
    fputs("# register accesses: virtual time (ms), read or write and bits, block.register, value, firmware PC\n",
          file_);
    return true;
}

void IoTrace::attach(Board &board)
{
    board.on_access = [this, &board](uint32_t addr, uint32_t value, bool read, unsigned bytes) {
        line(board, addr, value, read, bytes);
    };
}

void IoTrace::line(Board &board, uint32_t addr, uint32_t value, bool read, unsigned bytes)
{
    if (outputs_muted()) return;
    char reg[96];
    const Device *dev = board.bus().find(addr);
    const char *name = dev ? dev->reg_name(addr) : nullptr;
    if (!dev)
        snprintf(reg, sizeof reg, "0x%08X", addr);
    else if (name)
        snprintf(reg, sizeof reg, "%s.%s", dev->name().c_str(), name);
    else
        snprintf(reg, sizeof reg, "%s+0x%X", dev->name().c_str(), addr - dev->base());
    fprintf(file_, "%14.6f %c%-2u %-24s 0x%0*X %s\n", double(board.now()) / double(kPsPerMs), read ? 'r' : 'w',
            bytes * 8, reg, int(bytes * 2), value, firmware_pc(board).c_str());
}

void IoTrace::flush()
{
    if (file_) fflush(file_);
}

} // namespace sim
