#include "sim/vboard/classify.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "sim/vboard/classify_report.h"
#include "sim/vboard/classify_workers.h"
#include "sim/vboard/interrupt.h"

namespace sim {

namespace {

// Standard output of the process (the C library's stdout belongs to the firmware).
void out(const std::string &s) { write_all(1, s); }

// A worker's side of the run: the photos it takes and where their results go.
struct Worker {
    int fd = -1;                          // the pipe to the parent
    std::vector<size_t> photos;           // indices into the photo list, in order
    size_t index = 0;                     // of the photo in progress
    std::shared_ptr<std::string> console; // console bytes since the last result
    volatile int *stop = nullptr;         // set by the parent: end after this photo
};

struct State {
    PhotoList list;
    std::vector<Result> results;
    size_t next = 0;
    std::optional<Worker> worker; // set in a worker process
    bool busy = false;            // a photo is being classified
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
    const int width = 30, filled = total ? int(done * width / total) : width;
    std::string bar = "\rvboard: [" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '.') +
                      "] " + std::to_string(done) + "/" + std::to_string(total);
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

void add_result(State &st, Result r)
{
    st.results.push_back(std::move(r));
    const Result &res = st.results.back();
    if (st.opt.json) return;
    clear_progress(st);
    if (!res.error.empty())
        write_all(2, "vboard: " + res.error + "\n");
    else
        out(result_line(res, st.name_cols));
}

Result error_result(const std::string &path, const std::string &message)
{
    Result r;
    r.photo.path = path;
    r.error = message;
    return r;
}

void print_summary(State &st)
{
    clear_progress(st);
    Report r{st.list, st.results, st.stopped, {}};
    if (!st.stopped.empty()) r.not_classified = without_result(st.list, st.results);
    out(st.opt.json ? summary_json(r) : summary_text(r));
}

// The summary has to come first, since board.stop() does not return.
[[noreturn]] void finish(Board &board, State &st, int status, const std::string &why)
{
    print_summary(st);
    board.stop(status, why);
}

// ---- Workers ---------------------------------------------------------------

void send_record(State &st, uint64_t index, const Result &r)
{
    write_all(st.worker->fd, encode_record({index, r, *st.worker->console}));
    st.worker->console->clear();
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

void take_record(State &st, Gather &g, Record rec, std::string *stopped)
{
    if (rec.index == kEndOfStream) {
        if (!rec.result.error.empty() && stopped->empty()) *stopped = rec.result.error;
        return;
    }
    if (rec.index >= g.results.size()) return;
    rec.result.photo = st.list.photos[rec.index];
    g.results[rec.index] = std::move(rec.result);
    g.consoles[rec.index] = std::move(rec.console);
}

// Forks the workers from the booted board and gathers their results; the
// parent does not come back. In a worker, returns with st.worker set.
// One worker per k < n, each with a pipe to the parent and every n-th photo
// from k. True in a worker (which goes on to classify its photos).
bool fork_workers(Board &board, State &st, unsigned n, volatile int *stop, std::vector<int> &fds,
                  std::vector<pid_t> &pids)
{
    for (unsigned k = 0; k < n; k++) {
        int p[2];
        if (pipe(p) != 0) fault("classify: no pipe for a worker: %s", strerror(errno));
        const pid_t pid = fork();
        if (pid < 0) fault("classify: cannot start a worker: %s", strerror(errno));
        if (pid == 0) {
            close(p[0]);
            for (int fd : fds) close(fd);
            Worker w;
            w.fd = p[1];
            w.stop = stop;
            for (size_t i = k; i < st.list.photos.size(); i += n) w.photos.push_back(i);
            w.console = std::make_shared<std::string>();
            // The parent writes the transcript, in input order.
            if (st.opt.console_fd >= 0) {
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, st.opt.console_fd);
                close(null);
            }
            auto previous = std::move(board.on_console);
            board.on_console = [previous = std::move(previous), console = w.console](int uart, uint8_t byte) {
                if (previous) previous(uart, byte);
                if (uart == 0) console->push_back(char(byte));
            };
            st.worker = std::move(w);
            st.opt.progress = false;
            return true;
        }
        close(p[1]);
        fcntl(p[0], F_SETFL, O_NONBLOCK);
        fds.push_back(p[0]);
        pids.push_back(pid);
    }
    return false;
}

// What a worker's pipe holds now: whole records go to the gathered
// results. False when the pipe has closed.
bool read_worker(State &st, Gather &g, int fd, RecordStream &pending, std::string *stopped)
{
    char buf[65536];
    const ssize_t got = read(fd, buf, sizeof buf);
    const bool open = got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR));
    if (got > 0) pending.add(buf, size_t(got));
    for (Record rec; pending.next(&rec);) take_record(st, g, std::move(rec), stopped);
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
    for (size_t i = g.printed; i < n_photos; i++) {
        if (!g.results[i]) continue;
        add_result(st, std::move(*g.results[i]));
        st.next++;
    }
    if (!signal) signal = interrupted();
    if (signal) {
        st.stopped = "stopped by " + signal_name(signal);
        finish(board, st, interrupted_status(signal),
               st.stopped + format(" after %zu of %zu photos", st.next, n_photos));
    }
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
    auto *stop = static_cast<volatile int *>(
        mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (stop == MAP_FAILED) fault("classify: no shared memory for the workers: %s", strerror(errno));
    *stop = 0;
    std::vector<int> fds;
    std::vector<pid_t> pids;
    if (fork_workers(board, st, n, stop, fds, pids)) return;

    Gather g;
    g.results.resize(n_photos);
    g.consoles.resize(n_photos);
    std::vector<RecordStream> pending(n);
    std::string stopped;
    int signal = 0;
    size_t open_pipes = n;
    while (open_pipes) {
        if (!signal && (signal = interrupted())) *stop = 1;
        std::vector<pollfd> pf;
        for (int fd : fds) pf.push_back({fd, POLLIN, 0});
        poll(pf.data(), pf.size(), 100);
        for (unsigned k = 0; k < n; k++) {
            if (fds[k] < 0 || !(pf[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (read_worker(st, g, fds[k], pending[k], &stopped)) continue;
            close(fds[k]);
            fds[k] = -1;
            open_pipes--;
        }
        print_in_order(st, g);
    }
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
    if (st.worker)
        send_record(st, st.worker->index, r);
    else
        add_result(st, std::move(r));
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
    for (const std::string &m : st->list.missing) add_result(*st, error_result(m, m + ": no such file or folder"));
    for (const std::string &d : st->list.empty_folders) {
        Result r = error_result(d, "no photos in " + d);
        r.folder = true;
        add_result(*st, std::move(r));
    }

    session.on_line = [st](const std::string &line) {
        int raw, cls, whole, tenth;
        unsigned us;
        char name[16];
        if (sscanf(line.c_str(), "[%d] -> Clasa %d %15s %d.%d%%", &raw, &cls, name, &whole, &tenth) == 5 && cls >= 0 &&
            cls < 2)
            st->current.percent[cls] = whole + tenth / 10.0, st->current.raw[cls] = raw;
        else if (sscanf(line.c_str(), "Timp de prelucrare CNN: %u us", &us) == 1)
            st->current.time_ms = us / 1000.0;
        else if (line.rfind("Decizie: ", 0) == 0)
            st->current.decision = line.substr(9);
    };

    if (opt.limit_ms >= 0) {
        board.scheduler().at(Time(opt.limit_ms * double(kPsPerMs)), [&board, st] {
            if (st->busy) st->next--; // that photo is not done
            if (st->worker)
                end_worker(*st, format("the time limit of %.3f ms (virtual) was reached", st->opt.limit_ms));
            st->stopped = format("the time limit of %.3f ms (virtual) was reached", st->opt.limit_ms);
            finish(board, *st, kScriptFailed,
                   st->stopped + format(" after %zu of %zu photos", st->next, st->list.photos.size()));
        });
    }

    // Camera mode: PB2 pressed and released, then PB1, once the title screen asks.
    Script s;
    std::string err;
    parse_script(
        "wait-for \"pentru modul camera\"\n"
        "tap PB2\n"
        "+20 tap PB1\n"
        "wait-for \"pentru a captura o imagine noua\"\n",
        "camera mode", &s, &err);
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
