/*
 * Runs the engine thread: setup once, then a pass and a sleep until stop is raised, then finish. A
 * pass takes keys and request flags, copies the settings, captures the scan region, recognises a
 * changed picture, lets the reading settle, looks it up in the corpus or asks the fallback
 * service, and publishes the resulting frame to the shared status and the overlay child. Each pass
 * starts from the frame published by the one before, so a line stays up until something replaces
 * or clears it. Locks are held only for short copies, never during capture, recognition or
 * look-up.
 */
#include "overlay/engine/scan_pass.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "config/scan_region.h"
#include "overlay/engine/settle.h"
#include "overlay/fallback/fallback_translation.h"
#include "overlay/matcher/block_match.h"
#include "overlay/matcher/log_format.h"
#include "overlay/ocr/win_ocr.h"
#include "platform/paths.h"
#include "util/file.h"
#include "util/png.h"
#include "util/text.h"
#include "util/unicode.h"

namespace qv::engine {

using overlay_window::HistoryEntry;
using overlay_window::OverlayFrame;

namespace {

std::string tuple_text(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
    return "(" + std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(c) + ", " +
           std::to_string(d) + ")";
}
std::string rect_text(const ScreenRect& r) { return tuple_text(r.x, r.y, r.width, r.height); }

// More than two letters or digits: a text is on screen.
bool has_text(std::string_view text) {
    // Counts decoded characters, not bytes, and stops at the third: "OK" gives false, "Yes" gives
    // true.
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = unicode::next_scalar(text, pos);
        if (unicode::is_alphabetic(c) || unicode::is_numeric(c))
            if (++count > 2) return true;
    }
    return false;
}

// A missing speaker and an empty name count as the same.
bool same_speaker(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    const std::string_view x = a ? std::string_view(*a) : std::string_view();
    const std::string_view y = b ? std::string_view(*b) : std::string_view();
    return x == y;
}

std::optional<std::array<std::int32_t, 4>> rect_array(const std::optional<ScreenRect>& r) {
    if (!r) return std::nullopt;
    return std::array<std::int32_t, 4>{r->x, r->y, r->width, r->height};
}

std::string debug_image_name(std::uint64_t n) {
    char name[32];
    // Padded to at least four digits: 7 gives roi_0007.png. The largest 64-bit number still fits
    // the buffer.
    std::snprintf(name, sizeof name, "roi_%04llu.png", static_cast<unsigned long long>(n));
    return name;
}

}  // namespace

void EngineSources::sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::chrono::milliseconds clamp_scan_interval(std::uint64_t ms) {
    // The upper limit also bounds how long a stop waits for the sleep: 50 becomes 150, 10000
    // becomes 3000.
    return std::chrono::milliseconds(std::clamp<std::uint64_t>(ms, 150, 3000));
}

std::optional<OverlayChild> spawn_overlay_child(const ChildCommand& command) {
    platform::SpawnOptions options;
    options.program = command.program;
    options.args = command.args;
    // Frames go in through stdin. The outputs go to the null device because nobody reads them, and
    // a full pipe would stall the child.
    options.in = platform::Stdio::pipe();
    options.out = platform::Stdio::null_device();
    options.err = platform::Stdio::null_device();
    auto process = platform::spawn(options);
    if (!process.ok()) return std::nullopt;
    OverlayChild child{std::move(*process)};
    if (!child.process.stdin_pipe().is_open()) return std::nullopt;  // dropping closes its handles
    return child;
}

void send_overlay_frame(std::optional<OverlayChild>& child, const OverlayFrame& frame) {
    if (!child) return;
    std::string line;
    line.reserve(128);
    overlay_window::serialize_overlay_frame(frame, line);
    // The newline ends the frame, so that the reader can tell one from the next.
    line += '\n';
    if (child->process.stdin_pipe().write(line).ok()) return;
    // The child has gone (its window closed) or stopped reading: end it and go on without it.
    (void)child->process.terminate();
    // With the child gone, later sends do nothing and the pass reports the overlay as not visible.
    // A child is started only in setup, so it takes a new start of the engine to get one back.
    child.reset();
}

// The sources are held by reference and must outlive this object.
EngineThread::EngineThread(EngineShared shared, EngineSources& sources, bool spawn_overlay)
    : shared_(std::move(shared)), sources_(sources), spawn_overlay_(spawn_overlay) {}

EngineThread::~EngineThread() {
    // A thread that ends without its stop steps still must not leave its child behind.
    if (child_) {
        // Reached only when finish did not run to the point where it drops the child, as after an
        // exception.
        child_->process.stdin_pipe().close();
        (void)child_->process.terminate();
    }
}

void EngineThread::make_capturer(config::CaptureBackend backend) {
    // The new back-end is made before the old one is let go; if making it throws, the old one
    // stays in place.
    std::unique_ptr<Capturer> next = sources_.make_capturer(backend);
    capturer_ = std::move(next);  // the old back-end is released here
}

void EngineThread::trace(std::string_view text) {
    if (debug_dir_) append_scan_log(*debug_dir_, text);
}

OverlayFrame EngineThread::apply_settings(OverlayFrame frame, const config::OverlayConfig& overlay) const {
    // Comes from the thread's own state, not from the settings, since a key or a request may have
    // switched it after the start.
    frame.click_through = click_through_;
    frame.show_source_text = overlay.show_source_text;
    frame.show_history = overlay.show_history;
    frame.overlay_pos = overlay.overlay_pos;
    frame.overlay_size = overlay.overlay_size;
    return frame;
}

// Must run once before the first pass. The settings mutex is taken afresh for each read, so it is
// not held while the child, the capturer or the OCR engine is being made.
void EngineThread::setup() {
    // 1. The overlay child.
    if (spawn_overlay_) {
        if (auto command = sources_.overlay_child_command()) child_ = spawn_overlay_child(*command);
    }
    // 2. The capture back-end, then the OCR language.
    config::CaptureBackend backend;
    {
        std::lock_guard lock(shared_.settings->mutex);
        backend = shared_.settings->config.overlay.capture_backend;
    }
    make_capturer(backend);
    std::string lang;
    {
        std::lock_guard lock(shared_.settings->mutex);
        lang = shared_.settings->config.overlay.ocr_lang;
    }
    // 3. The OCR engine; without one the passes capture but do not recognise.
    auto engine = sources_.create_ocr_engine(lang);
    ocr_tried_at_ = sources_.now();
    if (engine.ok()) {
        ocr_ = std::move(*engine);
        // Stores the language asked for, which may differ from the tag of the engine obtained; the
        // pass uses that difference to notice a fallback.
        ocr_request_ = ocr::requested_ocr_tag(lang);
    } else {
        // The error is only recorded: with no engine, every pass tries to create one again.
        std::lock_guard lock(shared_.status->mutex);
        shared_.status->status.last_error = engine.error().to_string();
    }
    // 4. The debug folder.
    if (auto dir = platform::get_env("QVVI_OCR_DEBUG")) {
        std::error_code ec;
        const std::filesystem::path path = path_from_utf8(*dir);
        if (!path.empty()) {
            std::filesystem::create_directories(path, ec);
            // Tracing stays off unless the folder exists by now; an already existing one is
            // accepted.
            if (!ec && std::filesystem::is_directory(path, ec)) debug_dir_ = path;
        }
        frame_counter_ = 0;
    }
    // 5. Private state.
    {
        std::lock_guard lock(shared_.settings->mutex);
        click_through_ = shared_.settings->config.overlay.click_through;
    }
    visible_ = true;
    // Set ten seconds back because the frame below is sent without being counted. If kResendAfter
    // is no longer than that, the first pass sends its frame even when it finds no change.
    last_send_ = sources_.now() - std::chrono::seconds(10);
    // 6. The first frame, at the settings' place; neither published nor counted as a send.
    config::AppConfig settings;
    {
        std::lock_guard lock(shared_.settings->mutex);
        settings = shared_.settings->config;
    }
    OverlayFrame frame;
    {
        std::lock_guard lock(shared_.status->mutex);
        // After a restart this is the last frame of the previous run, because the status outlives
        // the thread.
        frame = shared_.status->status.frame;
    }
    frame = apply_settings(std::move(frame), settings.overlay);
    frame.visible = true;
    frame.font = settings.font;
    const CaptureTarget target = sources_.find_capture_target();
    // Region and box are worked out as in a pass, so the first frame already appears where later
    // ones will.
    const config::RoiRect fractions = config::resolve_roi_rect(settings.overlay.roi_preset, settings.overlay.custom_roi);
    frame.overlay_rect_px =
        rect_array(subtitle_rect_px(target.rect, fractions, settings.overlay, sources_.screen_size()));
    send_overlay_frame(child_, frame);
}

// Without a picture the pass skips recognition and leaves the fingerprint and the pending retry as
// they were.
std::optional<RgbaImage> EngineThread::capture(const ScreenRect& region, bool forced) {
    CaptureOutcome outcome = capturer_->capture_region(region);
    switch (outcome.state) {
        case CaptureState::image: return std::move(outcome.image);
        case CaptureState::no_new_frame:
            // A forced scan or a retry needs the picture even if nothing moved: a still screen
            // yields no new frame, yet its text may need a second reading.
            if (forced || retry_) return capturer_->grab_gdi_frame(region);
            return std::nullopt;
        case CaptureState::failed: return std::nullopt;
    }
    return std::nullopt;
}

// Works on a local frame that starts as a copy of the status frame and is written back at step 19.
// `changed` gathers every reason to send it at once. Returns the sleep before the next pass.
std::chrono::milliseconds EngineThread::pass() {
    // 2. Keys and requests.
    const bool f8 = sources_.key_down(HotKey::f8);
    const bool f9 = sources_.key_down(HotKey::f9);
    const bool f10 = sources_.key_down(HotKey::f10);
    bool changed = false;
    // Acts on the press, not on the hold: a key down for three passes toggles once. When a press
    // and a request meet in one pass, the request is not consumed and takes effect in the next.
    if (f8 && !f8_was_down_) {
        visible_ = !visible_;
        changed = true;
    } else if (shared_.flags.toggle_visible->exchange(false)) {
        visible_ = !visible_;
        changed = true;
    }
    if (f10 && !f10_was_down_) {
        click_through_ = !click_through_;
        changed = true;
    } else if (shared_.flags.toggle_click_through->exchange(false)) {
        click_through_ = !click_through_;
        changed = true;
    }
    bool forced = false;
    // As with the toggles, a press leaves a raised scan request for the following pass.
    if (f9 && !f9_was_down_)
        forced = true;
    else
        forced = shared_.flags.scan_now->exchange(false);

    // 3. The settings copy.
    config::AppConfig settings;
    {
        std::lock_guard lock(shared_.settings->mutex);
        // One copy serves the whole pass, so its steps agree with each other even if the settings
        // change meanwhile.
        settings = shared_.settings->config;
    }
    const config::OverlayConfig& overlay = settings.overlay;

    // 4. Capture back-end, 5. OCR engine.
    if (!capturer_ || capturer_->backend() != overlay.capture_backend) make_capturer(overlay.capture_backend);
    // An engine that fell back to the profile language tries the asked one again once the
    // installed languages were read again, and at a slow interval: a pack may come meanwhile.
    const bool languages_changed = shared_.flags.ocr_languages_changed->exchange(false);
    // A new engine is wanted when there is none, when the asked language changed, or when the
    // engine runs in another language than asked and a retry is due. An empty request names no
    // language, so it never counts as a fallback.
    if (std::string request = ocr::requested_ocr_tag(overlay.ocr_lang);
        !ocr_ || request != ocr_request_ ||
        (!request.empty() && ocr_->tag() != request && (languages_changed || sources_.now() - ocr_tried_at_ >= kOcrLanguageRetry))) {
        ocr_tried_at_ = sources_.now();
        auto engine = sources_.create_ocr_engine(overlay.ocr_lang);
        // On failure the present engine and the remembered request stay, so recognition goes on in
        // the old language, and a changed request is tried again in the next pass.
        if (engine.ok()) {
            ocr_ = std::move(*engine);
            ocr_request_ = std::move(request);
        }
    }

    // 6. Target and region.
    const CaptureTarget target = sources_.find_capture_target();
    const ScreenSize screen = sources_.screen_size();
    const config::RoiRect fractions = config::resolve_roi_rect(overlay.roi_preset, overlay.custom_roi);
    const ScreenRect region = roi_rect_px(target.rect, fractions, screen);

    // 7. The pass frame.
    OverlayFrame frame;
    {
        std::lock_guard lock(shared_.status->mutex);
        frame = shared_.status->status.frame;
    }
    // Calibration hides the overlay but does not stop the scanning, because the capture below
    // looks at visible_ alone.
    const bool shown = visible_ && !shared_.flags.calibrating->load();
    frame = apply_settings(std::move(frame), overlay);
    frame.font = settings.font;

    // 8. Subtitle box.
    const auto box = rect_array(subtitle_rect_px(target.rect, fractions, overlay, screen));
    // For the free anchor the box is empty, so the frame then carries no rectangle.
    if (frame.overlay_rect_px != box) {
        frame.overlay_rect_px = box;
        changed = true;
    }

    // 9. Capture: a hidden overlay captures only for a forced scan. A window of ours over the
    // region would be read (and sent to the fallback service): no picture while it is there.
    std::optional<RgbaImage> image;
    // The scan request has already been consumed here, so a forced scan blocked by one of our
    // windows is dropped, not postponed.
    if ((visible_ || forced) && !sources_.own_window_over(region)) image = capture(region, forced);

    if (image) {
        // 10. Fingerprint and the debug trace.
        const std::uint64_t f = frame_fingerprint(image->pixels, image->width, image->height);
        // Only changed pictures are logged, which keeps a still screen from filling the log.
        if (debug_dir_ && f != previous_fingerprint_) {
            const std::uint64_t n = frame_counter_++;
            const ScreenSize s = clamp_screen_size(screen);
            trace("FRAME #" + std::to_string(n) + " win=" + matcher::quote_for_log(target.title) +
                  " rect=" + rect_text(target.rect) + " screen=" + tuple_text(0, 0, s.width, s.height) +
                  " roi=" + rect_text(region) + " img=" + std::to_string(image->width) + "x" +
                  std::to_string(image->height) + " backend=" + capturer_->backend_name());
            // The number of images written is capped; the log lines and the counter go on.
            if (n < kMaxDebugImages)
                (void)write_png_rgba(*debug_dir_ / debug_image_name(n), image->width, image->height, image->pixels);
        }
        // 11. Recognise only a changed picture, a retry or a forced scan.
        const bool recognise = f != previous_fingerprint_ || forced || retry_;
        // Stored after the comparison above; stored before it, every picture would look unchanged.
        previous_fingerprint_ = f;
        if (!recognise || !ocr_) {
            retry_ = false;
        } else if (auto result = ocr_->recognize(*image); !result.ok()) {
            // 12. A failed recognition keeps the line on screen.
            std::lock_guard lock(shared_.status->mutex);
            // A retry is not asked for, so the same picture is not recognised again until it
            // changes or a scan is forced.
            shared_.status->status.last_error = result.error().to_string();
            retry_ = false;
        } else {
            const ocr::OcrText reading = std::move(*result);
            // 13. The trace and the no-text instant.
            trace("OCR lines=" + matcher::format_ocr_lines_for_log(reading.lines));
            const std::string t = trim(reading.text);
            // Keeps the instant of the first reading without text, and later empty readings do not
            // move it. On a still, empty screen no more readings are needed for the time to run
            // out at step 17.
            if (has_text(t))
                no_text_since_.reset();
            else if (!no_text_since_)
                no_text_since_ = sources_.now();
            // 14. Settle.
            std::optional<ocr::OcrText> emitted;
            // A forced scan takes the reading as it is, without waiting for it to settle.
            if (forced)
                emitted = ocr::OcrText{t, reading.lines};
            else
                emitted = settle_ocr_reading(previous_text_, previous_lines_, t, reading.lines, last_emitted_);
            // A text unlike the previous one is read again in the next pass, even from an
            // unchanged picture. A new line thus gets a second reading; once two readings nearly
            // agree, the retry ends and a still screen costs no more recognition.
            retry_ = !t.empty() && !is_near_duplicate(previous_text_, t);
            // Replaced only after the settling and the retry test, which both need the reading
            // before this one.
            previous_text_ = t;
            previous_lines_ = reading.lines;
            // 15. Look-up.
            if (emitted && !emitted->text.empty() && (emitted->text != last_emitted_ || forced)) {
                // Recorded before the look-up, so a text that finds no translation is not looked
                // up, or sent to the fallback service, again and again.
                last_emitted_ = emitted->text;
                // The pointer copies keep the corpus and the rules alive for this look-up even if
                // their slots are refilled meanwhile.
                const std::shared_ptr<const matcher::CorpusMatcher> corpus = shared_.corpus->get();
                const std::shared_ptr<const custom::OverrideSet> rules = shared_.overrides->get();
                // Stand in for empty slots; being static, they can be bound to the references
                // below.
                static const matcher::CorpusMatcher kNoCorpus = matcher::empty_corpus_matcher();
                static const custom::OverrideSet kNoRules{};
                const matcher::CorpusMatcher& matcher_ref = corpus ? *corpus : kNoCorpus;
                const custom::OverrideSet& rules_ref = rules ? *rules : kNoRules;
                auto m = matcher::match_ocr_block(matcher_ref, emitted->lines, emitted->text, overlay.fuzzy_threshold,
                                                  rules_ref);
                if (m) {
                    trace(matcher::format_match_trace(*m));
                    // The same translation from the same speaker leaves the frame and the history
                    // alone, so small differences in the reading add no duplicates. A forced scan
                    // adds an entry even then.
                    if (forced || frame.translated_vi != m->translated_vi || !same_speaker(frame.speaker, m->speaker)) {
                        const std::string label(matcher::match_kind_label(m->kind));
                        frame.speaker = m->speaker;
                        frame.source_en = m->source_en;
                        frame.translated_vi = m->translated_vi;
                        frame.confidence = m->confidence;
                        frame.match_label = label;
                        frame.backend_status = capturer_->backend_name() + " · OCR " + ocr_->tag();
                        push_history_entry(history_,
                                           HistoryEntry{m->speaker, m->source_en, m->translated_vi, label, m->confidence});
                        frame.history = history_;
                        changed = true;
                    }
                } else if (auto vi = fallback::request_fallback_translation(emitted->text, overlay, rules_ref)) {
                    // Must be cleared: the frame still carries the speaker of the line before.
                    frame.speaker.reset();
                    frame.source_en = emitted->text;
                    frame.translated_vi = *vi;
                    frame.match_label = kFallbackLabel;
                    // A fixed figure for every fallback line, not a measured one.
                    frame.confidence = 0.9f;
                    push_history_entry(history_, HistoryEntry{std::nullopt, emitted->text, *vi, kFallbackLabel, 0.9f});
                    frame.history = history_;
                    changed = true;
                } else {
                    // The line already on screen stays until another replaces it or its text
                    // disappears.
                    trace("MATCH none");
                }
            }
            // 16. Record the recognition.
            std::lock_guard lock(shared_.status->mutex);
            shared_.status->status.last_ocr_text = reading.text;
            shared_.status->status.ocr_runs += 1;
            // A successful recognition also clears an error left by an earlier attempt to create
            // an engine.
            shared_.status->status.last_error.reset();
        }
    }

    // 17. Clear a line whose text has gone for 1.2 s (once: the line is then empty).
    if (no_text_since_ && sources_.now() - *no_text_since_ >= kClearAfter && !frame.translated_vi.empty()) {
        trace(kClearTrace);
        frame.speaker.reset();
        frame.source_en.clear();
        frame.translated_vi.clear();
        changed = true;
        // Forgotten so that the same sentence is looked up again if it comes back after the gap.
        last_emitted_.clear();
    }

    // 18. Visibility: hidden without a line, when hidden by the player and during calibration.
    const bool visible = shown && !frame.translated_vi.empty();
    // The text stays in the frame while it is hidden, so the line returns once calibration ends or
    // the player shows the overlay again.
    if (frame.visible != visible) {
        frame.visible = visible;
        changed = true;
    }

    // 19. Publish.
    {
        std::lock_guard lock(shared_.status->mutex);
        EngineStatus& s = shared_.status->status;
        // Once the overlay window is gone nothing is on screen, whatever F8 says.
        s.visible = visible_ && (child_ || !spawn_overlay_);
        s.click_through = click_through_;
        s.status_text = capturer_->backend_name();
        if (ocr_) s.ocr_language = ocr_->tag();
        s.target_name = target.title;
        s.roi_px = region;
        // Published even when nothing is sent, as the next pass continues from this frame.
        s.frame = frame;
    }

    // 20. Send on change, or to repeat the frame.
    const Clock::time_point now = sources_.now();
    // The time moves on even without a child or after a failed write, so it marks the last
    // attempt, not a delivery.
    if (changed || now - last_send_ >= kResendAfter) {
        send_overlay_frame(child_, frame);
        last_send_ = now;
    }

    // 22. Key states for the next pass.
    f8_was_down_ = f8;
    f9_was_down_ = f9;
    f10_was_down_ = f10;
    // 21. The sleep, done by the caller.
    return clamp_scan_interval(overlay.scan_interval_ms);
}

// The normal end, run on the engine thread after the last pass. It drops the child, which leaves
// the destructor nothing to do.
void EngineThread::finish() {
    if (child_) {
        // The child's input is closed first, then the child is ended and waited for, so it is gone
        // before the status says the engine has stopped.
        child_->process.stdin_pipe().close();
        (void)child_->process.terminate();
        (void)child_->process.wait();
        child_.reset();
    }
    {
        std::lock_guard lock(shared_.status->mutex);
        shared_.status->status.running = false;
    }
    capturer_.reset();
    ocr_.reset();
}

void run_overlay_engine(EngineShared shared, std::unique_ptr<EngineSources> sources, bool spawn_overlay) {
    // The flag and the status are copied out before `shared` is moved into the thread object; the
    // loop and the handler still need them.
    const Flag stop = shared.flags.stop;
    std::shared_ptr<SharedStatus> status = shared.status;
    try {
        // Declared inside the try block, so on an exception its destructor ends the child before
        // the handler marks the engine as not running. It borrows the sources, which this function
        // owns until it returns.
        EngineThread thread(std::move(shared), *sources, spawn_overlay);
        thread.setup();
        // Stop is looked at only between passes. If it is raised during setup, no pass runs and
        // finish follows at once.
        while (!stop->load()) {
            const std::chrono::milliseconds sleep = thread.pass();
            sources->sleep_for(sleep);
        }
        thread.finish();
    } catch (const std::exception&) {
        // Nothing may escape the thread; the status shows that it no longer runs.
        std::lock_guard lock(status->mutex);
        status->status.running = false;
    }
}

}  // namespace qv::engine
