// Interrupt lines. A block drives a level on the line it was given, computed
// in one place from its flags and enables; whatever sits at the other end (the
// NVIC) decides what a level means. A line that was never connected goes
// nowhere (a block tested alone).
#pragma once

namespace sim {

class IrqSink {
  public:
    virtual ~IrqSink() = default;
    virtual void set_level(int line, bool level) = 0;
};

class IrqLine {
  public:
    IrqLine() = default;
    IrqLine(IrqSink *sink, int line) : sink_(sink), line_(line) {}
    void set(bool level)
    {
        if (level == level_) return;
        level_ = level;
        if (sink_) sink_->set_level(line_, level);
    }
    bool level() const { return level_; }
    int number() const { return line_; }

  private:
    IrqSink *sink_ = nullptr;
    int line_ = -1;
    bool level_ = false;
};

} // namespace sim
