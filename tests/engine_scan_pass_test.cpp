/*
 * Runs the overlay engine's scan passes against a fake machine and checks what they publish in the
 * status, send to the child process and write to the trace. FakeWorld holds what the machine
 * shows; FakeSources, FakeCapturer and FakeOcr hand it to the engine and count the calls, and Rig
 * builds the shared state around them. The scan tests change the world, call pass and compare the
 * status, with the fake clock deciding how much time has gone by. The handle tests let passes run
 * on a real thread instead, and the last test uses the platform's own sources.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "overlay/engine/engine_handle.h"
#include "overlay/engine/scan_pass.h"
#include "support/http_test_server.h"
#include "support/test_support.h"
#include "util/file.h"
#include "util/text.h"

namespace qv::engine {
namespace {

using namespace std::chrono_literals;

// What the fake machine shows and reads; the engine sees it through FakeSources.
struct FakeWorld {
    // Handed out by both the normal capture and the GDI grab.
    RgbaImage image;
    // FakeOcr returns text and lines whatever picture it is given, so show changes picture and
    // text together, while show_picture alone leaves the old text in place.
    std::string text;
    std::vector<std::string> lines;
    std::map<std::string, std::uint32_t> picture_ids;
    // Indexed by HotKey: 0 is F8, 1 is F9 and 2 is F10. A key stays down until the test clears it.
    bool keys[3] = {false, false, false};
    CaptureState capture_state = CaptureState::image;
    bool ocr_fails = false;
    bool ocr_available = true;
    // Served as asked; any other tag falls back to the profile language, as the system OCR does.
    std::vector<std::string> installed_languages = {"en-US"};
    std::string profile_language = "vi-VN";
    int engine_creations = 0;
    std::optional<ChildCommand> child;
    // Moves only when sleep_for is called or a test adds to it, so time limits can be tested to
    // the millisecond without waiting for them.
    Clock::time_point now = Clock::time_point{} + 1h;
    // Counts capture_region calls only; GDI grabs have their own counter.
    int captures = 0;
    int gdi_grabs = 0;
    int recognitions = 0;
    bool own_window_over = false;  // a window of ours lies over the scan region
    // Real pause added to each fake sleep. It stays zero while a test drives the passes itself.
    std::chrono::milliseconds real_sleep{0};

    // The dialogue box shows `text` (each text has its own picture).
    void show(const std::string& t) {
        // emplace keeps an existing entry, so a text shown again gets its first picture back. Ids
        // start at 1, as the size is read before the new entry goes in.
        const auto [it, added] = picture_ids.emplace(t, static_cast<std::uint32_t>(picture_ids.size() + 1));
        (void)added;
        show_picture(it->second);
        text = t;
        lines = t.empty() ? std::vector<std::string>{} : std::vector<std::string>{t};
    }
    void show_picture(std::uint32_t id) {
        image.width = 16;
        image.height = 8;
        image.pixels.assign(16 * 8 * 4, 0);
        // Writes the eight hexadecimal digits of id into the first eight pixels of the top row,
        // lowest digit first. Id 401 is 0x191, so columns 0 to 2 get the digits 1, 9 and 1 as
        // greys 24, 152 and 24.
        for (int col = 0; col < 8; ++col) {
            const std::uint8_t digit = static_cast<std::uint8_t>((id >> (4 * col)) & 15);
            std::uint8_t* p = &image.pixels[4 * static_cast<std::size_t>(col)];
            // The grey lies in the middle of a fingerprint step: 10 * (16 * digit + 8) / 160 =
            // digit + 0.5, which is cut to the digit. Each digit therefore has its own level, and
            // digit 0 shares its level with the black background.
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(digit * 16 + 8);
        }
    }
};

// Borrows the world by reference, so the world has to outlive it; the FakeSources that makes it
// holds a share of the world.
class FakeCapturer final : public Capturer {
public:
    FakeCapturer(FakeWorld& w, config::CaptureBackend b) : w_(w), b_(b) {}
    config::CaptureBackend backend() const override { return b_; }
    std::string backend_name() const override { return "Fake Capture"; }
    // The requested region is ignored, and any state but image comes with an empty picture.
    CaptureOutcome capture_region(const ScreenRect&) override {
        ++w_.captures;
        if (w_.capture_state == CaptureState::image) return {CaptureState::image, w_.image};
        return {w_.capture_state, {}};
    }
    // Gives the picture even while capture_state says there is no new frame, which is what lets a
    // still dialogue box be read a second time.
    std::optional<RgbaImage> grab_gdi_frame(const ScreenRect&) override {
        ++w_.gdi_grabs;
        return w_.image;
    }

private:
    FakeWorld& w_;
    config::CaptureBackend b_;
};

// Stands for an engine that was created successfully; tag() names the language really served,
// which may differ from the one asked for.
class FakeOcr final : public OcrEngine {
public:
    FakeOcr(FakeWorld& w, std::string tag) : w_(w), tag_(std::move(tag)) {}
    const std::string& tag() const override { return tag_; }
    Result<ocr::OcrText> recognize(const RgbaImage&) override {
        // Counted before the failure check, so failed calls count as well.
        ++w_.recognitions;
        if (w_.ocr_fails) return Error("recognition failed").with_context("OCR");
        return ocr::OcrText{w_.text, w_.lines};
    }

private:
    FakeWorld& w_;
    std::string tag_;
};

// Shares ownership of the world with the test, so the counters can still be read after the engine
// has dropped its sources.
class FakeSources final : public EngineSources {
public:
    explicit FakeSources(std::shared_ptr<FakeWorld> w) : w_(std::move(w)) {}
    std::unique_ptr<Capturer> make_capturer(config::CaptureBackend b) override {
        return std::make_unique<FakeCapturer>(*w_, b);
    }
    // The quotation marks in the name show up in the trace test, where they must be escaped.
    CaptureTarget find_capture_target() override { return {"Quorvale \"Test\"", {0, 0, 1920, 1080}}; }
    ScreenSize screen_size() override { return {1920, 1080}; }
    Result<std::unique_ptr<OcrEngine>> create_ocr_engine(const std::string& lang) override {
        // Counted first, so a refused attempt shows in the number too.
        ++w_->engine_creations;
        if (!w_->ocr_available) return Error("language " + lang + " not installed");
        std::string tag = trim(lang);
        const auto& installed = w_->installed_languages;
        // A blank or unknown language is not an error here: an engine comes back all the same, and
        // only its tag tells that the profile language stood in.
        if (std::find(installed.begin(), installed.end(), tag) == installed.end()) tag = w_->profile_language;
        return std::unique_ptr<OcrEngine>(std::make_unique<FakeOcr>(*w_, tag));
    }
    bool key_down(HotKey k) override { return w_->keys[static_cast<int>(k)]; }
    std::optional<ChildCommand> overlay_child_command() override { return w_->child; }
    bool own_window_over(const ScreenRect&) override { return w_->own_window_over; }
    Clock::time_point now() override { return w_->now; }
    void sleep_for(std::chrono::milliseconds d) override {
        // The fake clock moves by the full wait however short the real pause is, so 450 ms of
        // engine time can pass in 2 ms.
        w_->now += d;
        if (w_->real_sleep.count()) std::this_thread::sleep_for(w_->real_sleep);
    }

private:
    std::shared_ptr<FakeWorld> w_;
};

// Gives the pairs the keys k0, k1 and so on, builds the index and puts the finished matcher into a
// new slot.
std::shared_ptr<CorpusSlot> corpus_of(const std::vector<std::pair<std::string, std::string>>& en_vi) {
    std::vector<matcher::CorpusPair> pairs;
    int n = 0;
    for (const auto& [en, vi] : en_vi) pairs.push_back({"k" + std::to_string(n++), en, std::nullopt, vi});
    auto slot = std::make_shared<CorpusSlot>();
    slot->value = std::make_shared<const matcher::CorpusMatcher>(matcher::build_corpus_index(std::move(pairs)));
    return slot;
}

// A child that copies its input to a file (on Windows the tests' helper program).
ChildCommand copying_child(const std::filesystem::path& file) {
#ifdef _WIN32
    return {QV_WIN_CHILD_PATH, {"copy", path_text(file)}};
#else
    // The path is passed as $0 rather than pasted into the script, so spaces or quotes in it need
    // no escaping. exec replaces the shell with cat, which leaves a single process to end when its
    // input closes.
    return {"/bin/sh", {"-c", "exec cat > \"$0\"", file.string()}};
#endif
}

// A child that ends at once.
ChildCommand ending_child() {
#ifdef _WIN32
    return {QV_WIN_CHILD_PATH, {"exit", "0"}};
#else
    return {"/bin/sh", {"-c", "exit 0"}};
#endif
}

// A file that does not exist yet gives an empty list, so callers can poll before the child has
// created it.
std::vector<std::string> read_lines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Waits until the file holds `count` lines (the child copies them at its own pace).
std::vector<std::string> wait_for_lines(const std::filesystem::path& file, std::size_t count) {
    // Gives up after about 500 * 10 ms = 5 s and returns what is there, so the caller's size check
    // fails instead of the test hanging.
    for (int i = 0; i < 500; ++i) {
        auto lines = read_lines(file);
        if (lines.size() >= count) return lines;
        std::this_thread::sleep_for(10ms);
    }
    return read_lines(file);
}

// One engine with its fake machine, driven by hand. The member order matters: sources is built
// from world, and thread comes last so that it is destroyed first, while the sources and shared
// state it was built with still exist.
struct Rig {
    std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
    FakeSources sources{world};
    EngineShared shared;
    std::unique_ptr<EngineThread> thread;

    explicit Rig(std::shared_ptr<CorpusSlot> corpus = corpus_of({{"Hello there, detective.", "Xin chào thám tử."},
                                                                 {"The fog is thick tonight.", "Đêm nay sương mù dày."}})) {
        shared.settings = std::make_shared<SharedConfig>();
        shared.settings->config.overlay = config::default_overlay_config();
        // The time sums in the tests below rest on this step of 450 ms unless a test sets another
        // interval.
        shared.settings->config.overlay.scan_interval_ms = 450;
        shared.status = std::make_shared<SharedStatus>();
        shared.corpus = std::move(corpus);
        shared.overrides = std::make_shared<OverrideSlot>();
        shared.overrides->value = std::make_shared<const custom::OverrideSet>();
    }
    // setup already tries to create the OCR engine, so one creation is counted, and an OCR error
    // may be set, before the first pass. What setup depends on, such as the child command or the
    // OCR language, has to be in place before this call.
    void start(bool spawn = false) {
        thread = std::make_unique<EngineThread>(shared, sources, spawn);
        thread->setup();
    }
    // One pass and its (fake) sleep.
    std::chrono::milliseconds pass() {
        // The pass sees the clock as it stood before its own sleep, so in an unbroken run pass n
        // starts (n - 1) * 450 ms after the first.
        const auto d = thread->pass();
        sources.sleep_for(d);
        return d;
    }
    EngineStatus status() { return shared.status->snapshot(); }
    // A direct reference into the settings, taken without a lock. That holds only because the
    // passes run on the test's own thread.
    config::OverlayConfig& overlay() { return shared.settings->config.overlay; }
};

TEST(ScanPassTest, AReadingSettlesOnItsSecondReadAndIsLookedUpOnce) {
    Rig rig;
    rig.start();
    rig.world->show("Hello there, detective.");
    rig.pass();  // first reading: nothing settled yet, but a retry is due
    EXPECT_EQ(rig.world->recognitions, 1);
    EXPECT_EQ(rig.status().frame.translated_vi, overlay_window::initial_overlay_frame().translated_vi);
    EXPECT_TRUE(rig.status().frame.visible) << "the waiting text stays until the first line";
    rig.pass();  // the same picture read again settles it
    EXPECT_EQ(rig.world->recognitions, 2);
    EngineStatus s = rig.status();
    EXPECT_EQ(s.frame.translated_vi, "Xin chào thám tử.");
    EXPECT_EQ(s.frame.source_en, "Hello there, detective.");
    EXPECT_EQ(s.frame.match_label, "Khớp chuẩn 100%");
    EXPECT_EQ(s.frame.confidence, 1.0f);
    EXPECT_EQ(s.frame.backend_status, "Fake Capture · OCR en-US");
    EXPECT_TRUE(s.frame.visible);
    ASSERT_EQ(s.frame.history.size(), 1u);
    EXPECT_EQ(s.frame.history[0].translated_vi, "Xin chào thám tử.");
    EXPECT_EQ(s.ocr_runs, 2u);
    EXPECT_EQ(s.last_ocr_text, "Hello there, detective.");
    EXPECT_EQ(s.status_text, "Fake Capture");
    EXPECT_EQ(s.target_name, "Quorvale \"Test\"");
    EXPECT_EQ(s.roi_px, (ScreenRect{269, 734, 1382, 292}));
    // The box is centred, (1920 - 1190) / 2 = 365, and ends 8 pixels above the scan region: 734 -
    // 8 - 216 = 510.
    EXPECT_EQ(s.frame.overlay_rect_px, (std::array<std::int32_t, 4>{365, 510, 1190, 216}));

    // An unchanged picture costs no recognition.
    for (int i = 0; i < 3; ++i) rig.pass();
    EXPECT_EQ(rig.world->recognitions, 2);
    EXPECT_EQ(rig.status().frame.history.size(), 1u);
}

TEST(ScanPassTest, StillPictureUnderDesktopDuplicationIsReReadByAGdiGrab) {
    Rig rig;
    rig.start();
    rig.world->show("Hello there, detective.");
    rig.pass();
    // The first reading has left a retry due, but the normal capture now brings no picture; the
    // GDI grab supplies one, and the reading can settle.
    rig.world->capture_state = CaptureState::no_new_frame;
    rig.pass();
    EXPECT_EQ(rig.world->gdi_grabs, 1);
    EXPECT_EQ(rig.status().frame.translated_vi, "Xin chào thám tử.");
    rig.pass();  // no retry due: no grab
    EXPECT_EQ(rig.world->gdi_grabs, 1);
}

TEST(ScanPassTest, SendsOnChangeOrAfter800msAndTheChildGetsFrameLines) {
    test::TempDir dir;
    Rig rig;
    rig.world->child = copying_child(dir / "lines.txt");
    // The shortest interval the engine accepts; it fits several unchanged passes into the 800 ms
    // limit.
    rig.overlay().scan_interval_ms = 150;
    rig.start(true);
    ASSERT_TRUE(rig.thread->has_child());
    rig.world->show("Hello there, detective.");
    rig.pass();  // first pass always sends (visible goes false)
    rig.pass();  // the match: sent
    rig.pass();  // unchanged, 150 ms later: not sent
    rig.pass();  // 300 ms
    // Without this step the next pass would run 450 ms after the last send, and nothing would go
    // out.
    rig.world->now += 600ms;
    rig.pass();  // 900 ms after the last send: sent again
    auto lines = wait_for_lines(dir / "lines.txt", 4);
    ASSERT_EQ(lines.size(), 4u);
    auto first = overlay_window::read_overlay_frame(lines[0]);
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(first->visible);
    EXPECT_EQ(first->translated_vi, overlay_window::initial_overlay_frame().translated_vi);
    EXPECT_TRUE(first->overlay_rect_px.has_value());
    // The match is the third line because two frames go out before it.
    auto matched = overlay_window::read_overlay_frame(lines[2]);
    ASSERT_TRUE(matched.ok());
    EXPECT_EQ(matched->translated_vi, "Xin chào thám tử.");
    // The repeat equals the earlier line to the byte, so a frame line must not carry a time or a
    // counter.
    EXPECT_EQ(lines[3], lines[2]);
    rig.thread->finish();
    EXPECT_FALSE(rig.thread->has_child());
    EXPECT_FALSE(rig.status().running);
}

TEST(ScanPassTest, SameLineMatchedAgainChangesNothing) {
    Rig rig;
    rig.start();
    rig.world->show("Hello there, detective.");
    rig.pass();
    rig.pass();
    // Another text, then the first one back: looked up again, but the frame is unchanged by it.
    rig.world->show("Hello there, detective!!");
    rig.pass();
    rig.pass();
    EXPECT_EQ(rig.status().frame.history.size(), 1u);
    // A forced scan shows it again even when it is the same line.
    rig.shared.flags.scan_now->store(true);
    rig.pass();
    EXPECT_FALSE(rig.shared.flags.scan_now->load());
    EXPECT_EQ(rig.status().frame.history.size(), 1u) << "the history does not repeat its newest line";
}

TEST(ScanPassTest, LineIsClearedOnce1200msAfterTheTextHasGoneAndHistoryStays) {
    test::TempDir dir;
    // The variable names the folder for the trace and the region pictures. It does not exist yet
    // at this point; the engine creates it.
    test::ScopedEnv env("QVVI_OCR_DEBUG", (dir / "debug").string());
    Rig rig;
    rig.start();
    rig.world->show("Hello there, detective.");
    rig.pass();
    rig.pass();
    ASSERT_EQ(rig.status().frame.translated_vi, "Xin chào thám tử.");
    // Punctuation without letters is recognised and settles like any text, but counts as no text,
    // so the 1200 ms start with the next pass.
    rig.world->show(". ,");
    rig.pass();  // no text from now on
    EXPECT_EQ(rig.status().frame.translated_vi, "Xin chào thám tử.");
    // The last sleep of 450 ms plus 500 ms makes 950, still short of 1200; one more sleep makes
    // 1400.
    rig.world->now += 500ms;
    rig.pass();  // 950 ms
    EXPECT_EQ(rig.status().frame.translated_vi, "Xin chào thám tử.");
    rig.pass();  // 1400 ms: cleared
    EngineStatus s = rig.status();
    EXPECT_EQ(s.frame.translated_vi, "");
    EXPECT_EQ(s.frame.source_en, "");
    EXPECT_FALSE(s.frame.speaker);
    EXPECT_FALSE(s.frame.visible);
    EXPECT_EQ(s.frame.history.size(), 1u);
    rig.pass();
    rig.pass();
    // The line comes back: it is looked up and shown again.
    rig.world->show("Hello there, detective.");
    rig.pass();
    rig.pass();
    EXPECT_EQ(rig.status().frame.translated_vi, "Xin chào thám tử.");

    const auto log = read_lines(dir / "debug" / "scan.log");
    int clears = 0, frames = 0, none = 0;
    for (const auto& line : log) {
        clears += line.find(" CLEAR (không còn chữ trong vùng quét)") != std::string::npos;
        frames += line.find(" FRAME #") != std::string::npos;
        none += line.find(" MATCH none") != std::string::npos;
    }
    EXPECT_EQ(clears, 1);
    // One FRAME line for each change of picture: the dialogue, the punctuation and the dialogue
    // again. The second reading of the same picture adds none.
    EXPECT_EQ(frames, 3);
    // '. ,' settles on its second reading and matches nothing; having no letters it is never a
    // near duplicate, so it settles once more when "Hello" replaces it after the clear.
    EXPECT_EQ(none, 2);
    ASSERT_FALSE(log.empty());
    // The quotation marks in the window name are written with a backslash, and the roi numbers are
    // x, y, width and height.
    EXPECT_NE(log[0].find(" FRAME #0 win=\"Quorvale \\\"Test\\\"\" rect=(0, 0, 1920, 1080) screen=(0, 0, 1920, 1080) "
                          "roi=(269, 734, 1382, 292) img=16x8 backend=Fake Capture"),
              std::string::npos)
        << log[0];
    EXPECT_NE(log[1].find(" OCR lines=[\"Hello there, detective.\"]"), std::string::npos) << log[1];
    EXPECT_TRUE(std::filesystem::exists(dir / "debug" / "roi_0000.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "debug" / "roi_0002.png"));
}

TEST(ScanPassTest, HistoryKeepsTheFiveNewestFirst) {
    std::vector<std::pair<std::string, std::string>> corpus;
    // Six lines that differ in a single letter, A to F: one more than the history holds, and close
    // enough that the matcher has to tell near-equal lines apart.
    for (int i = 0; i < 6; ++i)
        corpus.push_back({"Dialogue number " + std::string(1, static_cast<char>('A' + i)) + " of the case.",
                          "Lời thoại " + std::to_string(i)});
    Rig rig(corpus_of(corpus));
    rig.start();
    for (const auto& [en, vi] : corpus) {
        rig.world->show(en);
        rig.pass();
        rig.pass();
        EXPECT_EQ(rig.status().frame.translated_vi, vi);
    }
    const auto h = rig.status().frame.history;
    ASSERT_EQ(h.size(), 5u);
    EXPECT_EQ(h[0].translated_vi, "Lời thoại 5");
    EXPECT_EQ(h[4].translated_vi, "Lời thoại 1");
}

TEST(ScanPassTest, FallbackOnlyWhenEnabledAndNothingMatched) {
    test::HttpTestServer server(test::Transport::http);  // a service on this PC
    test::HttpRoute route;
    // The spaces around the answer must be gone from the line that is shown.
    route.body = "{\"choices\":[{\"message\":{\"content\":\" Cánh cửa bị khóa. \"}}]}";
    server.route("/v1/chat/completions", route);
    test::TempDir dir;
    test::ScopedEnv env("QVVI_OCR_DEBUG", dir.path().string());
    Rig rig;
    // An address and a key alone do not switch the fallback on; fallback_enabled is still off
    // here.
    rig.overlay().fallback_api_url = server.url("/v1/chat/completions");
    rig.overlay().fallback_api_key = "sk-engine";
    rig.start();

    rig.world->show("The door is locked.");
    rig.pass();
    rig.pass();
    EXPECT_EQ(server.request_count(), 0) << "fallback off";
    EXPECT_EQ(rig.status().frame.translated_vi, overlay_window::initial_overlay_frame().translated_vi);

    rig.overlay().fallback_enabled = true;
    rig.world->show("Hello there, detective.");
    rig.pass();
    rig.pass();
    EXPECT_EQ(server.request_count(), 0) << "matched in the corpus";

    rig.world->show("The door is locked!");
    rig.pass();
    rig.pass();
    // Two readings, one request: the service is asked about the settled text, not at every
    // recognition.
    EXPECT_EQ(server.request_count(), 1);
    EngineStatus s = rig.status();
    EXPECT_EQ(s.frame.translated_vi, "Cánh cửa bị khóa.");
    EXPECT_EQ(s.frame.source_en, "The door is locked!");
    EXPECT_EQ(s.frame.match_label, "Dịch bổ sung AI");
    EXPECT_EQ(s.frame.confidence, 0.9f);
    EXPECT_FALSE(s.frame.speaker);
    EXPECT_EQ(s.frame.backend_status, "Fake Capture · OCR en-US");
    ASSERT_EQ(s.frame.history.size(), 2u);
    EXPECT_EQ(s.frame.history[0].match_label, "Dịch bổ sung AI");

    // The key appears nowhere in the trace.
    std::string log = test::read_text(dir / "scan.log");
    EXPECT_EQ(log.find("sk-engine"), std::string::npos);
}

TEST(ScanPassTest, HiddenOverlayDoesNotCaptureButStillPublishesAndClears) {
    Rig rig;
    rig.start();
    rig.world->show("Hello there, detective.");
    rig.pass();
    rig.pass();
    // This pass starts the wait for the clear while the overlay is still shown. Hiding it must not
    // stop that wait: 450 ms plus 2 s is well past 1200 ms.
    rig.world->show(".");
    rig.pass();
    const int captures = rig.world->captures;
    rig.shared.flags.toggle_visible->store(true);
    rig.world->now += 2s;
    rig.pass();
    EXPECT_EQ(rig.world->captures, captures);
    EngineStatus s = rig.status();
    EXPECT_FALSE(s.visible);
    EXPECT_FALSE(s.frame.visible);
    EXPECT_EQ(s.frame.translated_vi, "") << "the clear still runs";
    // A forced scan captures even while hidden.
    rig.shared.flags.scan_now->store(true);
    rig.pass();
    EXPECT_EQ(rig.world->captures, captures + 1);
}

// Our main window dragged over the dialogue box: its page is neither captured nor recognised
// (nor sent to the fallback), forced scan included; the game's text is read once it has gone.
TEST(ScanPassTest, OurWindowOverTheScanRegionIsNotRead) {
    test::HttpTestServer server(test::Transport::http);
    test::HttpRoute route;
    // Had the page been read, this answer would have been fetched and shown as a translation, and
    // the request count would tell.
    route.body = "{\"choices\":[{\"message\":{\"content\":\"Trang cài đặt\"}}]}";
    server.route("/v1/chat/completions", route);
    Rig rig;
    rig.overlay().fallback_enabled = true;
    rig.overlay().fallback_api_url = server.url("/v1/chat/completions");
    rig.overlay().fallback_api_key = "sk-player";
    rig.start();
    rig.world->own_window_over = true;
    rig.world->show("Cài đặt nâng cao OCR và phụ đề");
    // Two passes are enough to settle a text, so three would show a capture that slipped through.
    for (int i = 0; i < 3; ++i) rig.pass();
    rig.shared.flags.scan_now->store(true);
    rig.pass();
    EXPECT_EQ(rig.world->captures, 0);
    EXPECT_EQ(rig.world->recognitions, 0);
    EXPECT_EQ(rig.status().ocr_runs, 0u);
    EXPECT_EQ(rig.status().last_ocr_text, "");
    EXPECT_EQ(server.request_count(), 0);

    rig.world->own_window_over = false;
    rig.world->show("Hello there, detective.");
    rig.pass();
    rig.pass();
    EXPECT_EQ(rig.status().frame.translated_vi, "Xin chào thám tử.");
}

// Which windows count: ours but the overlay, shown, over the region, above the game window.
TEST(PlatformSourcesTest, OwnWindowOverTheRegion) {
    using platform::WindowInfo;
    // Covers x 100 to 900 and y 500 to 700.
    const ScreenRect region{100, 500, 800, 200};
    const WindowInfo main_over{"SDL_app", "Quorvale Tools — Việt Hóa", true, false, ScreenRect{300, 300, 600, 400}};
    const WindowInfo game{"UnrealWindow", "Quorvale", true, false, ScreenRect{0, 0, 1280, 720}};
    WindowInfo main_beside = main_over;
    // Starts at x = 900, exactly where the region ends (100 + 800); touching edges are not an
    // overlap.
    main_beside.client = ScreenRect{900, 500, 300, 200};  // touches the right edge only
    WindowInfo main_hidden = main_over;
    main_hidden.visible = false;
    WindowInfo main_minimised = main_over;
    main_minimised.minimized = true;
    WindowInfo overlay = main_over;
    overlay.title = "Quorvale Tools — OCR Overlay";
    WindowInfo roi_frame = main_over;
    roi_frame.title = "Quorvale Tools — Khung vùng quét";
    WindowInfo stranger = main_over;
    // The program's name at the end of a title does not make the window ours.
    stranger.title = "Notes — Quorvale Tools";
    struct Case {
        std::vector<WindowInfo> windows;
        bool over;
    };
    // The lists run from the topmost window down, so a window of ours listed after the game lies
    // behind it and does not count. The overlay is passed over without ending the search, which is
    // why main_over behind it is still found.
    const Case cases[] = {
        {{main_over, game}, true},       {{roi_frame, game}, true},      {{game, main_over}, false},
        {{main_beside, game}, false},    {{main_hidden}, false},         {{main_minimised}, false},
        {{overlay, game}, false},        {{stranger}, false},            {{overlay, main_over}, true},
        {{main_over}, true},  // no game window: the primary screen is captured
    };
    for (const Case& c : cases) {
        std::string names;
        for (const WindowInfo& w : c.windows) names += w.title + "; ";
        EXPECT_EQ(own_window_over_in(c.windows, region), c.over) << names;
    }
}

TEST(ScanPassTest, HotKeysFlipOnPressAndRequestsAreTakenOnce) {
    Rig rig;
    rig.start();
    rig.world->show("Hello there, detective.");
    rig.pass();
    rig.pass();
    ASSERT_TRUE(rig.status().visible);
    rig.world->keys[0] = true;  // F8 held over three passes: one flip
    rig.pass();
    rig.pass();
    rig.pass();
    EXPECT_FALSE(rig.status().visible);
    rig.world->keys[0] = false;
    // This pass sees the key up. Without it the next press would look like the old one still held,
    // and nothing would flip.
    rig.pass();
    rig.world->keys[0] = true;
    rig.pass();
    EXPECT_TRUE(rig.status().visible);
    rig.world->keys[0] = false;

    // F10 pressed while the button request is raised: the key flips now, the request next pass.
    ASSERT_TRUE(rig.status().click_through);
    rig.shared.flags.toggle_click_through->store(true);
    rig.world->keys[2] = true;
    // Taking both in one pass would flip twice, true to false to true, and the press would seem
    // lost.
    rig.pass();
    EXPECT_FALSE(rig.status().click_through);
    EXPECT_TRUE(rig.shared.flags.toggle_click_through->load());
    rig.pass();
    EXPECT_TRUE(rig.status().click_through);
    EXPECT_TRUE(rig.status().frame.click_through);
    rig.world->keys[2] = false;

    // F9 pressed while scan_now is set: forced now and scan_now stays for the next pass.
    const int before = rig.world->recognitions;
    rig.shared.flags.scan_now->store(true);
    rig.world->keys[1] = true;
    rig.pass();
    EXPECT_TRUE(rig.shared.flags.scan_now->load());
    rig.pass();  // F9 still held: not a new press, scan_now is taken
    EXPECT_FALSE(rig.shared.flags.scan_now->load());
    // Both passes were forced, so each one recognises although the picture has not changed.
    EXPECT_EQ(rig.world->recognitions, before + 2);
}

TEST(ScanPassTest, CalibrationHidesTheOverlayWhileScanningGoesOn) {
    Rig rig;
    rig.start();
    rig.world->show("Hello there, detective.");
    rig.pass();
    rig.pass();
    // Calibration masks only the frame's visibility. The status keeps the player's own choice, so
    // the overlay comes back as soon as the flag falls.
    rig.shared.flags.calibrating->store(true);
    rig.world->show("The fog is thick tonight.");
    rig.pass();
    rig.pass();
    EngineStatus s = rig.status();
    EXPECT_FALSE(s.frame.visible);
    EXPECT_TRUE(s.visible);
    EXPECT_EQ(s.frame.translated_vi, "Đêm nay sương mù dày.");
    rig.shared.flags.calibrating->store(false);
    rig.pass();
    EXPECT_TRUE(rig.status().frame.visible);
}

TEST(ScanPassTest, SleepIsClampedAndSettingsReachTheFrame) {
    Rig rig;
    rig.start();
    // Settings are read again in each pass, so a change needs no restart. The wait is kept between
    // 150 and 3000 ms.
    rig.overlay().scan_interval_ms = 50;
    EXPECT_EQ(rig.pass(), 150ms);
    rig.overlay().scan_interval_ms = 10000;
    EXPECT_EQ(rig.pass(), 3000ms);
    rig.overlay().scan_interval_ms = 700;
    rig.overlay().anchor = config::SubtitleAnchor::free;
    rig.overlay().overlay_pos = {1.0f, 2.0f};
    rig.shared.settings->config.font.overlay_font_size = 31.0f;
    EXPECT_EQ(rig.pass(), 700ms);
    EngineStatus s = rig.status();
    // The free anchor has no computed rectangle; the frame carries overlay_pos for the placement
    // instead.
    EXPECT_FALSE(s.frame.overlay_rect_px);
    EXPECT_EQ(s.frame.overlay_pos, (std::array<float, 2>{1.0f, 2.0f}));
    EXPECT_EQ(s.frame.font.overlay_font_size, 31.0f);
}

TEST(ScanPassTest, OcrErrorsAreReportedAndClearedByTheNextRecognition) {
    Rig rig;
    rig.world->ocr_available = false;
    rig.start();
    // Set by setup already, before any pass has run.
    EXPECT_EQ(rig.status().last_error, "language en-US not installed");
    rig.world->show("Hello there, detective.");
    rig.pass();  // a new attempt on every pass
    EXPECT_EQ(rig.world->recognitions, 0);
    EXPECT_TRUE(rig.status().last_error);
    rig.world->ocr_available = true;
    rig.pass();  // the engine exists now, but the picture is unchanged
    // The earlier pass has marked this picture as seen although nothing could recognise it, so
    // only a new picture or a forced scan leads to a reading.
    EXPECT_EQ(rig.world->recognitions, 0);
    EXPECT_TRUE(rig.status().last_error) << "emptied only by a successful recognition";
    rig.world->show("The fog is thick tonight.");
    rig.pass();
    EXPECT_EQ(rig.world->recognitions, 1);
    EXPECT_FALSE(rig.status().last_error);
    EXPECT_EQ(rig.status().ocr_language, "en-US");
}

TEST(ScanPassTest, TheOcrEngineIsMadeAgainOnlyWhenTheSettingChanges) {
    struct Case {
        std::string setting;
        std::string engine_tag;
    };
    const std::vector<Case> cases = {
        {"en-US", "en-US"},
        {" en-US ", "en-US"},    // served trimmed
        {"", "vi-VN"},           // blank: the profile language
        {"xx-bogus", "vi-VN"},   // not installed: the profile language
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.overlay().ocr_lang = c.setting;
        rig.start();
        // Five passes cover only 2.25 s, well below the 30 s after which a language that was not
        // served is tried again.
        for (int i = 0; i < 5; ++i) rig.pass();
        EXPECT_EQ(rig.world->engine_creations, 1) << "'" << c.setting << "'";
        EXPECT_EQ(rig.status().ocr_language, c.engine_tag) << "'" << c.setting << "'";

        // A setting that comes to the same request keeps the engine; another one makes a new one.
        rig.overlay().ocr_lang = "\t" + c.setting + "  ";
        rig.pass();
        EXPECT_EQ(rig.world->engine_creations, 1) << "'" << c.setting << "'";
        rig.overlay().ocr_lang = "fr-FR";
        rig.pass();
        rig.pass();
        EXPECT_EQ(rig.world->engine_creations, 2) << "'" << c.setting << "'";
        EXPECT_EQ(rig.status().ocr_language, "vi-VN");
    }

    // Without any engine, every pass tries again.
    Rig none;
    none.world->ocr_available = false;
    none.start();
    for (int i = 0; i < 3; ++i) none.pass();
    // One attempt in setup and one in each of the three passes.
    EXPECT_EQ(none.world->engine_creations, 4);
}

// A language the OCR could not serve (the profile language stood in) is tried again when the
// installed languages were read again after a pack install, and every 30 s, never every pass.
TEST(ScanPassTest, AnOcrLanguagePackInstalledMeanwhileIsPickedUp) {
    Rig rig;
    rig.overlay().ocr_lang = "ja-JP";
    rig.start();
    // Ten passes take 4.5 s, too short for the slow retry.
    for (int i = 0; i < 10; ++i) rig.pass();
    EXPECT_EQ(rig.world->engine_creations, 1);
    EXPECT_EQ(rig.status().ocr_language, "vi-VN");

    // The pack card installs the language, then "Kiểm tra lại" reads the list again.
    rig.world->installed_languages.push_back("ja-JP");
    rig.pass();
    EXPECT_EQ(rig.world->engine_creations, 1) << "no attempt without a reason";
    rig.shared.flags.ocr_languages_changed->store(true);
    rig.pass();
    EXPECT_EQ(rig.world->engine_creations, 2);
    EXPECT_EQ(rig.status().ocr_language, "ja-JP");
    rig.shared.flags.ocr_languages_changed->store(true);
    // 100 passes take 45 s, so the slow retry would have come due; the engine stays because its
    // tag is the language asked for.
    for (int i = 0; i < 100; ++i) rig.pass();
    EXPECT_EQ(rig.world->engine_creations, 2) << "a served language is kept";

    // Installed without the card: the slow retry finds it.
    Rig slow;
    slow.overlay().ocr_lang = "ko-KR";
    slow.start();
    // setup made its attempt at this same clock reading, so the 30 s count from here.
    const Clock::time_point start = slow.world->now;
    auto passes_until = [&](std::chrono::milliseconds t) {
        while (slow.world->now - start < t) slow.pass();
    };
    // Passes start every 450 ms. The last one here starts at 29700 ms, and the next, at 30150 ms,
    // is the first one past 30 s.
    passes_until(29900ms);
    EXPECT_EQ(slow.world->engine_creations, 1);
    passes_until(30500ms);
    EXPECT_EQ(slow.world->engine_creations, 2) << "one retry after 30 s, still not installed";
    EXPECT_EQ(slow.status().ocr_language, "vi-VN");
    slow.world->installed_languages.push_back("ko-KR");
    // The wait starts again at the retry of 30150 ms, so the next is due at 60150 ms and happens
    // in the pass at 60300 ms.
    passes_until(61000ms);
    EXPECT_EQ(slow.world->engine_creations, 3);
    EXPECT_EQ(slow.status().ocr_language, "ko-KR");
}

TEST(ScanPassTest, RecognitionFailureKeepsTheLineAndSetsTheError) {
    Rig rig;
    rig.start();
    rig.world->show("Hello there, detective.");
    rig.pass();
    rig.pass();
    rig.world->ocr_fails = true;
    rig.world->show("The fog is thick tonight.");
    rig.pass();
    EngineStatus s = rig.status();
    EXPECT_EQ(s.last_error, "OCR: recognition failed");
    EXPECT_EQ(s.frame.translated_vi, "Xin chào thám tử.");
    // The engine counts successful recognitions only: its number stays at 2 while the fake has
    // seen 3 calls.
    EXPECT_EQ(s.ocr_runs, 2u);
    rig.pass();
    EXPECT_EQ(rig.world->recognitions, 3) << "no retry after a failure";
    rig.world->ocr_fails = false;
    // A forced scan shows its line after a single reading, so one pass is enough here.
    rig.shared.flags.scan_now->store(true);
    rig.pass();
    EXPECT_FALSE(rig.status().last_error);
    EXPECT_EQ(rig.status().frame.translated_vi, "Đêm nay sương mù dày.");
}

TEST(ScanPassTest, DebugImagesStopAfter400) {
    test::TempDir dir;
    test::ScopedEnv env("QVVI_OCR_DEBUG", dir.path().string());
    Rig rig;
    // Without an OCR engine no OCR or MATCH lines are written, so the log holds one FRAME line for
    // each picture, 401 in all.
    rig.world->ocr_available = false;
    rig.start();
    // Each id gives a picture of its own. Counting starts at 1 because id 0 has the same
    // fingerprint levels as plain black.
    for (std::uint32_t id = 1; id <= 401; ++id) {
        rig.world->show_picture(id);
        rig.pass();
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "roi_0399.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "roi_0400.png"));
    const auto log = read_lines(dir / "scan.log");
    ASSERT_EQ(log.size(), 401u);
    EXPECT_NE(log.back().find(" FRAME #400 "), std::string::npos);
}

TEST(ScanPassTest, EndedChildIsDroppedAndTheEngineRunsOn) {
    Rig rig;
    rig.world->child = ending_child();
    rig.start(true);
    rig.world->show("Hello there, detective.");
    // The real pause gives the child time to exit, and the extra second puts each pass beyond the
    // 800 ms limit, so it writes to the child again. At most 200 rounds keep a failing run from
    // hanging.
    for (int i = 0; i < 200 && rig.thread->has_child(); ++i) {
        std::this_thread::sleep_for(5ms);
        rig.world->now += 1s;
        rig.pass();
    }
    EXPECT_FALSE(rig.thread->has_child());
    rig.world->show("The fog is thick tonight.");
    rig.pass();
    rig.pass();
    EXPECT_EQ(rig.status().frame.translated_vi, "Đêm nay sương mù dày.");
    // The status reports the overlay as not visible, yet the line above was still read and
    // matched; this differs from F8, which stops the captures.
    EXPECT_FALSE(rig.status().visible) << "no overlay window is left to show the line";
}

// ---------------------------------------------------------------------------------------------
// The handle

std::unique_ptr<EngineSources> threaded_sources(std::shared_ptr<FakeWorld> w) {
    // Set before the pointer is moved away and before the thread starts. It keeps the engine's
    // loop from spinning, as the fake sleep alone returns at once.
    w->real_sleep = 2ms;
    return std::make_unique<FakeSources>(std::move(w));
}

template <class F>
bool eventually(F f) {
    // Polls for about 500 * 5 ms = 2.5 s, then checks one last time and returns that result.
    for (int i = 0; i < 500; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return f();
}

TEST(OverlayEngineTest, NewHandleStatus) {
    OverlayEngine engine = new_overlay_engine();
    EXPECT_FALSE(is_engine_running(engine));
    const EngineStatus s = engine.status->snapshot();
    EXPECT_EQ(s.status_text, "Chưa chạy");
    EXPECT_EQ(s.ocr_language, "en-US");
    EXPECT_EQ(s.target_name, "Chưa quét");
    EXPECT_EQ(s.last_ocr_text, "");
    EXPECT_FALSE(s.last_error);
    EXPECT_EQ(s.roi_px, ScreenRect{});
    EXPECT_EQ(s.ocr_runs, 0u);
    EXPECT_TRUE(s.visible);
    EXPECT_TRUE(s.click_through);
    EXPECT_EQ(s.frame, overlay_window::initial_overlay_frame());
    for (const Flag& f : {engine.flags.stop, engine.flags.scan_now, engine.flags.toggle_visible,
                          engine.flags.toggle_click_through, engine.flags.calibrating})
        EXPECT_FALSE(f->load());
    stop_overlay_engine(engine);  // never ran: returns at once
    EXPECT_FALSE(is_engine_running(engine));
}

TEST(OverlayEngineTest, StartRunsPassesStopJoinsAndStatusStays) {
    auto settings = std::make_shared<SharedConfig>();
    settings->config.overlay.click_through = false;
    auto corpus = corpus_of({{"Hello there, detective.", "Xin chào thám tử."}});
    auto overrides = std::make_shared<OverrideSlot>();
    OverlayEngine engine = new_overlay_engine();
    // Left-over values that start has to replace: click_through comes from the settings, and
    // visible goes back to true.
    engine.status->status.click_through = true;
    engine.status->status.visible = false;

    auto world = std::make_shared<FakeWorld>();
    // The world is filled before the start. It has no lock, so the test leaves it alone once the
    // engine's thread is using it.
    world->show("Hello there, detective.");
    start_overlay_engine(engine, settings, corpus, overrides, false, threaded_sources(world));
    {
        const EngineStatus s = engine.status->snapshot();
        EXPECT_TRUE(s.running);
        EXPECT_TRUE(s.visible);
        EXPECT_FALSE(s.click_through);
    }
    EXPECT_TRUE(is_engine_running(engine));
    EXPECT_TRUE(eventually([&] { return engine.status->snapshot().frame.translated_vi == "Xin chào thám tử."; }));
    stop_overlay_engine(engine);
    EXPECT_FALSE(engine.thread);
    EXPECT_FALSE(is_engine_running(engine));
    const EngineStatus s = engine.status->snapshot();
    // Stopping ends the thread but does not reset the status, so the last target and line can
    // still be read.
    EXPECT_EQ(s.target_name, "Quorvale \"Test\"");
    EXPECT_EQ(s.frame.translated_vi, "Xin chào thám tử.");
    EXPECT_GE(s.ocr_runs, 2u);

    // A request raised while stopped is taken by the next run's first pass.
    engine.flags.toggle_visible->store(true);
    // start must not clear raised flags: it sets visible to true, and the first pass turns that to
    // false.
    auto world2 = std::make_shared<FakeWorld>();
    start_overlay_engine(engine, settings, corpus, overrides, false, threaded_sources(world2));
    EXPECT_TRUE(eventually([&] { return !engine.status->snapshot().visible; }));
    EXPECT_FALSE(engine.flags.toggle_visible->load());
    // Starting again joins the running thread first.
    start_overlay_engine(engine, settings, corpus, overrides, false, threaded_sources(std::make_shared<FakeWorld>()));
    EXPECT_TRUE(is_engine_running(engine));
    stop_overlay_engine(engine);
    EXPECT_FALSE(is_engine_running(engine));
}

TEST(OverlayEngineTest, DestroyingARunningHandleStopsItAndItsChild) {
    test::TempDir dir;
    std::shared_ptr<SharedStatus> status;
    {
        OverlayEngine engine = new_overlay_engine();
        // A share of its own in the status, so it can still be read after the handle is gone.
        status = engine.status;
        auto world = std::make_shared<FakeWorld>();
        world->child = copying_child(dir / "lines.txt");
        start_overlay_engine(engine, std::make_shared<SharedConfig>(), std::make_shared<CorpusSlot>(),
                             std::make_shared<OverrideSlot>(), true, threaded_sources(world));
        // Two lines prove that the child is up and copying before the scope ends.
        EXPECT_TRUE(eventually([&] { return read_lines(dir / "lines.txt").size() >= 2; }));
    }
    EXPECT_FALSE(status->snapshot().running);
    // Each line parses, the last one included, so the shutdown has not cut a frame in half.
    for (const auto& line : read_lines(dir / "lines.txt")) EXPECT_TRUE(overlay_window::read_overlay_frame(line).ok());
}

TEST(ScanLogTest, LinesAreMillisecondsSpaceTextInCallOrder) {
    test::TempDir dir;
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    append_scan_log(dir.path(), "first line");
    append_scan_log(dir.path(), "OCR lines=[]");
    const auto lines = read_lines(dir / "scan.log");
    ASSERT_EQ(lines.size(), 2u);
    const std::size_t space = lines[0].find(' ');
    ASSERT_NE(space, std::string::npos);
    // The number is the system clock in milliseconds since its epoch, so it cannot lie before the
    // time taken above.
    EXPECT_GE(std::stoll(lines[0].substr(0, space)), before);
    EXPECT_EQ(lines[0].substr(space), " first line");
    EXPECT_EQ(lines[1].substr(lines[1].find(' ')), " OCR lines=[]");
    EXPECT_EQ(test::read_text(dir / "scan.log").back(), '\n');
    // Only the file is created when needed, never its folder.
    append_scan_log(dir / "missing", "lost");  // no folder: nothing, no failure
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace qv::engine

namespace qv::engine {
namespace {

TEST(PlatformSourcesTest, PassWithoutADisplayFindsThePrimaryScreenAndNoPicture) {
    // X11 programs find their server through DISPLAY; with it unset there is none to connect to.
    test::ScopedEnv display("DISPLAY", std::nullopt);
    test::ScopedEnv debug("QVVI_OCR_DEBUG", std::nullopt);
    auto sources = make_platform_engine_sources();
    EngineShared shared;
    shared.settings = std::make_shared<SharedConfig>();
    shared.settings->config.overlay.capture_backend = config::CaptureBackend::gdi_only;
    shared.status = std::make_shared<SharedStatus>();
    shared.corpus = std::make_shared<CorpusSlot>();
    shared.overrides = std::make_shared<OverrideSlot>();
    EngineThread thread(shared, *sources, false);
    // Driven by hand in the order setup, pass, finish, with no thread of its own and no child
    // process.
    thread.setup();
    thread.pass();
    const EngineStatus s = shared.status->snapshot();
    EXPECT_EQ(s.status_text, "GDI BitBlt");
    // With no game window found, the target is the primary screen, and its name says so.
    EXPECT_EQ(s.target_name, "Màn hình chính (chưa thấy cửa sổ Quorvale)");
    EXPECT_EQ(s.ocr_runs, 0u);
    thread.finish();
}

}  // namespace
}  // namespace qv::engine
