// The call tree and block counts of a run, written as collapsed stacks, a
// table of the top functions, and LCOV line coverage.
#include "sim/emulator/profile.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "sim/emulator/emulator.h"

namespace sim {

namespace {
constexpr uint32_t kFlashBase = Emulator::kFlashBase, kFlashSize = Emulator::kFlashSize;
} // namespace

Profile::Profile(const ElfImage &elf) : elf_(elf), flash_functions_(kFlashSize / 2, 0)
{
    nodes_.push_back({-1, -1}); // the root: before the first block
}

int32_t Profile::function(uint32_t addr)
{
    auto lookup = [this](uint32_t a) {
        const ElfImage::Symbol *s = elf_.containing(a);
        return s && s->function ? int32_t(s - elf_.symbols().data()) : -1;
    };
    if (addr - kFlashBase >= kFlashSize) return lookup(addr);
    int32_t &f = flash_functions_[(addr - kFlashBase) >> 1];
    if (f == 0) f = lookup(addr) + 2;
    return f - 2;
}

int32_t Profile::child(int32_t parent, int32_t f)
{
    const uint64_t key = uint64_t(uint32_t(parent)) << 32 | uint32_t(f + 1);
    auto [it, added] = children_.try_emplace(key, int32_t(nodes_.size()));
    if (added) nodes_.push_back({parent, f});
    return it->second;
}

void Profile::enter(uint32_t addr, int32_t f)
{
    const int32_t top = nodes_[cur_].function;
    if (f == top) return; // a loop back to the function's first instruction
    if (f >= 0 && addr == entry_of(f)) {
        cur_ = child(cur_, f); // a call, or an exception handler's entry
        return;
    }
    for (int32_t n = nodes_[cur_].parent; n > 0; n = nodes_[n].parent) {
        if (nodes_[n].function == f) {
            cur_ = n; // a return to a caller (or from an exception handler)
            return;
        }
    }
    cur_ = child(cur_ ? nodes_[cur_].parent : 0, f);
}

std::string Profile::name(int32_t f) const { return f < 0 ? "[unknown]" : elf_.symbols()[size_t(f)].shown; }

bool Profile::write_stacks(const std::string &path, std::string *error) const
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    std::map<std::string, uint64_t> lines; // sorted, and merged where names coincide
    for (size_t i = 1; i < nodes_.size(); i++) {
        if (!nodes_[i].cycles) continue;
        std::vector<int32_t> path_up;
        for (int32_t n = int32_t(i); n > 0; n = nodes_[n].parent) path_up.push_back(nodes_[n].function);
        std::string line;
        for (auto it = path_up.rbegin(); it != path_up.rend(); ++it) line += (line.empty() ? "" : ";") + name(*it);
        lines[line] += nodes_[i].cycles;
    }
    for (const auto &[stack, cycles] : lines) fprintf(f, "%s %llu\n", stack.c_str(), (unsigned long long)cycles);
    const bool ok = fclose(f) == 0;
    if (!ok) *error = path + ": " + strerror(errno);
    return ok;
}

std::string Profile::top(size_t n) const
{
    std::map<int32_t, uint64_t> self, total;
    uint64_t all = 0;
    for (size_t i = 1; i < nodes_.size(); i++) {
        const uint64_t c = nodes_[i].cycles;
        if (!c) continue;
        all += c;
        self[nodes_[i].function] += c;
        std::set<int32_t> seen; // a recursive function counts once
        for (int32_t m = int32_t(i); m > 0; m = nodes_[m].parent)
            if (seen.insert(nodes_[m].function).second) total[nodes_[m].function] += c;
    }
    std::string out;
    auto table = [&](const char *title, const std::map<int32_t, uint64_t> &by) {
        std::vector<std::pair<uint64_t, int32_t>> v;
        for (const auto &[f, c] : by) v.push_back({c, f});
        std::sort(v.begin(), v.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        char line[160];
        snprintf(line, sizeof line, "profile, %s (of %llu cycles):\n", title, (unsigned long long)all);
        out += line;
        for (size_t i = 0; i < std::min(n, v.size()); i++) {
            snprintf(line, sizeof line, "  %12llu %5.1f%%  ", (unsigned long long)v[i].first,
                     all ? 100.0 * double(v[i].first) / double(all) : 0.0);
            out += line + name(v[i].second) + "\n";
        }
    };
    table("cycles in the function itself", self);
    table("cycles with its callees", total);
    return out;
}

// ---- line coverage --------------------------------------------------------------------

namespace {

struct Row {
    uint32_t addr;
    bool end; // the end of a sequence: no line from here on
    int line;
    const char *file;
};

// Every row of every compilation unit's line table, by address. A file
// named relative to the folder it was compiled in is named from there;
// names holds the names the rows point to.
bool line_rows(Dwarf *dw, std::vector<Row> *rows, std::set<std::string> *names)
{
    Dwarf_Off off = 0, next = 0;
    size_t header = 0;
    while (dwarf_nextcu(dw, off, &next, &header, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die cu;
        Dwarf_Lines *lines = nullptr;
        size_t n = 0;
        if (dwarf_offdie(dw, off + header, &cu) && dwarf_getsrclines(&cu, &lines, &n) == 0) {
            Dwarf_Attribute attr;
            const char *dir = dwarf_formstring(dwarf_attr(&cu, DW_AT_comp_dir, &attr));
            for (size_t i = 0; i < n; i++) {
                Dwarf_Line *l = dwarf_onesrcline(lines, i);
                Dwarf_Addr a = 0;
                int line = 0;
                bool end = false;
                dwarf_lineaddr(l, &a);
                dwarf_lineno(l, &line);
                dwarf_lineendsequence(l, &end);
                const char *file = dwarf_linesrc(l, nullptr, nullptr);
                // Functions the linker dropped keep rows from address 0.
                if (a < kFlashBase) continue;
                std::string name = file ? file : "";
                if (dir && !name.empty() && name[0] != '/')
                    name = (std::filesystem::path(dir) / name).lexically_normal();
                rows->push_back({uint32_t(a), end, line, names->insert(std::move(name)).first->c_str()});
            }
        }
        off = next;
    }
    // Within one address, a sequence's end comes before what starts there.
    std::stable_sort(rows->begin(), rows->end(),
                     [](const Row &a, const Row &b) { return a.addr != b.addr ? a.addr < b.addr : a.end > b.end; });
    return !rows->empty();
}

} // namespace

bool Profile::write_lcov(const std::string &path, const std::string &elf_path, std::string *error) const
{
    const int fd = open(elf_path.c_str(), O_RDONLY);
    if (fd < 0) {
        *error = elf_path + ": " + strerror(errno);
        return false;
    }
    Dwarf *dw = dwarf_begin(fd, DWARF_C_READ);
    std::vector<Row> rows;
    std::set<std::string> names;
    if (!dw || !line_rows(dw, &rows, &names)) {
        if (dw) dwarf_end(dw);
        close(fd);
        *error = elf_path + ": no DWARF line table (build with -g)";
        return false;
    }
    // Every line of the table, not run until a block covers it.
    std::map<std::string, std::map<int, uint64_t>> files;
    for (const Row &r : rows)
        if (!r.end && r.line > 0) files[r.file][r.line];
    for (const auto &[key, runs] : hits_) {
        const uint32_t begin = uint32_t(key >> 32), end = begin + uint32_t(key);
        // The rows in effect at begin (all of those at one address hold
        // up to the next address), then every row that starts inside the block.
        auto it =
            std::upper_bound(rows.begin(), rows.end(), begin, [](uint32_t a, const Row &r) { return a < r.addr; });
        if (it != rows.begin()) {
            const uint32_t at = std::prev(it)->addr;
            it = std::lower_bound(rows.begin(), it, at, [](const Row &r, uint32_t a) { return r.addr < a; });
        }
        std::set<std::pair<const char *, int>> lines; // a line counts once a run of the block
        for (; it != rows.end() && it->addr < end; ++it)
            if (!it->end && it->line > 0) lines.insert({it->file, it->line});
        for (const auto &[file, line] : lines) files[file][line] += runs;
    }
    dwarf_end(dw);
    close(fd);

    FILE *f = fopen(path.c_str(), "w");
    if (!f) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    fprintf(f, "TN:firmware\n");
    for (const auto &[file, lines] : files) {
        // The toolchain's libraries name sources of the machine they were
        // built on: only files that are here can be shown.
        if (::access(file.c_str(), R_OK) != 0) continue;
        fprintf(f, "SF:%s\n", file.c_str());
        size_t hit = 0;
        for (const auto &[line, count] : lines) {
            fprintf(f, "DA:%d,%llu\n", line, (unsigned long long)count);
            hit += count != 0;
        }
        fprintf(f, "LH:%zu\nLF:%zu\nend_of_record\n", hit, lines.size());
    }
    const bool ok = fclose(f) == 0;
    if (!ok) *error = path + ": " + strerror(errno);
    return ok;
}

} // namespace sim
