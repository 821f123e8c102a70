/*
 * Runs a list of photos through the firmware on the simulated board and reports its decisions.
 * classify() queues the steps that reach camera mode; feed() then shows a photo, taps the button
 * and queues a step that records the result and calls feed() again, while the on_line hook fills
 * State::current from console lines. With several workers the process forks once camera mode is
 * reached: each child runs the same feed() chain over its share, and the parent collects their
 * records from pipes and prints them in input order. The run ends in finish(), a worker's in
 * end_worker(); neither returns.
 */
#include "sim/vboard/classify.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "sim/vboard/interrupt.h"

namespace sim {

namespace {

std::string json_string(const std::string &s)
{
    std::string o = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and do not fall into the
    // control-character branch; they pass through unchanged.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += char(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            o += buf;
        } else {
            o += char(c);
        }
    }
    return o + "\"";
}

std::string json_strings(const std::vector<std::string> &v)
{
    std::string j = "[";
    for (size_t i = 0; i < v.size(); i++) j += (i ? ", " : "") + json_string(v[i]);
    return j + "]";
}

// Characters of a UTF-8 string, as a terminal gives them columns.
size_t columns(const std::string &s)
{
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter such
    // as 0xC4 0x83 counts as one column.
    return size_t(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Standard output of the process (the C library's stdout belongs to the firmware).
void out(const std::string &s) { write_all(1, s); }

// The attribute has the compiler check the arguments against fmt. GCC does not accept it there on
// a definition, hence the separate declaration.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

struct Result {
    Photo photo;
    std::string error;      // empty when classified
    std::string decision;   // "Cat", "Dog" or "Unknown"
    // Indexed by class like raw: 0 is Cat, 1 is Dog, the same numbers as a photo's label.
    double percent[2] = {0, 0};
    long raw[2] = {0, 0};   // the network's two outputs
    double time_ms = 0;     // the accelerator's time, as the firmware measured it
};

// A worker's side of the run: the photos it takes and where their results go.
struct Worker {
    int fd = -1;                       // the pipe to the parent
    std::vector<size_t> photos;        // indices into the photo list, in order
    size_t index = 0;                  // of the photo in progress
    // Shared with the board's on_console callback, which appends to the buffer that send_record()
    // sends and empties.
    std::shared_ptr<std::string> console; // console bytes since the last result
    volatile int *stop = nullptr;      // set by the parent: end after this photo
};

struct State {
    PhotoList list;
    std::vector<Result> results;
    // Without workers, the index of the next photo in list.photos; in a worker, the position in
    // worker->photos; in the parent of workers, the number of photo results added so far.
    size_t next = 0;
    std::optional<Worker> worker; // set in a worker process
    bool busy = false; // a photo is being classified
    Result current;
    ClassifyOptions opt;
    size_t name_cols = 0;
    bool progress_shown = false;
    std::string stopped; // why the run ended before its last photo
};

void progress(State &st)
{
    if (!st.opt.progress) return;
    const size_t done = st.next, total = st.list.photos.size();
    // Integer division rounds down: 7 of 20 photos fill 7 * 30 / 20 = 10 of the 30 cells. An empty
    // list shows a full bar and avoids dividing by zero.
    const int width = 30, filled = total ? int(done * width / total) : width;
    std::string bar = "\rvboard: [" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '.') + "] " +
                      std::to_string(done) + "/" + std::to_string(total);
    write_all(2, bar);
    st.progress_shown = true;
}

void clear_progress(State &st)
{
    if (!st.progress_shown) return;
    // The bar takes 41 columns plus the counts, so 60 blanks wipe it as long as the counts need no
    // more than 19.
    write_all(2, "\r" + std::string(60, ' ') + "\r");
    st.progress_shown = false;
}

// Results are kept for the summary in every mode. In JSON mode nothing is printed here, so that
// standard output holds a single document; otherwise results go to standard output and errors to
// standard error.
void add_result(State &st, Result r)
{
    st.results.push_back(std::move(r));
    const Result &res = st.results.back();
    if (st.opt.json) return;
    clear_progress(st);
    if (!res.error.empty()) {
        write_all(2, "vboard: " + res.error + "\n");
        return;
    }
    // printf widths count bytes, so the path is padded by hand in columns. The comparison keeps
    // the unsigned difference from wrapping.
    const std::string pad(st.name_cols > columns(res.photo.path) ? st.name_cols - columns(res.photo.path) : 0, ' ');
    out(format("%s%s  %-7s  Cat %5.1f%%  Dog %5.1f%%  %.3f ms\n", res.photo.path.c_str(), pad.c_str(),
               res.decision.c_str(), res.percent[0], res.percent[1], res.time_ms));
}

Result error_result(const std::string &path, const std::string &message)
{
    Result r;
    r.photo.path = path;
    r.error = message;
    return r;
}

// The figures of the photos done.
struct Tally {
    // Confusion of the labelled photos: rows the true class, columns the decision.
    int conf[2][3] = {{0, 0, 0}, {0, 0, 0}};
    int unlabelled[3] = {0, 0, 0};
    int labelled = 0, right = 0, decided = 0, decided_right = 0, errors = 0;
    int others() const { return unlabelled[0] + unlabelled[1] + unlabelled[2]; }
};

// Two measures are kept apart: right asks whether the larger raw output names the true class,
// decided whether the firmware committed to Cat or Dog. A dog photo with raw outputs 40 and 60 and
// the decision Unknown adds to right and to conf[1][2], but not to decided. Failed photos count
// only as errors.
Tally tally(const State &st)
{
    Tally t;
    for (const Result &r : st.results) {
        if (!r.error.empty()) {
            t.errors++;
            continue;
        }
        // A decision that is neither Cat nor Dog, an empty one included, lands in the Unknown
        // column.
        const int col = r.decision == "Cat" ? 0 : r.decision == "Dog" ? 1 : 2;
        if (r.photo.label < 0) {
            t.unlabelled[col]++;
            continue;
        }
        t.labelled++;
        // Equal outputs count as class 0.
        const int larger = r.raw[1] > r.raw[0] ? 1 : 0;
        t.conf[r.photo.label][col]++;
        t.right += larger == r.photo.label;
        if (col < 2) {
            t.decided++;
            t.decided_right += col == r.photo.label;
        }
    }
    return t;
}

// A share of nothing is 0, so callers need not check for an empty group.
double pct(int a, int b) { return b ? 100.0 * a / b : 0.0; }

std::string json_summary(const State &st, const Tally &t)
{
    std::string j = "{\"photos\": [";
    bool first = true;
    for (const Result &r : st.results) {
        if (!r.error.empty()) continue;
        j += first ? "\n  " : ",\n  ";
        first = false;
        j += format("{\"file\": %s, \"label\": %s, \"decision\": \"%s\", \"cat\": %.1f, \"dog\": %.1f, \"time_ms\": %.3f}",
                    json_string(r.photo.path).c_str(), r.photo.label < 0 ? "null" : (r.photo.label ? "\"dog\"" : "\"cat\""),
                    r.decision.c_str(), r.percent[0], r.percent[1], r.time_ms);
    }
    j += "],\n\"errors\": [";
    first = true;
    for (const Result &r : st.results) {
        if (r.error.empty()) continue;
        j += first ? "\n  " : ",\n  ";
        first = false;
        j += "{\"file\": " + json_string(r.photo.path) + ", \"error\": " + json_string(r.error) + "}";
    }
    j += "],\n\"skipped\": " + json_strings(st.list.skipped);
    // Left out when no photo has a label. The rates are fractions here, hence the division of
    // pct() by 100.
    if (t.labelled)
        j += format(",\n\"summary\": {\"labelled\": %d, \"accuracy\": %.4f, \"decided\": %.4f, \"decided_accuracy\": %.4f, "
                    "\"confusion\": {\"columns\": [\"Cat\", \"Dog\", \"Unknown\"], \"cat\": [%d, %d, %d], \"dog\": [%d, %d, %d]}}",
                    t.labelled, pct(t.right, t.labelled) / 100, pct(t.decided, t.labelled) / 100,
                    pct(t.decided_right, t.decided) / 100, t.conf[0][0], t.conf[0][1], t.conf[0][2], t.conf[1][0],
                    t.conf[1][1], t.conf[1][2]);
    if (t.others())
        j += format(",\n\"unlabelled\": {\"photos\": %d, \"Cat\": %d, \"Dog\": %d, \"Unknown\": %d}", t.others(), t.unlabelled[0],
                    t.unlabelled[1], t.unlabelled[2]);
    if (!st.stopped.empty())
        j += format(",\n\"stopped\": {\"why\": %s, \"not_classified\": %zu}", json_string(st.stopped).c_str(),
                    st.list.photos.size() - st.next);
    return j + "}\n";
}

void print_summary(State &st)
{
    clear_progress(st);
    const Tally t = tally(st);
    // The JSON document carries the whole summary, so none of the text below may follow it on
    // standard output.
    if (st.opt.json) {
        out(json_summary(st, t));
        return;
    }
    if (t.labelled) {
        out(format("\n%d labelled photos: accuracy %.1f %% (%d right: the larger probability names the class)\n", t.labelled,
                   pct(t.right, t.labelled), t.right));
        out(format("decided %.1f %% (%d; above the 90 %% threshold), of which %.1f %% right; Unknown %d\n",
                   pct(t.decided, t.labelled), t.decided, pct(t.decided_right, t.decided), t.labelled - t.decided));
        out("confusion (rows: true class, columns: decision)\n");
        out(format("%8s %7s %7s %7s\n", "", "Cat", "Dog", "Unknown"));
        for (int c = 0; c < 2; c++)
            out(format("%8s %7d %7d %7d\n", c ? "dog" : "cat", t.conf[c][0], t.conf[c][1], t.conf[c][2]));
    }
    // A single photo without a label gets no line of its own here unless labelled photos were
    // summarised too: its result line has already said it all.
    if (t.others() > 1 || (t.others() && t.labelled))
        out(format("%s%d unlabelled photos: Cat %d, Dog %d, Unknown %d\n", t.labelled ? "" : "\n", t.others(),
                   t.unlabelled[0], t.unlabelled[1], t.unlabelled[2]));
    if (!st.list.skipped.empty()) {
        constexpr size_t kListed = 10;
        std::string names;
        for (size_t i = 0; i < std::min(kListed, st.list.skipped.size()); i++) names += (i ? ", " : "") + st.list.skipped[i];
        // With 13 skipped files, ten names are listed, followed by "and 3 more".
        if (st.list.skipped.size() > kListed) names += format(" and %zu more", st.list.skipped.size() - kListed);
        out(format("%zu file%s skipped (not photos by their names): %s\n", st.list.skipped.size(),
                   st.list.skipped.size() == 1 ? "" : "s", names.c_str()));
    }
    if (t.errors) out(format("%d could not be classified\n", t.errors));
    if (!st.stopped.empty()) out(format("%zu photos not classified: %s\n", st.list.photos.size() - st.next, st.stopped.c_str()));
}

// The summary has to come first, since board.stop() does not return.
[[noreturn]] void finish(Board &board, State &st, int status, const std::string &why)
{
    print_summary(st);
    board.stop(status, why);
}

// ---- Workers ---------------------------------------------------------------
// A worker sends, per photo, a record: the photo's index, its result and the
// console bytes that came with it; a record with no photo ends the stream,
// saying why the worker stopped early ("" if it did not).

void put(std::string &b, const std::string &s)
{
    // A fixed 64-bit length goes before the bytes. Host byte order will do, as both ends of the
    // pipe are forks of one process.
    const uint64_t n = s.size();
    b.append(reinterpret_cast<const char *>(&n), sizeof n);
    b += s;
}
// Copies the raw bytes of v, so T must be trivially copyable. Strings take the overload above,
// because a non-template wins over an equally good template.
template <typename T> void put(std::string &b, T v) { b.append(reinterpret_cast<const char *>(&v), sizeof v); }

// Reads fields back in the order and with the types put() wrote them. A field that does not fit in
// the rest of b comes back as zero or an empty string instead of failing. It keeps a reference, so
// the buffer must outlive the reader.
struct Reader {
    const std::string &b;
    size_t at = 0;
    template <typename T> T get()
    {
        T v{};
        if (at + sizeof v <= b.size()) memcpy(&v, b.data() + at, sizeof v);
        at += sizeof v;
        return v;
    }
    std::string str()
    {
        const uint64_t n = get<uint64_t>();
        std::string s = at + n <= b.size() ? b.substr(at, n) : std::string();
        at += n;
        return s;
    }
};

// Cannot clash with a photo, because indices stay below the size of the list.
constexpr uint64_t kEndOfStream = UINT64_MAX;

// The order and types of the fields must match take_record(), since the record carries no tags;
// change both together.
void send_record(State &st, uint64_t index, const Result &r)
{
    std::string rec, body;
    put(body, index);
    put(body, r.error);
    put(body, r.decision);
    put(body, r.percent[0]);
    put(body, r.percent[1]);
    put(body, r.raw[0]);
    put(body, r.raw[1]);
    put(body, r.time_ms);
    put(body, *st.worker->console);
    // Emptied here so that the next record carries only the console bytes of its own photo.
    st.worker->console->clear();
    // Putting the finished body as a string adds the length in front that read_worker() uses to
    // split the stream.
    put(rec, body);
    write_all(st.worker->fd, rec);
}

[[noreturn]] void end_worker(State &st, const std::string &why)
{
    Result r;
    // The end record has no photo, so its error field carries the reason.
    r.error = why;
    send_record(st, kEndOfStream, r);
    close(st.worker->fd);
    // Unlike exit(), _exit() runs no exit handlers and flushes no stdio buffers; after a fork
    // those are copies of the parent's and their contents could be written twice.
    _exit(0);
}

// The parent's side: the records of all workers, the results printed in
// input order as they complete.
struct Gather {
    // Indexed like the photo list; an empty entry is a photo whose record has not arrived.
    std::vector<std::optional<Result>> results;
    std::vector<std::string> consoles;
    size_t printed = 0;
};

void take_record(State &st, Gather &g, const std::string &body, std::string *stopped)
{
    Reader r{body};
    const uint64_t index = r.get<uint64_t>();
    Result res;
    res.error = r.str();
    res.decision = r.str();
    res.percent[0] = r.get<double>();
    res.percent[1] = r.get<double>();
    res.raw[0] = r.get<long>();
    res.raw[1] = r.get<long>();
    res.time_ms = r.get<double>();
    std::string console = r.str();
    if (index == kEndOfStream) {
        // The first reason to arrive is kept; a worker that simply ran out of photos sends an
        // empty one.
        if (!res.error.empty() && stopped->empty()) *stopped = res.error;
        return;
    }
    if (index >= g.results.size()) return;
    // The photo itself is not sent: the fork left parent and workers with the same list, so the
    // index is enough.
    res.photo = st.list.photos[index];
    g.results[index] = std::move(res);
    g.consoles[index] = std::move(console);
}

// Forks the workers from the booted board and gathers their results; the
// parent does not come back. In a worker, returns with st.worker set.
// One worker per k < n, each with a pipe to the parent and every n-th photo
// from k. True in a worker (which goes on to classify its photos).
bool fork_workers(Board &board, State &st, unsigned n, volatile int *stop, std::vector<int> &fds, std::vector<pid_t> &pids)
{
    for (unsigned k = 0; k < n; k++) {
        int p[2];
        if (pipe(p) != 0) fault("classify: no pipe for a worker: %s", strerror(errno));
        const pid_t pid = fork();
        if (pid < 0) fault("classify: cannot start a worker: %s", strerror(errno));
        if (pid == 0) {
            close(p[0]);
            // These are the read ends of earlier workers' pipes, inherited through the fork. Kept
            // open here, they would keep those pipes from breaking if the parent died.
            for (int fd : fds) close(fd);
            Worker w;
            w.fd = p[1];
            w.stop = stop;
            // Worker 1 of 3 takes photos 1, 4 and 7 out of 8, so neighbouring photos go to
            // different workers and results arrive roughly in input order.
            for (size_t i = k; i < st.list.photos.size(); i += n) w.photos.push_back(i);
            w.console = std::make_shared<std::string>();
            // The parent writes the transcript, in input order.
            if (st.opt.console_fd >= 0) {
                // The descriptor number stays valid for whoever writes to it, but in this process
                // the bytes now go nowhere; the parent's own descriptor is untouched.
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, st.opt.console_fd);
                close(null);
            }
            // The earlier callback is wrapped rather than replaced, so it still sees each byte;
            // only UART 0 is also collected for the record.
            auto previous = std::move(board.on_console);
            board.on_console = [previous = std::move(previous), console = w.console](int uart, uint8_t byte) {
                if (previous) previous(uart, byte);
                if (uart == 0) console->push_back(char(byte));
            };
            // From here on next_photo(), photo_done() and stop_if_interrupted() take their worker
            // branch.
            st.worker = std::move(w);
            st.opt.progress = false;
            return true;
        }
        // Must happen before the next fork: a later worker that inherited this write end would
        // keep the pipe open, and the parent would not see it close when its owner ends.
        close(p[1]);
        fcntl(p[0], F_SETFL, O_NONBLOCK);
        fds.push_back(p[0]);
        pids.push_back(pid);
    }
    return false;
}

// What a worker's pipe holds now: whole records (a length, then the body)
// go to the gathered results. False when the pipe has closed.
bool read_worker(State &st, Gather &g, int fd, std::string &pending, std::string *stopped)
{
    char buf[65536];
    const ssize_t got = read(fd, buf, sizeof buf);
    // A read of 0 bytes means the worker's end has closed. EAGAIN and EINTR only mean nothing was
    // read this time.
    const bool open = got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR));
    if (got > 0) pending.append(buf, size_t(got));
    // One read may bring several records or part of one. A body of 100 bytes needs 108 in pending,
    // its length included; until then the bytes wait for the next call.
    for (;;) {
        uint64_t len;
        if (pending.size() < sizeof len) break;
        memcpy(&len, pending.data(), sizeof len);
        if (pending.size() < sizeof len + len) break;
        take_record(st, g, pending.substr(sizeof len, len), stopped);
        pending.erase(0, sizeof len + len);
    }
    return open;
}

// The results in input order, as far as they have come.
void print_in_order(State &st, Gather &g)
{
    // Stops at the first photo without a result: with 0, 1 and 3 in, it prints 0 and 1 and holds 3
    // back until 2 arrives.
    while (g.printed < st.list.photos.size() && g.results[g.printed]) {
        if (st.opt.console_fd >= 0) write_all(st.opt.console_fd, g.consoles[g.printed]);
        add_result(st, std::move(*g.results[g.printed]));
        // The entry still counts as filled after the move, so only this counter keeps a photo from
        // being added twice.
        g.printed++;
        st.next = g.printed;
        progress(st);
    }
}

// After the workers: the photos done beyond a gap (another worker stopped
// before its photo) count too; then the run ends as the photos went.
[[noreturn]] void end_workers(Board &board, State &st, Gather &g, int signal, const std::string &stopped)
{
    const size_t n_photos = st.list.photos.size();
    // With two workers and six photos, if the one holding 1, 3 and 5 stops after 1, photos 0 to 2
    // are already printed; 4 is added here and next ends at 4.
    for (size_t i = g.printed; i < n_photos; i++) {
        if (!g.results[i]) continue;
        add_result(st, std::move(*g.results[i]));
        st.next++;
    }
    // Catches a signal that came after the last check in the polling loop. It is tested before the
    // workers' own reasons, so it decides the exit status.
    if (!signal) signal = interrupted();
    if (signal) {
        st.stopped = "stopped by " + signal_name(signal);
        finish(board, st, interrupted_status(signal), st.stopped + format(" after %zu of %zu photos", st.next, n_photos));
    }
    // Photos can also be left over without a stated reason, when a worker ended without sending
    // its end record.
    if (!stopped.empty() || st.next < n_photos) {
        st.stopped = stopped.empty() ? "a worker ended early" : stopped;
        finish(board, st, kScriptFailed, st.stopped + format(" after %zu of %zu photos", st.next, n_photos));
    }
    bool failed = false;
    for (const Result &r : st.results) failed |= !r.error.empty();
    finish(board, st, failed ? kScriptFailed : 0, "");
}

void run_workers(Board &board, State &st)
{
    const size_t n_photos = st.list.photos.size();
    const unsigned n = unsigned(std::min<size_t>(st.opt.workers, n_photos));
    // Mapped shared and before the fork, so that parent and workers see the same integer; ordinary
    // memory would be copied and the parent's request would not reach them.
    auto *stop = static_cast<volatile int *>(mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (stop == MAP_FAILED) fault("classify: no shared memory for the workers: %s", strerror(errno));
    *stop = 0;
    std::vector<int> fds;
    std::vector<pid_t> pids;
    // A worker returns to the caller and goes on to feed(). The parent stays below and leaves
    // through end_workers().
    if (fork_workers(board, st, n, stop, fds, pids)) return;

    Gather g;
    g.results.resize(n_photos);
    g.consoles.resize(n_photos);
    std::vector<std::string> pending(n);
    std::string stopped;
    int signal = 0;
    size_t open_pipes = n;
    while (open_pipes) {
        // Only the first signal is recorded. Workers look at the flag between photos, so the photo
        // in progress is still finished and sent.
        if (!signal && (signal = interrupted())) *stop = 1;
        std::vector<pollfd> pf;
        // Closed pipes stay in the list as -1, which poll() ignores, so entry k of pf still
        // belongs to worker k.
        for (int fd : fds) pf.push_back({fd, POLLIN, 0});
        // The timeout brings the loop back to the signal check at least every 100 ms even when no
        // worker sends anything.
        poll(pf.data(), pf.size(), 100);
        for (unsigned k = 0; k < n; k++) {
            if (fds[k] < 0 || !(pf[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            // A hang-up is read as well, because records may still be in the pipe; it is closed
            // only once read_worker() reports the end.
            if (read_worker(st, g, fds[k], pending[k], &stopped)) continue;
            close(fds[k]);
            fds[k] = -1;
            open_pipes--;
        }
        print_in_order(st, g);
    }
    // Waiting is left until the pipes have been drained: a worker blocked on a full pipe would not
    // exit.
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    end_workers(board, st, g, signal, stopped);
}

// Ends the run here when a signal came.
void stop_if_interrupted(Board &board, State &st)
{
    if (st.worker) {
        // No reason is sent, as the parent names the signal itself.
        if (interrupted() || *st.worker->stop) end_worker(st, "");
        return;
    }
    const int sig = interrupted();
    if (!sig) return;
    st.stopped = "stopped by " + signal_name(sig);
    finish(board, st, interrupted_status(sig),
           st.stopped + format(" after %zu of %zu photos", st.next, st.list.photos.size()));
}

// The index of the next photo to classify, or false when there is none.
bool next_photo(State &st, size_t *index)
{
    // next moves on when a photo is handed out, not when it is done; the time limit in classify()
    // allows for that.
    if (!st.worker) {
        if (st.next >= st.list.photos.size()) return false;
        *index = st.next++;
        return true;
    }
    Worker &w = *st.worker;
    if (st.next >= w.photos.size()) return false;
    // Two numbers are involved: next counts within this worker's share, while index is the place
    // in the whole list that the parent needs to file the result.
    w.index = *index = w.photos[st.next++];
    return true;
}

// The result of a photo: printed here, or sent to the parent by a worker.
void photo_done(State &st, Result r)
{
    if (st.worker) send_record(st, st.worker->index, r);
    else add_result(st, std::move(r));
}

// Feeds the next readable photo and presses PB1, or ends the run.
void feed(Board &board, Session &session, const std::shared_ptr<State> &st)
{
    size_t index;
    // Photos that cannot be shown are reported and passed over here; the first that can be shown
    // is queued and ends the loop.
    while (next_photo(*st, &index)) {
        const Photo &p = st->list.photos[index];
        std::string why;
        if (!show_photo(board, p.path, &why)) {
            photo_done(*st, error_result(p.path, p.path + ": " + why));
            continue;
        }
        // Cleared before the tap, so that figures from the previous photo cannot remain if a
        // console line fails to appear.
        st->current = Result{};
        st->current.photo = p;
        st->busy = true;
        ScriptStep tap;
        tap.kind = ScriptStep::Kind::Tap;
        tap.pb = 0;
        ScriptStep wait;
        wait.kind = ScriptStep::Kind::WaitFor;
        wait.text = "Decizie: ";
        wait.where = p.path;
        ScriptStep done;
        done.kind = ScriptStep::Kind::Call;
        // Holding st by value keeps the state alive after classify() has returned; board and
        // session are references and must outlast the run.
        done.call = [&board, &session, st] {
            // Cleared before the result is counted, so that the time limit does not take a
            // finished photo back off next.
            st->busy = false;
            photo_done(*st, st->current);
            progress(*st);
            stop_if_interrupted(board, *st);
            feed(board, session, st);
        };
        session.append({tap, wait, done});
        return;
    }
    if (st->worker) end_worker(*st, "");
    // Missing files and empty folders are in results too, so they make the run fail even when each
    // photo was classified.
    bool failed = false;
    for (const Result &r : st->results) failed |= !r.error.empty();
    finish(board, *st, failed ? kScriptFailed : 0, "");
}

} // namespace

// hardware_concurrency() may return 0 when the number is not known.
unsigned default_workers() { return std::max(1u, std::thread::hardware_concurrency()); }

void classify(Board &board, Session &session, PhotoList list, ClassifyOptions opt)
{
    auto st = std::make_shared<State>();
    st->opt = opt;
    st->list = std::move(list);
    for (const Photo &p : st->list.photos) st->name_cols = std::max(st->name_cols, columns(p.path));
    // Reported before the first photo and before any fork. These entries go into results but leave
    // next alone, so they do not count as photos done.
    for (const std::string &m : st->list.missing) add_result(*st, error_result(m, m + ": no such file or folder"));
    for (const std::string &d : st->list.empty_folders) add_result(*st, error_result(d, "no photos in " + d));

    // Fills current for the photo in progress; whatever arrives before the first photo is
    // discarded when feed() resets it.
    session.on_line = [st](const std::string &line) {
        int raw, cls, whole, tenth;
        unsigned us;
        char name[16];
        // "[87] -> Clasa 1 Dog 93.4%" sets raw[1] to 87 and percent[1] to 93 + 4 / 10.0. The range
        // check on cls guards the two-element arrays, and %15s leaves room for the terminator in
        // name.
        if (sscanf(line.c_str(), "[%d] -> Clasa %d %15s %d.%d%%", &raw, &cls, name, &whole, &tenth) == 5 && cls >= 0 &&
            cls < 2)
            st->current.percent[cls] = whole + tenth / 10.0, st->current.raw[cls] = raw;
        else if (sscanf(line.c_str(), "Timp de prelucrare CNN: %u us", &us) == 1)
            st->current.time_ms = us / 1000.0;
        else if (line.rfind("Decizie: ", 0) == 0)
            st->current.decision = line.substr(9);
    };

    // A negative limit means none. The event is scheduled before the fork, so each worker carries
    // its own copy.
    if (opt.limit_ms >= 0) {
        board.scheduler().at(Time(opt.limit_ms * double(kPsPerMs)), [&board, st] {
            // If the fifth photo is in progress, next is already 5 and goes back to 4, the number
            // really finished.
            if (st->busy) st->next--; // that photo is not done
            if (st->worker) end_worker(*st, format("the time limit of %.3f ms (virtual) was reached", st->opt.limit_ms));
            st->stopped = format("the time limit of %.3f ms (virtual) was reached", st->opt.limit_ms);
            finish(board, *st, kScriptFailed, st->stopped + format(" after %zu of %zu photos", st->next, st->list.photos.size()));
        });
    }

    // Camera mode: PB2 pressed and released, then PB1, once the title screen asks.
    Script s;
    std::string err;
    parse_script("wait-for \"pentru modul camera\"\n"
                 "tap PB2\n"
                 "+20 tap PB1\n"
                 "wait-for \"pentru a captura o imagine noua\"\n",
                 "camera mode", &s, &err);
    // Runs once camera mode is reached, so forked workers inherit a board that is ready and need
    // not repeat the start-up. feed() is then reached by each worker, or by this process when it
    // classifies alone.
    ScriptStep go;
    go.kind = ScriptStep::Kind::Call;
    go.call = [&board, &session, st] {
        stop_if_interrupted(board, *st);
        if (st->opt.workers > 1 && st->list.photos.size() > 1) run_workers(board, *st);
        feed(board, session, st);
    };
    s.steps.push_back(go);
    session.start(std::move(s));
}

} // namespace sim
