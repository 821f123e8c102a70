/*
 * Makes a run repeatable by executing it again from the reset. A Point, an instruction count with
 * the changes made on the way, is written as text that serves both as snapshot file and as message
 * between processes. fork_live() keeps a root process at the reset, which forks a live one and
 * forks again whenever hand_over() sends it a point. In the new process replay() loads the point,
 * after which each halt() applies the changes due, unmutes the outputs past what was shown, and
 * lets aim() pick the next stop.
 */
#include "sim/emulator/history.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim/emulator/internal.h"

namespace sim {

namespace {

std::vector<std::string> g_args;
uint64_t g_image = 0;
int g_root = -1; // the live process's pipe to the root

// Empty bytes become "-", since decode_point() reads fields separated by blanks and would miss an
// empty one; a reset has no bytes.
std::string to_hex(const std::string &b)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) s += {d[c >> 4], d[c & 15]};
    return s.empty() ? "-" : s;
}

bool from_hex(const std::string &s, std::string *out)
{
    out->clear();
    if (s == "-") return true;
    // Two digits make a byte, so an odd length means a damaged line.
    if (s.size() % 2) return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        unsigned v;
        if (sscanf(s.substr(i, 2).c_str(), "%2x", &v) != 1) return false;
        out->push_back(char(v));
    }
    return true;
}

// An argument on one line: backslash, newline and blank escaped.
std::string quote(const std::string &a)
{
    std::string s;
    for (char c : a) s += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == ' ' ? "\\s" : std::string(1, c);
    return s.empty() ? "\\e" : s;
}

// Reverses quote(). An escape with no branch below yields nothing, which is how "\e" turns back
// into the empty argument; a backslash at the very end is kept as it is.
std::string unquote(const std::string &s)
{
    std::string a;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            a += s[i];
            continue;
        }
        const char c = s[++i];
        if (c == 'n') a += '\n';
        if (c == 's') a += ' ';
        if (c == '\\') a += '\\';
    }
    return a;
}

const char kMagic[] = "vboard-state 1";

} // namespace

// ---- the text of a point ------------------------------------------------------------

std::string encode_point(const Point &p)
{
    std::ostringstream s;
    s << kMagic << "\n";
    s << "# a point of a run of the chip image: executed again from the reset with these inputs, the run comes\n"
         "# here in this state (docs/debugging.md, Snapshots)\n";
    // The header takes at most 148 characters even with the longest numbers, so it fits.
    char line[256];
    snprintf(line, sizeof line,
             "count %" PRIu64 "\ntime-ps %" PRIu64 "\ndigest %016" PRIx64 "\nshown %" PRIu64
             "\nscan %d\nextended %d\nimage %016" PRIx64 "\n",
             p.count, p.time, p.digest, p.shown, p.scan ? 1 : 0, p.extended ? 1 : 0, p.image);
    s << line;
    for (const std::string &a : p.args) s << "arg " << quote(a) << "\n";
    // Indexed by Change::Kind: the order must be that of the enumerators, and decode_point() must
    // know the same words.
    static const char *const kKinds[] = {"memory", "register", "reset"};
    for (const Change &c : p.changes) {
        // Only the fixed part goes through the buffer; the bytes can be longer than it and are
        // streamed separately.
        snprintf(line, sizeof line, "change %" PRIu64 " %s %08x ", c.count, kKinds[c.kind], c.addr);
        s << line << to_hex(c.bytes) << "\n";
    }
    for (uint32_t b : p.breakpoints) {
        snprintf(line, sizeof line, "break %08x\n", b);
        s << line;
    }
    for (const Point::Watch &w : p.watchpoints) {
        snprintf(line, sizeof line, "watch %d %08x %x\n", w.kind, w.addr, w.len);
        s << line;
    }
    return s.str();
}

// Fields that are absent keep their defaults, but an unknown key is an error. On failure *p may be
// partly filled and must not be used.
bool decode_point(const std::string &text, Point *p, std::string *error)
{
    std::istringstream in(text);
    std::string line;
    *p = Point{};
    if (!std::getline(in, line) || line != kMagic) {
        *error = "not a vboard snapshot (its first line is not '" + std::string(kMagic) + "')";
        return false;
    }
    // n starts at 2 because the first line is already read, so that messages name the line as an
    // editor counts it.
    for (int n = 2; std::getline(in, line); n++) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream w(line);
        std::string key, kind, hex;
        w >> key;
        bool ok = true;
        if (key == "count") {
            ok = bool(w >> p->count);
        } else if (key == "time-ps") {
            ok = bool(w >> p->time);
        } else if (key == "digest") {
            ok = bool(w >> std::hex >> p->digest);
        } else if (key == "shown") {
            ok = bool(w >> p->shown);
        } else if (key == "scan") {
            int v = 0;
            ok = bool(w >> v);
            p->scan = v != 0;
        } else if (key == "extended") {
            int v = 0;
            ok = bool(w >> v);
            p->extended = v != 0;
        } else if (key == "image") {
            ok = bool(w >> std::hex >> p->image);
        } else if (key == "arg") {
            // Takes the rest of the line and not one word, because quote() leaves tabs alone and
            // reading by word would cut there.
            p->args.push_back(unquote(line.size() > 4 ? line.substr(4) : ""));
        } else if (key == "change") {
            Change c;
            ok = bool(w >> c.count >> kind >> std::hex >> c.addr >> hex) && from_hex(hex, &c.bytes);
            c.kind = kind == "memory" ? Change::Memory : kind == "register" ? Change::Register : Change::Reset;
            ok = ok && (kind == "memory" || kind == "register" || kind == "reset");
            p->changes.push_back(c);
        } else if (key == "break") {
            uint32_t a = 0;
            ok = bool(w >> std::hex >> a);
            p->breakpoints.push_back(a);
        } else if (key == "watch") {
            Point::Watch x{};
            // std::hex stays in force, so the length is read in hexadecimal as well: "watch 0
            // 20000010 10" covers 16 bytes. The kind is checked because replay() casts it to the
            // enum.
            ok = bool(w >> x.kind >> std::hex >> x.addr >> x.len) && x.kind >= 0 && x.kind <= 2;
            p->watchpoints.push_back(x);
        } else {
            ok = false;
        }
        if (!ok) {
            *error = "line " + std::to_string(n) + " is malformed: " + line;
            return false;
        }
    }
    return true;
}

void set_run_arguments(std::vector<std::string> args) { g_args = std::move(args); }

// Also keeps the digest in g_image, which save_state() writes, so it has to run before a snapshot
// is saved.
uint64_t image_digest(const ElfImage &elf)
{
    emu::Fnv f;
    f.add(elf.entry());
    for (const ElfImage::Segment &g : elf.segments()) {
        // The length goes in ahead of the bytes, so where a segment ends counts too.
        f.add(g.vaddr), f.add(g.paddr), f.add(g.memsz), f.add(g.flags), f.add(uint32_t(g.bytes.size()));
        f.add(g.bytes.data(), g.bytes.size());
    }
    return g_image = f.h;
}

bool save_state(const std::string &path, Emulator &emu, const std::vector<Change> &changes, uint64_t shown,
                std::string *error)
{
    Point p;
    p.count = emu.instructions();
    p.time = emu.now();
    p.digest = emu.state_digest();
    // The run has shown its outputs at least up to where it stands, even if shown is lower.
    p.shown = std::max(shown, p.count);
    for (const Change &c : changes)
        if (c.count <= p.count) p.changes.push_back(c); // a future the run had before it went back is not this one's
    p.args = g_args;
    p.image = g_image;
    std::ofstream f(path, std::ios::binary);
    if (!(f << encode_point(p)) || !f.flush()) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

// ---- replaying ----------------------------------------------------------------------

void History::record(Change c)
{
    // A change made in the past starts a new future. At 500, with changes recorded at 200 and 800,
    // the one at 800 is dropped; one at 500 itself stays, ahead of the new one.
    const uint64_t at = c.count;
    std::erase_if(changes_, [at](const Change &x) { return x.count > at; });
    changes_.push_back(std::move(c));
    next_ = changes_.size(); // made here: applied already
    if (shown_ > at) {       // what the run shows from here on is new
        shown_ = at;
        mute_outputs(false);
    }
    aim(at);
}

// Goes to the emulator directly: through GdbServer's write methods the change would be recorded
// again, and that would drop the later ones still to be applied.
void History::apply(const Change &c)
{
    switch (c.kind) {
    case Change::Memory: emu_.debug_write(c.addr, c.bytes.data(), c.bytes.size()); break;
    case Change::Register: {
        uint64_t v = 0;
        std::memcpy(&v, c.bytes.data(), std::min<size_t>(c.bytes.size(), 8));
        if (c.bytes.size() == 8)
            emu_.set_reg64(int(c.addr), v);
        else
            emu_.set_reg(int(c.addr), uint32_t(v));
        break;
    }
    case Change::Reset: emu_.reset(); break;
    }
}

// Sets up only; the caller must then call halt() with count 0, which applies the changes made at
// the reset and aims at the first stop. Changes beyond the point are kept, so running forward
// again meets them as before.
void History::replay(const Point &p)
{
    point_ = p;
    changes_ = p.changes;
    next_ = 0;
    shown_ = p.shown;
    replaying_ = true;
    arrived_ = false;
    hit_ = false;
    if (shown_ > 0) mute_outputs(true);
    for (const uint32_t b : p.breakpoints) emu_.set_breakpoint(b, true);
    for (const Point::Watch &w : p.watchpoints) emu_.set_watchpoint(Emulator::WatchKind(w.kind), w.addr, w.len, true);
}

// The next stop is the nearest of three: the next change, the end of what was shown, the point.
// With a change at 300, a point at 500 and outputs shown up to 900, the run stops at 300, 500 and,
// once resumed, 900.
void History::aim(uint64_t at)
{
    uint64_t t = UINT64_MAX;
    if (next_ < changes_.size()) t = changes_[next_].count;
    if (outputs_muted() && shown_ > at) t = std::min(t, shown_);
    if (replaying_) t = std::min(t, point_.count);
    emu_.halt_at(t);
    if (replaying_ && !point_.scan) emu_.run_to(t); // no hit to note on the way
}

bool History::halt(const Emulator::Halt &why, uint64_t at)
{
    while (next_ < changes_.size() && changes_[next_].count <= at) apply(changes_[next_++]);
    // Compared before shown_ is raised below, which would make the test true at every halt.
    if (outputs_muted() && at >= shown_) mute_outputs(false);
    shown_ = std::max(shown_, at);
    // The point is reached: false hands the halt to the debugger, and arrived() tells it why.
    // aim() comes after replaying_ is cleared, or it would pick this point again.
    if (replaying_ && at >= point_.count) {
        replaying_ = false;
        arrived_ = true;
        aim(at);
        return false;
    }
    arrived_ = false;
    aim(at);
    // True means nobody outside needs to know: the replay is still under way, or the core stopped
    // only for a count set by aim().
    return replaying_ || why.reason == Emulator::Halt::Target;
}

bool History::passes(const Emulator::Halt &, uint64_t at)
{
    if (!replaying_) return false;
    // Each hit overwrites the one before, so the last remains. A hit at the point's own count is
    // left out, since gdb already stands there and would not move back.
    if (point_.scan && at < point_.count) {
        hit_ = true;
        hit_at_ = at;
    }
    return true;
}

bool History::last_hit(uint64_t *count) const
{
    *count = hit_at_;
    return hit_;
}

// ---- the root -----------------------------------------------------------------------

bool has_root() { return g_root >= 0; }

// Returns only in the children: false in the first, true with *p filled in those forked for a
// point. The root stays in this loop, its state untouched since the first packet, so that each
// child begins at the reset.
bool fork_live(Point *p)
{
    bool have = false;
    // Ctrl-C is the live process's (as the run had it); the root follows its end.
    struct sigaction ignore {
    }, run{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &run);
    for (;;) {
        fflush(nullptr); // nothing buffered is written twice
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) fault("history: no pipe: %s", strerror(errno));
        const pid_t pid = fork();
        if (pid < 0) fault("history: cannot fork: %s", strerror(errno));
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // the root gone (killed), the run is over
            close(fds[0]);
            g_root = fds[1];
            sigaction(SIGINT, &run, nullptr);
            return have;
        }
        // With the root's own write end left open, the read below would never see the end of the
        // stream when the child exits.
        close(fds[1]);
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) != 0)
            if (n > 0)
                text.append(buf, size_t(n));
            else if (errno != EINTR)
                break;
        close(fds[0]);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        // No point means the run itself ended, and the root passes its status on; a child killed
        // by signal 15 gives 128 + 15 = 143.
        std::string error;
        if (text.empty() || !decode_point(text, p, &error))
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        have = true;
    }
}

// Ends the live process. gdb's connection survives because the root holds a copy of the socket,
// which the next child inherits.
void hand_over(const Point &p)
{
    fflush(nullptr);
    const std::string text = encode_point(p);
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(g_root, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(2);
        done += size_t(n);
    }
    // _exit skips destructors and exit handlers, as the run is not over but goes on in the next
    // process. The root acts on the text and not on this status.
    _exit(0);
}

} // namespace sim
