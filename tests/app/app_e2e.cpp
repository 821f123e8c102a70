// The application from power-on, driven by its buttons: mode choice, test
// mode, camera mode, the report on the console and on the screen, the LEDs,
// and a camera that does not answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "cnn/input.h"
#include "app_fixture.h"

namespace {

// Lines of the console up to the mode choice, as the board sends them.
const char *const kStartup =
    "\r\n\r\n"
    "Exemplu de retea neuronala CNN cu 2 clase (Mirelo)\r\n"
    "Initializare LCD\r\n"
    "Initializare Camera\r\n"
    "Apasa PB1(SW1) pentru modul de test \r\r\n"
    "Apasa PB2(SW2), apoi apasa PB1(SW1) pentru modul camera \r\r\n";

// One run's report; '~' stands for a digit, a minus or a space (the number
// fields keep their widths), '*' for one or more digits.
std::string report_template(const char *decision)
{
    return std::string(
               "Timp de prelucrare CNN: * us\r\n"
               "\r\n"
               "Rezultatul clasificarii:\r\n"
               "[~~~~~~~] -> Clasa 0      Cat: *.*%\r\r\n"
               "[~~~~~~~] -> Clasa 1      Dog: *.*%\r\r\n"
               "\r\n"
               "Prag de decizie: 90%\r\n"
               "Decizie: ") +
           decision + "\r\n";
}

bool matches(const std::string &tmpl, const std::string &text)
{
    size_t i = 0, j = 0;
    while (i < tmpl.size()) {
        const char t = tmpl[i++];
        if (t == '~') {
            if (j >= text.size() || !(isdigit((unsigned char)text[j]) || text[j] == '-' || text[j] == ' '))
                return false;
            j++;
        } else if (t == '*') {
            if (j >= text.size() || !isdigit((unsigned char)text[j])) return false;
            while (j < text.size() && isdigit((unsigned char)text[j])) j++;
        } else if (j >= text.size() || text[j++] != t) {
            return false;
        }
    }
    return j == text.size();
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

// Test mode, then PB1 pressed and released `runs` times, each after the
// previous report.
std::string test_mode_script(int runs)
{
    std::string s =
        "wait-for \"pentru modul camera\"\n"
        "+100 tap PB1\n"
        "wait-for \"pentru a schimba imaginea\"\n";
    for (int k = 0; k < runs; k++) s += "+200 tap PB1\nwait-for \"Decizie: \"\n";
    return s + "+100 stop\n";
}

// Camera mode (PB2 down and up, then PB1), then one capture per photo with
// PB1 held for `hold_ms`.
std::string camera_script(const std::vector<std::string> &photos, int hold_ms)
{
    std::string s =
        "wait-for \"pentru modul camera\"\n"
        "+100 tap PB2\n"
        "+100 tap PB1\n"
        "wait-for \"pentru a captura o imagine noua\"\n";
    for (const std::string &p : photos)
        s += "photo " + p + "\n+100 tap PB1 " + std::to_string(hold_ms) + "\nwait-for \"Decizie: \"\n";
    return s + "+100 stop\n";
}

// A test image as a photo file (PPM) for the camera: 172 x 128, the image in
// the middle 128 columns, so the sensor's 4:3 field of view holds it top to
// bottom and the capture's square centre window is the test image.
std::string photo_of(const uint32_t *words, const char *name)
{
    const std::string path = testing::TempDir() + name;
    std::ofstream f(path, std::ios::binary);
    f << "P6\n172 128\n255\n";
    for (int y = 0; y < 128; y++)
        for (int x = -22; x < 150; x++) {
            const uint32_t w = x >= 0 && x < 128 ? words[y * 128 + x] ^ 0x00808080u : 0;
            f.put(char(w & 0xFF)).put(char((w >> 8) & 0xFF)).put(char((w >> 16) & 0xFF));
        }
    return path;
}

uint16_t rgb565(uint32_t r, uint32_t g, uint32_t b) { return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)); }

// Columns and rows of a rectangle where something other than `bg` shows.
struct Box {
    int x0 = 320, y0 = 240, x1 = -1, y1 = -1;
    bool empty() const { return x1 < 0; }
};
Box ink(const AppRun &r, int x0, int y0, int x1, int y1, uint16_t bg)
{
    Box b;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            if (r.pixel(x, y) != bg) {
                b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
            }
    return b;
}

// The LEDs' changes as noted by watch_leds. The completion interrupt turns
// both LEDs off and main then lights the mode's LED: a sample may fall in
// between ("GR,-,G"), which is the hardware's own order, so it is dropped.
std::string led_changes(std::string notes)
{
    for (size_t p; (p = notes.find("GR,-,")) != std::string::npos;) notes.erase(p + 2, 2);
    return notes;
}

// Samples `probe` every `period_us` of virtual time and notes each value that
// differs from the one before, comma-separated.
void note_changes(sim::Board &board, uint64_t period_us, std::string (*probe)(sim::Board &))
{
    struct Watch {
        static void tick(sim::Board &b, uint64_t period_us, std::string (*probe)(sim::Board &), std::string last)
        {
            const std::string now = probe(b);
            if (now != last)
                notes() += (notes().empty() ? "" : ",") + now +
                           (getenv("LEDT") ? "@" + std::to_string(b.now() / sim::kPsPerUs) : "");
            b.scheduler().after(period_us * sim::kPsPerUs,
                                [&b, period_us, probe, now] { tick(b, period_us, probe, now); });
        }
    };
    Watch::tick(board, period_us, probe, "");
}

// Notes the LEDs each time they change: "-" none, "G" green, "R" red, "GR" both.
void watch_leds(sim::Board &board, sim::Script &)
{
    note_changes(board, 20, [](sim::Board &b) {
        const std::string now = std::string(b.led(0) ? "G" : "") + (b.led(1) ? "R" : "");
        return now.empty() ? std::string("-") : now;
    });
}

TEST(App, TestModeAlternatesTheTwoImagesAndReportsEachRun)
{
    const AppRun r = run_app(test_mode_script(3));
    ASSERT_EQ(r.status, 0) << r.transcript;
    const std::string expected =
        std::string(kStartup) + "Mod test\r\r\n" + "Apasa PB1(SW1) pentru a schimba imaginea de test \r\r\n" +
        "Intrarea - Imaginea de test 0 \r\r\n" + report_template("Unknown") + "Intrarea - Imaginea de test 1 \r\r\n" +
        report_template("Dog") + "Intrarea - Imaginea de test 0 \r\r\n" + report_template("Unknown");
    EXPECT_TRUE(matches(expected, r.transcript)) << "console:\n" << r.transcript;
}

TEST(App, ResultScreenShowsDecisionPreviewTimeAndPrompt)
{
    const AppRun r = run_app(test_mode_script(1));
    ASSERT_EQ(r.status, 0) << r.transcript;
    // The preview: test image 0, pixel for pixel, at (100, 50)-(227, 177).
    int wrong = 0;
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            const uint32_t w = input_0[y * 128 + x] ^ 0x00808080u;
            wrong += r.pixel(100 + x, 50 + y) != rgb565(w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF);
        }
    EXPECT_EQ(wrong, 0) << "preview pixels that differ from the test image";

    // The texts start where they are placed: decision at (110, 20), time at
    // (140, 188), prompt at (20, 213); nothing else is drawn.
    const uint16_t bg = r.pixel(0, 0);
    const Box decision = ink(r, 0, 0, 320, 49, bg), time = ink(r, 130, 180, 320, 212, bg),
              prompt = ink(r, 0, 205, 130, 240, bg);
    for (const auto &[box, x, y, what] : {std::tuple{decision, 110, 20, "decision"}, std::tuple{time, 140, 188, "time"},
                                          std::tuple{prompt, 20, 213, "prompt"}}) {
        ASSERT_FALSE(box.empty()) << what;
        EXPECT_GE(box.x0, x) << what;
        EXPECT_LE(box.x0, x + 3) << what;
        EXPECT_GE(box.y0, y) << what;
        EXPECT_LE(box.y0, y + 6) << what;
    }
    EXPECT_TRUE(ink(r, 0, 49, 100, 180, bg).empty()) << "left of the preview";
    EXPECT_TRUE(ink(r, 228, 49, 320, 180, bg).empty()) << "right of the preview";
}

TEST(App, CameraModePreviewsWhilePb1IsHeldThenClassifiesTheCapture)
{
    const std::string cat = photo_of(input_0, "cat.ppm"), dog = photo_of(input_1, "dog.ppm");
    // A frame every 0.64 s (VGA timing at the 1.25 MHz pixel clock): a 1.6 s hold shows at least two.
    const AppRun r = run_app(camera_script({cat, dog}, 1600), watch_leds);
    ASSERT_EQ(r.status, 0) << r.transcript;
    const std::string frame = "W:128 H:128 L:65536 \r\n";
    ASSERT_NE(r.transcript.find("Mod camera \r\r\nApasa PB1(SW1) pentru a captura o imagine noua \r\r\n"),
              std::string::npos);
    EXPECT_EQ(count(r.transcript, "Intrarea - de la camera\r\r\n"), 2u);

    // Per capture: preview frames while held, then the capture after the release.
    size_t from = 0;
    // The trained network is unsure of test image 0 (outputs 2.8 units apart: 88.9 %, below the
    // 90 % threshold) and sure of test image 1.
    for (const char *decision : {"Unknown", "Dog"}) {
        const size_t in = r.transcript.find("Intrarea - de la camera", from);
        ASSERT_NE(in, std::string::npos);
        EXPECT_GE(count(r.transcript.substr(from, in - from), frame), 2u) << "a preview line per frame while held";
        const size_t end = r.transcript.find("Decizie: ", in);
        ASSERT_NE(end, std::string::npos);
        const std::string run = r.transcript.substr(in, r.transcript.find('\n', end) + 1 - in);
        EXPECT_TRUE(matches("Intrarea - de la camera\r\r\n" + std::string(frame) + report_template(decision), run))
            << run;
        from = end;
    }
    // Camera mode: red on, green off; both on while the accelerator runs.
    EXPECT_EQ(led_changes(r.notes), "-,R,GR,R,GR,R");
}

// The frame classified holds every line of the photo whatever the timing:
// each seed moves the camera's frame and line timing and where the core
// takes the interrupts, and the preview (all 128 lines, the last at y 177)
// is the same as with the nominal timing. The capture once read the line
// mailbox before the end-of-frame flag and lost the last line when both
// interrupts came between the two reads.
TEST(App, CaptureKeepsEveryLineWhateverTheTiming)
{
    const std::string dog = photo_of(input_1, "dog.ppm");
    const std::string script = camera_script({dog}, 50);
    auto preview = [](const AppRun &r) {
        std::vector<uint16_t> p;
        for (int y = 50; y < 178; y++)
            for (int x = 100; x < 228; x++) p.push_back(r.pixel(x, y));
        return p;
    };
    const AppRun nominal = run_app(script);
    ASSERT_EQ(nominal.status, 0) << nominal.transcript;
    const uint16_t bg = nominal.pixel(0, 239);
    EXPECT_FALSE(ink(nominal, 100, 177, 228, 178, bg).empty()) << "the last preview line is drawn";
    for (uint64_t seed = 1; seed <= 8; seed++) {
        const AppRun r = run_app(script, {}, {.jitter_seed = seed});
        ASSERT_EQ(r.status, 0) << "seed " << seed << "\n" << r.transcript;
        EXPECT_TRUE(preview(r) == preview(nominal)) << "seed " << seed;
    }
}

// A reset leaves nothing of what the blocks had under way: at moments when
// the console, the display, the camera, the timers or the accelerator are
// busy (and a character is being typed), the board is reset, and no event
// of any block is left to act on the state after it (the script's own have
// all run by then).
TEST(App, ResetCancelsWhatEveryBlockHadUnderWay)
{
    const std::string dog = photo_of(input_1, "dog.ppm");
    const std::string camera =
        "wait-for \"pentru modul camera\"\n+100 tap PB2\n+100 tap PB1\n"
        "wait-for \"pentru a captura o imagine noua\"\nphoto " +
        dog + "\n+100 tap PB1 50\n";
    const std::pair<const char *, std::string> moments[] = {
        {"the title screen being drawn", "wait-for \"Initializare LCD\"\n+1 type \"x\"\n"},
        {"the camera being set up", "wait-for \"Initializare Camera\"\n"},
        {"a frame being captured", camera + "+60 type \"x\"\n"},
        {"the accelerator running", camera + "wait-for \"W:128\"\n+1 type \"x\"\n"},
    };
    for (const auto &[moment, script] : moments) {
        const AppRun r = run_app(script, [](sim::Board &board, sim::Script &s) {
            sim::ScriptStep probe;
            probe.kind = sim::ScriptStep::Kind::Call;
            probe.call = [&board] {
                board.reset();
                notes() = "events pending after the reset: " + std::to_string(board.scheduler().pending());
                board.stop(0, "");
            };
            s.steps.push_back(probe);
        });
        ASSERT_EQ(r.status, 0) << moment << "\n" << r.transcript;
        EXPECT_EQ(r.notes, "events pending after the reset: 0") << moment;
    }
}

TEST(App, LedsShowTheModeAndTheInference)
{
    const AppRun r = run_app(test_mode_script(2), watch_leds);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(led_changes(r.notes), "-,G,GR,G,GR,G");
}

TEST(App, CoreSwitchesOnceFromIsoToIpoAt100MHz)
{
    const AppRun r = run_app(test_mode_script(1), [](sim::Board &b, sim::Script &) {
        note_changes(b, 1000, [](sim::Board &board) { return std::to_string(board.core_hz() / 1000000) + " MHz"; });
    });
    ASSERT_EQ(r.status, 0) << r.transcript;
    EXPECT_EQ(r.notes, "60 MHz,100 MHz");
}

TEST(App, ModeChoiceEdgeCases)
{
    struct Case {
        const char *what;
        std::string script;
        const char *must, *must_not;
    };
    const std::string title = "wait-for \"pentru modul camera\"\n";
    const Case cases[] = {
        {"PB2 still held when PB1 is released: test mode",
         title + "+100 press PB2\n+100 tap PB1\n+100 release PB2\n+300 stop\n", "Mod test\r", "Mod camera"},
        {"PB2 pressed and released, then PB1: camera mode", title + "+100 tap PB2\n+100 tap PB1\n+300 stop\n",
         "Mod camera \r", "Mod test"},
        {"PB2 after the choice changes nothing",
         title + "+100 tap PB1\nwait-for \"Mod test\"\n+100 tap PB2\n+100 tap PB1\nwait-for \"Decizie: \"\n+10 stop\n",
         "Intrarea - Imaginea de test 0", "Mod camera"},
        {"PB1 pressed and never released: no choice", title + "+100 press PB1\n+1000 stop\n", "pentru modul camera",
         "Mod "},
        {"PB1 held after the choice: no inference",
         title + "+100 tap PB1\nwait-for \"Mod test\"\n+100 press PB1\n+1000 stop\n", "Mod test", "Intrarea"},
    };
    for (const Case &c : cases) {
        const AppRun r = run_app(c.script);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_NE(r.transcript.find(c.must), std::string::npos) << c.what << "\n" << r.transcript;
        EXPECT_EQ(r.transcript.find(c.must_not), std::string::npos) << c.what << "\n" << r.transcript;
    }
}

TEST(App, CameraSetupFailureEndsMainWithTheLogoOnScreen)
{
    if (chip_image()) GTEST_SKIP() << "the chip image's allocator cannot be told to refuse";
    // The camera's line buffers cannot be allocated: set-up fails. The
    // allocation is refused once the camera's start-up line has gone out (the
    // sensor's own start-up takes far longer than the line).
    const AppRun r = run_app("wait-for \"Initializare Camera\"\n+2000 stop\n", [](sim::Board &b, sim::Script &s) {
        sim::ScriptStep probe;
        probe.kind = sim::ScriptStep::Kind::Call;
        probe.call = [&b] {
            notes() = std::to_string(frame_hash(frame_of(b.panel())));
            refuse_allocations(true);
        };
        s.steps.insert(s.steps.begin() + 1, probe);
    });
    EXPECT_EQ(r.status, 1) << "main returned: the board halts";
    EXPECT_EQ(count(r.transcript, "Error returned from setting up camera. Error -10\r\n"), 1u) << r.transcript;
    EXPECT_EQ(r.transcript.find("Apasa"), std::string::npos);
    EXPECT_EQ(std::to_string(frame_hash(r.frame)), r.notes) << "the screen still shows the logo";
}

} // namespace
