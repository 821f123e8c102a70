/*
 * Writes a board's wire activity as a VCD text file. trace_vcd samples the starting levels, opens
 * the file and sets hooks on the board's models. The hooks share one VcdWriter and hand it either
 * a single level change or a VcdWave, which yields its changes one by one. The writer keeps waves
 * in a heap by next change and drains those due before it takes anything new, so calls must come
 * with non-decreasing times. The board's stop hook ends the file, and later calls do nothing.
 */
#include "sim/vboard/vcd.h"

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstring>

#include "sim/machine/board.h"
#include "sim/machine/memory_map.h"

namespace sim {

const std::vector<std::string_view> kVcdSignals = {
    "led1",    "led2",     "pb1",      "pb2",        "uart0_tx",  "uart0_rx",  "spi0_sck", "spi0_mosi",
    "spi0_ss", "sccb_scl", "sccb_sda", "pcif_vsync", "pcif_href", "pcif_pclk", "cnn_busy",
};

// The output list is emptied first and filled name by name, so after a false return it may hold
// names accepted before the bad one. Order follows the request and repeats are dropped:
// "pb1,led1,pb1" gives pb1 index 0 and led1 index 1.
bool parse_vcd_signals(const std::string &list, std::vector<std::string> *signals, std::string *error)
{
    signals->clear();
    if (list.empty() || list == "all") {
        signals->assign(kVcdSignals.begin(), kVcdSignals.end());
        return true;
    }
    size_t from = 0;
    // With <= a trailing comma still yields a last, empty name: "led1," has size 5 and the second
    // pass starts at 5. The empty name matches nothing and is reported as unknown.
    while (from <= list.size()) {
        const size_t comma = std::min(list.find(',', from), list.size());
        const std::string name = list.substr(from, comma - from);
        from = comma + 1;
        bool group = false;
        for (std::string_view s : kVcdSignals)
            if (s.size() > name.size() && s.substr(0, name.size()) == name && s[name.size()] == '_') {
                group = true;
                if (std::find(signals->begin(), signals->end(), s) == signals->end()) signals->emplace_back(s);
            }
        if (group) continue;
        if (std::find(kVcdSignals.begin(), kVcdSignals.end(), name) == kVcdSignals.end()) {
            std::string known;
            for (std::string_view s : kVcdSignals) known += (known.empty() ? "" : ", ") + std::string(s);
            *error = "unknown signal '" + name + "' (the signals: " + known + ")";
            return false;
        }
        if (std::find(signals->begin(), signals->end(), name) == signals->end()) signals->push_back(name);
    }
    return true;
}

// ---- the file ------------------------------------------------------------------------

namespace {
constexpr size_t kFlushBytes = 1 << 20;

// The standard heap calls keep the greatest element in front; comparing with > turns that round,
// so front() is the wave due soonest.
bool later(const std::unique_ptr<VcdWave> &a, const std::unique_ptr<VcdWave> &b) { return a->t > b->t; }

char id_of(int signal) { return char('!' + signal); }
} // namespace

VcdWriter::VcdWriter(FILE *file, const std::vector<std::string> &signals, const std::vector<bool> &initial,
                     TraceWindow window)
    : file_(file), level_(initial), window_(window)
{
    buf_ = "$version vboard (virtual time) $end\n$timescale 1 ns $end\n$scope module board $end\n";
    for (size_t i = 0; i < signals.size(); i++)
        buf_ += "$var wire 1 " + std::string(1, id_of(int(i))) + " " + signals[i] + " $end\n";
    buf_ += "$upscope $end\n$enddefinitions $end\n";
    // For a window that opens later, the dump waits for the first change inside it or for
    // finish(), as the levels at its start are not known yet.
    if (window_.from == 0) dump_levels(0);
}

// The time stamp and every signal's level: where the file's changes start.
void VcdWriter::dump_levels(uint64_t ns)
{
    std::string s = "#" + std::to_string(ns) + "\n$dumpvars\n";
    for (size_t i = 0; i < level_.size(); i++) s += std::string(level_[i] ? "1" : "0") + id_of(int(i)) + "\n";
    put(s + "$end\n");
    stamp_ = ns;
    dumped_ = true;
}

VcdWriter::~VcdWriter()
{
    if (file_) fclose(file_);
}

void VcdWriter::put(std::string_view s)
{
    buf_.append(s);
    if (buf_.size() >= kFlushBytes) {
        bytes_ += fwrite(buf_.data(), 1, buf_.size(), file_);
        buf_.clear();
    }
}

// Times come in picoseconds and are rounded to the nearest nanosecond: 1499 becomes 1, 1500
// becomes 2. A change to the level a signal already has is dropped, so waves and hooks need not
// compare levels first.
void VcdWriter::emit(Time t, int signal, bool level)
{
    if (signal < 0 || level_[size_t(signal)] == level) return;
    if (!window_.holds(t)) {
        if (t < window_.from) level_[size_t(signal)] = level; // what the window starts with
        return;
    }
    // This has to come before level_ takes the new value: the dump shows the levels at the
    // window's start, and this change follows as its own entry.
    if (!dumped_) dump_levels((window_.from + 500) / 1000);
    level_[size_t(signal)] = level;
    const uint64_t ns = (t + 500) / 1000;
    char line[32];
    int n = 0;
    if (ns != stamp_) {
        stamp_ = ns;
        n = snprintf(line, sizeof line, "#%llu\n", (unsigned long long)ns);
    }
    line[n++] = level ? '1' : '0';
    line[n++] = id_of(signal);
    line[n++] = '\n';
    put(std::string_view(line, size_t(n)));
}

// pop_heap moves the earliest wave to the back, outside the heap, where advance() can alter its
// time without breaking the order; push_heap then files it under the new one. A wave with several
// changes due by `now` comes to the front again. A wave's own times must not go backwards.
void VcdWriter::catch_up(Time now)
{
    while (!waves_.empty() && waves_.front()->t <= now) {
        std::pop_heap(waves_.begin(), waves_.end(), later);
        VcdWave &w = *waves_.back();
        emit(w.t, w.signal, w.level);
        if (w.t <= window_.to && w.advance()) // past the window's end nothing more is written
            std::push_heap(waves_.begin(), waves_.end(), later);
        else
            waves_.pop_back();
    }
}

void VcdWriter::change(Time now, int signal, bool level)
{
    if (!file_) return;
    catch_up(now);
    emit(now, signal, level);
}

void VcdWriter::add(Time now, std::unique_ptr<VcdWave> wave)
{
    if (!file_) return;
    // Draining comes before the push, so even a change of the new wave due at `now` waits for the
    // next call.
    catch_up(now);
    waves_.push_back(std::move(wave));
    std::push_heap(waves_.begin(), waves_.end(), later);
}

void VcdWriter::finish(Time now)
{
    if (!file_) return;
    catch_up(now);
    if (now >= window_.from) {
        if (!dumped_) dump_levels((window_.from + 500) / 1000);
        // The closing stamp carries the trace on to the end of the run, or of the window if that
        // came first: after a last change at 5 ns, a stop at 90 ns adds #90. A run that stops
        // before the window opens leaves just the header.
        const uint64_t ns = (std::min(now, window_.to) + 500) / 1000;
        if (ns != stamp_) put("#" + std::to_string(ns) + "\n");
    }
    bytes_ += fwrite(buf_.data(), 1, buf_.size(), file_);
    buf_.clear();
    fclose(file_);
    file_ = nullptr;
    waves_.clear();
}

// ---- the waves -------------------------------------------------------------------------

namespace {

// A UART character: the start bit, the data bits, parity and stop bits, then
// the idle (high) line.
class UartWave : public VcdWave {
  public:
    UartWave(int sig, const Uart::WireChar &c) : c_(c)
    {
        signal = sig;
        set();
    }
    bool advance() override
    {
        // k_ runs from 0 to count inclusive, the extra step being the return to idle: a character
        // of 10 levels makes 11 steps, and emit() drops those that change nothing.
        if (k_ == c_.count) return false;
        k_++;
        set();
        return true;
    }

  private:
    void set()
    {
        t = c_.start + cycles_to_ps(k_, c_.baud);
        level = k_ < c_.count ? (c_.levels >> k_ & 1) : true;
    }
    Uart::WireChar c_;
    unsigned k_ = 0;
};

// A run of SPI characters, MSB first: three changes per bit, in the order of
// the clock mode (CPHA 0: data, leading edge, trailing edge; CPHA 1: leading
// edge, data, trailing edge). The leading edge leaves the idle level (CPOL).
class SpiWave : public VcdWave {
  public:
    SpiWave(int sck, int mosi, const Spi::WireRun &run) : run_(run), sck_(sck), mosi_(mosi)
    {
        cpha_ = run.ctrl2 & 1;
        cpol_ = run.ctrl2 >> 1 & 1;
        period_ = run.low_clocks + run.high_clocks;
        // With one part of the clock given as 0, the leading edge moves to the middle: 0 and 4
        // clocks become an edge after 2. The period keeps its length.
        if (run.low_clocks == 0 || run.high_clocks == 0) run_.low_clocks = period_ / 2;
        // The run needs at least one character and a non-zero bit count, since set() reads the
        // first character at once and divides by the bits.
        steps_ = 3 * run.chars.size() * run.bits;
        set();
    }
    bool advance() override
    {
        if (++step_ >= steps_) return false;
        set();
        return true;
    }

  private:
    void set()
    {
        const uint64_t bit = step_ / 3;
        const unsigned phase = unsigned(step_ % 3);
        const uint16_t c = run_.chars[bit / run_.bits];
        const bool data = c >> (run_.bits - 1 - bit % run_.bits) & 1;
        // low_clocks is the stretch before the leading edge whatever the polarity. One bit's end
        // is the next bit's begin, so times do not go back between steps.
        const uint64_t begin = bit * period_, lead = begin + run_.low_clocks, end = begin + period_;
        uint64_t clocks;
        if (phase == 2) {
            clocks = end, signal = sck_, level = cpol_;
        } else if ((phase == 0) != cpha_) {
            // The test above holds for phase 0 with CPHA 0 and for phase 1 with CPHA 1. With 2 low
            // and 2 high clocks, CPHA 0 sets the first bit's data at 0, then the edges at 2 and 4;
            // CPHA 1 has the edge at 2, data also at 2, and the edge at 4.
            clocks = cpha_ ? lead : begin, signal = mosi_, level = data;
        } else {
            clocks = lead, signal = sck_, level = !cpol_;
        }
        t = run_.start + cycles_to_ps(clocks, run_.input_hz);
    }
    Spi::WireRun run_;
    int sck_, mosi_;
    bool cpha_, cpol_;
    uint64_t period_, steps_, step_ = 0;
};

// A camera frame on the pixel bus: VSYNC high through the blanking rows
// before the first line, HREF high while a line's bytes flow, and a PCLK
// pulse per byte (two bytes a pixel) while HREF is high.
class FrameWave : public VcdWave {
  public:
    FrameWave(int vsync, int href, int pclk, const CameraFrame &f)
        : vsync_(vsync), href_(href), pclk_(pclk), start_(f.start), first_line_(f.first_line),
          line_period_(f.line_period), pixel_period_(f.pixel_period), width_(f.width), height_(f.height)
    {
        t = start_, signal = vsync_, level = true;
    }
    bool advance() override
    {
        if (stage_ == 0) {
            stage_ = 1;
            t = std::max(start_, first_line_), signal = vsync_, level = false;
            return true;
        }
        // Per line: k 0 HREF rises, 1..4W the byte clock, 4W + 1 HREF falls.
        const uint64_t last = 4 * uint64_t(width_) + 1;
        if (stage_ == 1) {
            stage_ = 2;
            k_ = 0;
        } else if (k_ == last) {
            if (++y_ >= height_) return false;
            k_ = 0;
        } else {
            // Without PCLK the step goes from HREF's rise straight to its fall, sparing 4 steps
            // per pixel, or 1280 a line at width 320.
            k_ = pclk_ < 0 ? last : k_ + 1;
        }
        const Time line = first_line_ + Time(y_) * line_period_;
        if (k_ == 0) {
            t = line, signal = href_, level = true;
        } else if (k_ == last) {
            // PCLK's last fall, k = 4W, has this same time and is written just before. With a
            // pixel period of 80 ns, PCLK rises at 20 and 60 and falls at 40 and 80.
            t = line + Time(width_) * pixel_period_, signal = href_, level = false;
        } else {
            // Each byte is half a pixel period: PCLK low for its first half,
            // rising at its middle. Change k - 1 comes at quarter k of the
            // pixel period, rising on even ones.
            t = line + Time(k_) * pixel_period_ / 4, signal = pclk_, level = (k_ - 1) % 2 == 0;
        }
        return true;
    }

  private:
    int vsync_, href_, pclk_;
    Time start_, first_line_, line_period_, pixel_period_;
    int width_, height_;
    int stage_ = 0, y_ = 0;
    uint64_t k_ = 0;
};

} // namespace

// ---- the board's wires -------------------------------------------------------------------

// The UART, SPI, camera interface and accelerator signals, from their
// models' observers; `at` gives a signal's index (-1: not traced).
void watch_blocks(Board &board, const std::shared_ptr<VcdWriter> &vcd, const std::function<int(std::string_view)> &at)
{
    // Indexes are looked up once, here: `at` refers to the caller's locals and must not be kept by
    // the hooks, which outlive this call. They capture the numbers and a share of the writer.
    const int tx = at("uart0_tx"), rx = at("uart0_rx");
    if (tx >= 0 || rx >= 0)
        board.uart(0).on_wire = [vcd, tx, rx](bool is_rx, const Uart::WireChar &c) {
            const int sig = is_rx ? rx : tx;
            if (sig >= 0) vcd->add(c.start, std::make_unique<UartWave>(sig, c));
        };

    Spi &spi = board.spi(0);
    const int sck = at("spi0_sck"), mosi = at("spi0_mosi"), ss = at("spi0_ss");
    if (sck >= 0 || mosi >= 0)
        spi.on_wire = [vcd, sck, mosi](const Spi::WireRun &run) {
            vcd->add(run.start, std::make_unique<SpiWave>(sck, mosi, run));
        };
    if (ss >= 0)
        spi.on_select = [vcd, ss, &board, &spi](unsigned selected) {
            // Read at each change, as the polarity sits in a register. The line is high when both
            // agree: selected with active high, or released with active low.
            const bool active_high = spi.ctrl2() >> (16 + kPanelSelect) & 1;
            const bool on = selected >> kPanelSelect & 1;
            vcd->change(board.now(), ss, on == active_high);
        };

    const int vsync = at("pcif_vsync"), href = at("pcif_href"), pclk = at("pcif_pclk");
    if (vsync >= 0 || href >= 0 || pclk >= 0)
        board.pcif().on_frame = [vcd, vsync, href, pclk, &board](const CameraFrame &frame) {
            vcd->add(board.now(), std::make_unique<FrameWave>(vsync, href, pclk, frame));
        };

    if (const int busy = at("cnn_busy"); busy >= 0)
        board.cnn().on_busy = [vcd, busy, &board](bool on) { vcd->change(board.now(), busy, on); };
}

bool trace_vcd(Board &board, const std::string &path, const std::vector<std::string> &signals, std::string *error,
               TraceWindow window)
{
    auto at = [&](std::string_view name) {
        const auto it = std::find(signals.begin(), signals.end(), name);
        return it == signals.end() ? -1 : int(it - signals.begin());
    };
    GpioPort &p0 = board.gpio(0), &buttons = board.gpio(kButtonPort);
    struct Pin {
        GpioPort *port;
        unsigned pin;
        int signal;
    };
    const std::vector<Pin> pins = {
        {&p0, kLedPins[0], at("led1")},        {&p0, kLedPins[1], at("led2")},  {&buttons, kButtonPins[0], at("pb1")},
        {&buttons, kButtonPins[1], at("pb2")}, {&p0, kSccbScl, at("sccb_scl")}, {&p0, kSccbSda, at("sccb_sda")},
    };

    std::vector<bool> initial(signals.size(), false);
    for (const Pin &p : pins)
        if (p.signal >= 0) initial[size_t(p.signal)] = p.port->level(p.pin);
    for (const char *idle_high : {"uart0_tx", "uart0_rx", "spi0_ss"})
        if (at(idle_high) >= 0) initial[size_t(at(idle_high))] = true;

    // Opened before any hook is set, so a failure leaves the board's hooks as they were.
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    auto vcd = std::make_shared<VcdWriter>(f, signals, initial, window);

    for (GpioPort *port : {&p0, &buttons}) {
        std::vector<Pin> mine;
        for (const Pin &p : pins)
            if (p.port == port && p.signal >= 0) mine.push_back(p);
        if (mine.empty()) continue;
        // The hook gets the whole port's levels and passes on each traced pin; emit() drops those
        // that did not move. `mine` is copied in, as `pins` ends with this function.
        port->on_levels = [vcd, &board, mine](uint32_t levels) {
            for (const Pin &p : mine) vcd->change(board.now(), p.signal, levels >> p.pin & 1);
        };
    }

    watch_blocks(board, vcd, at);

    auto previous = std::move(board.on_stop);
    // The trace is closed before the earlier stop handler runs, so the file is finished even if
    // that handler does not return.
    board.on_stop = [vcd, &board, previous = std::move(previous)](int status) {
        vcd->finish(board.now());
        if (previous) previous(status);
    };
    return true;
}

} // namespace sim
