/*
 * Runs the firmware in a forked child and carries its results back to the test through a pipe. The
 * child builds the board, parses the script, lets the test's setup change both, and starts the
 * firmware; when the board stops, a hook writes status, transcript, frame and notes as one block.
 * The parent reads to the end of the pipe, reaps the child and takes the fields out in the same
 * order. Globals changed in the child stay there, so only what is in that block reaches the test.
 */
#include "app_fixture.h"

#include <cstdlib>
#include <cstring>

#include "sim/emulator/emulator.h"
#include "sim/host/board.h"
#include "sim/host/startup.h"

namespace {

void put(std::string &buf, const void *p, size_t n) { buf.append(static_cast<const char *>(p), n); }

void put_string(std::string &buf, const std::string &s)
{
    const uint32_t n = uint32_t(s.size());
    put(buf, &n, 4);
    buf += s;
}

bool get(const std::string &buf, size_t &pos, void *p, size_t n)
{
    // On a short buffer nothing is copied and pos stays put.
    if (pos + n > buf.size()) return false;
    memcpy(p, buf.data() + pos, n);
    pos += n;
    return true;
}

bool get_string(const std::string &buf, size_t &pos, std::string *s)
{
    uint32_t n;
    if (!get(buf, pos, &n, 4) || pos + n > buf.size()) return false;
    s->assign(buf, pos, n);
    pos += n;
    return true;
}

} // namespace

namespace {
bool g_refuse = false;
}

extern "C" void *__real_malloc(size_t n);
extern "C" void *__wrap_malloc(size_t n) { return g_refuse ? nullptr : __real_malloc(n); }

void refuse_allocations(bool on) { g_refuse = on; }

std::vector<uint16_t> frame_of(const sim::Ssd2119 &panel)
{
    std::vector<uint16_t> f(320 * 240);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) f[size_t(y) * 320 + size_t(x)] = panel.pixel(x, y);
    return f;
}

uint64_t frame_hash(const std::vector<uint16_t> &frame)
{
    uint64_t h = 1469598103934665603u;
    // The multiply after each pixel makes its place in the frame count, not just its value; the
    // product wraps at 64 bits.
    for (uint16_t p : frame) h = (h ^ p) * 1099511628211u;
    return h;
}

const char *chip_image()
{
    const char *p = getenv("ZEB_CHIP_IMAGE");
    return p && *p ? p : nullptr;
}

std::string &notes()
{
    static std::string n;
    return n;
}

AppRun run_app(const std::string &script, const AppSetup &setup, const sim::BoardOptions &options)
{
    int fds[2];
    // Without a pipe the result has status -1 and an empty frame, so pixel() must not be called on
    // it.
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        sim::HostBoard board(options);
        sim::Session session(board);
        sim::Script s;
        std::string error;
        if (!sim::parse_script(script, "script", &s, &error)) {
            sim::log("%s\n", error.c_str());
            // _exit skips the exit handlers and stdio buffers inherited from the test program. The
            // parent turns this 100 into status 1100.
            _exit(100);
        }
        if (setup) setup(board, s);
        board.on_stop = [&board, &session, fd = fds[1]](int status) {
            std::string buf;
            const int32_t st = status;
            put(buf, &st, 4);
            put_string(buf, session.transcript());
            const std::vector<uint16_t> frame = frame_of(board.panel());
            put(buf, frame.data(), frame.size() * 2);
            put_string(buf, notes());
            sim::write_all(fd, buf);
            close(fd);
        };
        if (const char *image = chip_image()) sim::prepare_elf(image, true);
        session.start(std::move(s));
        if (chip_image())
            sim::run_prepared_elf();
        else
            sim::run_firmware();
        _exit(101);
    }
    // The parent's copy of the write end must go, or the read loop would never see the end of the
    // pipe.
    close(fds[1]);
    std::string buf;
    char chunk[65536];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0) buf.append(chunk, size_t(n));
    close(fds[0]);
    int wstatus = 0;
    // Only after the pipe is drained: the frame alone is 153,600 bytes, and a child blocked on a
    // full pipe would never exit.
    waitpid(pid, &wstatus, 0);

    AppRun r;
    size_t pos = 0;
    int32_t st;
    // The frame travels without a length, so its size here must match what frame_of() gives.
    r.frame.resize(320 * 240);
    if (!get(buf, pos, &st, 4) || !get_string(buf, pos, &r.transcript) ||
        !get(buf, pos, r.frame.data(), r.frame.size() * 2) || !get_string(buf, pos, &r.notes)) {
        r.status = WIFEXITED(wstatus) ? 1000 + WEXITSTATUS(wstatus) : 2000; // the run died without reporting
        return r;
    }
    r.status = st;
    return r;
}
