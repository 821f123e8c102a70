// The console's text as the window shows it: the last lines, with the line
// being written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace sim::win {

// Bytes as a terminal shows them: CR returns to the line's start, LF starts a
// new line, BS steps back, TAB to the next multiple of 8; long lines wrap.
class ConsoleText {
  public:
    static constexpr size_t kKeep = 500;
    ConsoleText() { lines_.emplace_back(); }
    void put(uint8_t c)
    {
        std::string &line = lines_.back();
        switch (c) {
        case '\r': col_ = 0; return;
        case '\n': new_line(); return;
        case '\b':
            if (col_ > 0) col_--;
            return;
        case '\t':
            do put(' ');
            while (col_ % 8 != 0);
            return;
        default: break;
        }
        if (c < 0x20) return;
        if (col_ >= size_t(kConsoleCols)) {
            new_line();
            return put(c);
        }
        if (col_ < line.size())
            line[col_] = char(c);
        else
            line.append(col_ - line.size(), ' ').push_back(char(c));
        col_++;
    }
    // The last n lines (the line being written last).
    std::vector<std::string> tail(size_t n) const
    {
        const size_t from = lines_.size() > n ? lines_.size() - n : 0;
        return std::vector<std::string>(lines_.begin() + long(from), lines_.end());
    }

  private:
    void new_line()
    {
        lines_.emplace_back();
        col_ = 0;
        if (lines_.size() > kKeep) lines_.pop_front();
    }
    std::deque<std::string> lines_;
    size_t col_ = 0;
};

} // namespace sim::win
