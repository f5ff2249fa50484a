/*
 * Draws the application's pages and the subtitle overlay without a visible window and saves the
 * result as a PNG. For a page, a scene name selects the page, tab and mode from a table, a setup
 * step plants the job or check state to be shown, and three frames are drawn, the last of which is
 * saved. The overlay scene takes a shorter path that needs no application. The harness must exist
 * before the application, because it supplies the ImGui context and a clock that moves by hand.
 * The same harness also serves scripted runs, which feed it pointer events frame by frame and
 * carry the pointer state between calls.
 */
#include "ui/render_test/render_test.h"

#include <imgui.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>

#include "config/settings_file.h"
#include "ui/app_window/main_window.h"
#include "ui/overlay_window/overlay_window.h"
#include "ui/pages.h"
#include "ui/theme/fonts.h"
#include "ui/theme/theme.h"
#include "update/manifest_generator.h"
#include "util/file.h"

namespace qv::ui {

namespace {

// The picture made opaque: the colour channels as they stand, alpha 255.
raster::Image opaque(const raster::Image& image) {
    // Works on a copy, so the context's image keeps its real alpha. As the colours are
    // premultiplied, raising alpha to 255 gives the look of the picture over black.
    raster::Image out = image;
    for (std::size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
    return out;
}

// An empty mode leaves the active mode from the loaded settings in place.
struct Scene {
    AppPage page;
    SettingsTab tab;
    std::optional<config::ActiveMode> mode;
};

const std::map<std::string, Scene>& scene_table() {
    using config::ActiveMode;
    // Built on first use and then shared by the lookup and the list of names. Being a map, it
    // yields the names in sorted order, not in the order written here.
    static const std::map<std::string, Scene> table = {
        {"game", {AppPage::SetupGameFolder, SettingsTab::Font, {}}},
        {"mode", {AppPage::SetupMethod, SettingsTab::Font, {}}},
        {"ready_ocr", {AppPage::SetupReady, SettingsTab::Font, ActiveMode::overlay_ocr}},
        {"ready_mod", {AppPage::SetupReady, SettingsTab::Font, ActiveMode::native}},
        {"check_mid", {AppPage::SetupReady, SettingsTab::Font, ActiveMode::native}},
        {"check_done", {AppPage::SetupReady, SettingsTab::Font, ActiveMode::native}},
        {"mod_progress", {AppPage::SetupReady, SettingsTab::Font, ActiveMode::native}},
        {"mod_error", {AppPage::SetupReady, SettingsTab::Font, ActiveMode::native}},
        {"mod_anim", {AppPage::SetupReady, SettingsTab::Font, ActiveMode::native}},
        {"mod_done", {AppPage::SetupReady, SettingsTab::Font, ActiveMode::native}},
        {"mod_consent", {AppPage::SetupReady, SettingsTab::Font, ActiveMode::native}},
        {"mod_consent_on", {AppPage::SetupReady, SettingsTab::Font, ActiveMode::native}},
        {"home_ocr", {AppPage::Home, SettingsTab::Font, ActiveMode::overlay_ocr}},
        {"home_mod", {AppPage::Home, SettingsTab::Font, ActiveMode::native}},
        {"home_update", {AppPage::Home, SettingsTab::Font, ActiveMode::native}},
        {"adv_font", {AppPage::AdvancedSettings, SettingsTab::Font, {}}},
        {"adv_glossary", {AppPage::AdvancedSettings, SettingsTab::Glossary, {}}},
        {"adv_pronoun", {AppPage::AdvancedSettings, SettingsTab::PronounMatrix, {}}},
        {"adv_ocr", {AppPage::AdvancedSettings, SettingsTab::Ocr, ActiveMode::overlay_ocr}},
        {"adv_mod", {AppPage::AdvancedSettings, SettingsTab::Mod, {}}},
        {"adv_updates", {AppPage::AdvancedSettings, SettingsTab::Update, {}}},
        {"adv_log", {AppPage::AdvancedSettings, SettingsTab::Log, {}}},
    };
    return table;
}

void apply_scene_setup(MainApp& app, const std::string& name) {
    // Fractional seconds have to be cast to the clock's own tick type before they can be taken
    // from an instant.
    const auto secs = [](double s) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
    if (name == "check_mid" || name == "check_done") {
        begin_ready_check(app);
        // The start is moved back after the check has begun, so that beginning it cannot overwrite
        // the value. The application's clock stands still in a render test, so the check is
        // exactly 2.2 s or 8 s old in all three frames.
        app.ready_check.started = app.gui_context.now() - secs(name == "check_mid" ? 2.2 : 8.0);
    } else if (name == "mod_progress") {
        backdate_test_clock(app, 1, 0.6f, TestOutcome::running, "", 0);
    } else if (name == "mod_error") {
        backdate_test_clock(app, 1, 0, TestOutcome::failed,
                            "Không chép được file vào thư mục game: Access is denied. (os error 5)", 1);
    } else if (name == "mod_anim") {
        // This record and the one for mod_done differ just in the finish age: 0.3 s catches
        // effects timed from the finish early on, 3 s shows them later.
        backdate_test_clock(app, 3, 0, TestOutcome::succeeded, "", 0.3f);
    } else if (name == "mod_done") {
        backdate_test_clock(app, 3, 0, TestOutcome::succeeded, "", 3);
    } else if (name == "mod_consent" || name == "mod_consent_on") {
        open_consent_for_test(app, name == "mod_consent_on");
    } else if (name == "home_ocr" || name == "home_mod" || name == "home_update") {
        {
            // The inner block releases the config mutex before the sample update takes the job
            // mutex, so the two are not held together here.
            std::lock_guard lock(app.config->mutex);
            app.config->config.setup_done = true;
        }
        if (name == "home_update") set_sample_update_check(app);
    }
}

// The whole text has to be a number: "740" and "1e3" pass, "740px" does not. strtod also reads
// "inf" and "nan", which the finite test turns away.
std::optional<float> parse_decimal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return static_cast<float>(v);
}

// Writes the buffer opaque; a failure is the mode's console error.
int save_render_png(const std::filesystem::path& out, const raster::Image& image) {
    Status saved = raster::write_png(out, opaque(image));
    if (!saved.ok()) {
        std::cerr << "save render-test png: " << saved.error().to_string() << "\n";
        return 101;
    }
    return 0;
}

// The overlay alone, 840 × 220, whatever height was asked.
int render_overlay_scene(const std::filesystem::path& out, const config::FontConfig& font) {
    constexpr int kWidth = 840, kHeight = 220;
    OffscreenHarness harness = make_offscreen_harness(kWidth, kHeight, font, out.parent_path());
    const overlay_window::OverlayFrame frame = sample_overlay_frame(font);
    // ImGui sizes windows from what the previous frame measured, so the layout needs more than one
    // frame to settle. The last image is the one saved.
    for (int i = 0; i < 3; ++i) {
        raster::FrameInput input;
        input.time = static_cast<double>(i);
        // Runs before the frame opens, because ImGui locks its font atlas while a frame is being
        // built.
        theme::refresh_fonts();
        harness.context->draw_frame([&] { overlay_window::draw_overlay(frame); }, input);
    }
    return save_render_png(out, harness.context->last_image());
}

}  // namespace

// The texts and numbers are fixed and the font is the one input, so two pictures differ by font or
// drawing code and not by content.
overlay_window::OverlayFrame sample_overlay_frame(const config::FontConfig& font) {
    overlay_window::OverlayFrame f;
    f.visible = f.click_through = f.show_source_text = f.show_history = true;
    f.speaker = "Nữ hoàng Maravelle";
    f.source_en = "Detective, guard the Vaelium core aboard the Halcyra tonight.";
    f.translated_vi = "Thám tử, đêm nay hãy bảo vệ lõi Vaelium trên phi thuyền Halcyra.";
    f.match_label = "Khớp chuẩn 100%";
    f.confidence = 1.0f;
    f.backend_status = "DXGI Desktop Duplication · OCR en-US";
    f.font = font;
    f.overlay_pos = {0.0f, 0.0f};
    // The same 840 × 220 as the picture in render_overlay_scene, so the overlay covers it from the
    // top left corner.
    f.overlay_size = {840.0f, 220.0f};
    f.overlay_rect_px.reset();
    // The first entry repeats the current line's speaker and translation. Both entries leave the
    // second field empty.
    f.history = {
        {"Nữ hoàng Maravelle", "", f.translated_vi, "Khớp chuẩn 100%", 1.0f},
        {"Chief Inspector Tessan", "", "Cảnh sát Dornavia đã phong tỏa khu vực bến cảng.", "Khớp mờ OCR", 0.91f},
    };
    return f;
}

OffscreenHarness make_offscreen_harness(int width, int height, const config::FontConfig& font, std::filesystem::path out_dir) {
    OffscreenHarness h;
    h.screen_w = static_cast<float>(width);
    h.screen_h = static_cast<float>(height);
    // The context comes before the theme calls: they take no context argument and act on the
    // current one.
    h.context = std::make_unique<raster::OffscreenContext>(width, height);
    h.out_dir = std::move(out_dir);
    theme::apply_theme();
    theme::apply_theme_spacing();
    theme::install_fonts(font);
    return h;
}

// The offset is atomic, so a job thread may read the time while the frame loop moves it. The start
// instant does not change after construction.
Instant ManualClock::now() const { return start_ + std::chrono::nanoseconds(offset_ns_.load()); }

void ManualClock::set_seconds(double seconds) {
    // Stores the offset from the start and adds nothing to the old one, so rounding errors do not
    // pile up. 0.25 s becomes 250,000,000 ns.
    offset_ns_.store(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

GuiContext harness_gui_context(const OffscreenHarness& harness) {
    GuiContext c;
    c.imgui = harness.context->context();
    // One point equals one picture pixel, so a widget's recorded centre can serve directly as a
    // pointer position.
    c.pixels_per_point = 1.0f;
    c.clock = harness.app_clock;
    return c;
}

void render_test_frame(OffscreenHarness& h, MainApp& app, const FrameEvents& events, const std::optional<std::string>& file) {
    // The time moves before the frame is drawn, so the first frame runs at 0.25 s. Both clocks
    // receive the same value and cannot drift apart.
    h.clock += 0.25;
    h.app_clock->set_seconds(h.clock);
    // The toolkit sees one pointer state per frame: the last event of the frame decides it.
    for (const InputEvent& e : events) {
        // The pointer lives in the harness, so a button pressed in one frame stays down until a
        // release arrives, even through frames without events. A press and release in the same
        // frame would end as "up" and the click would be lost.
        h.pointer.mouse_x = e.x;
        h.pointer.mouse_y = e.y;
        if (e.kind == InputEvent::Kind::press) h.pointer.mouse_down = true;
        if (e.kind == InputEvent::Kind::release) h.pointer.mouse_down = false;
    }
    h.pointer.time = h.clock;
    prepare_main_frame(app);
    FrameDrops drops;
    const raster::Image& image = h.context->draw_frame([&] { update_main_window(app, drops); }, h.pointer);
    if (file) (void)raster::write_png(h.out_dir / *file, opaque(image));
}

std::vector<FrameEvents> queue_click(float x, float y) {
    using K = InputEvent::Kind;
    // The move comes first so that the widget is hovered before the press. The empty last frame
    // draws what the release has changed.
    return {{{K::move, x, y}}, {{K::press, x, y}}, {{K::release, x, y}}, {}};
}

void backdate_test_clock(MainApp& app, unsigned phase, float phase_age, TestOutcome outcome, const std::string& message,
                         float finish_age) {
    // One reading of the clock serves both ages. With a phase age of 0 and a finish age of 1, the
    // phase starts one second after the recorded finish.
    const Instant now = app.gui_context.now();
    const auto ago = [&](float s) { return now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<float>(s)); };
    InstallProgress p;
    p.state = outcome == TestOutcome::running     ? InstallState::running
              : outcome == TestOutcome::succeeded ? InstallState::succeeded
                                                  : InstallState::failed;
    p.message = message;
    p.phase = phase;
    p.phase_started = ago(phase_age);
    if (outcome != TestOutcome::running) p.finished_at = ago(finish_age);
    // The record is finished before the lock is taken and then replaced whole, so a reader under
    // the mutex cannot see half of it.
    std::lock_guard lock(app.job_state->mutex);
    app.job_state->state.install_progress = std::move(p);
}

void open_consent_for_test(MainApp& app, bool ticked) {
    {
        std::lock_guard lock(app.job_state->mutex);
        app.job_state->state.show_consent = true;
    }
    // The tick is not part of the job state, so it is set after the lock is released.
    app.consent_ticked = ticked;
}

void set_sample_update_check(MainApp& app) {
    UpdateCheck check = update::sample_update_check();
    std::lock_guard lock(app.job_state->mutex);
    app.job_state->state.update_outcome = std::move(check);
}

const std::vector<std::string>& render_test_scene_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& [name, scene] : scene_table()) out.push_back(name);
        // The overlay has no table row because it has no page or tab, so its name is added by
        // hand, after the sorted ones.
        out.push_back("overlay");
        return out;
    }();
    return names;
}

int run_render_test(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        std::cerr << "Usage: --render-test <out.png> "
                     "<game|mode|ready_ocr|ready_mod|adv_font|adv_glossary|adv_pronoun|adv_ocr|adv_mod|adv_updates|adv_log|overlay>\n";
        return 2;
    }
    const std::filesystem::path out = path_from_utf8(args[0]);
    const std::string& name = args[1];
    config::AppConfig settings = config::load_config();

    // Handled before the height is read, so a third argument has no effect on the overlay, not
    // even an invalid one.
    if (name == "overlay") return render_overlay_scene(out, settings.font);
    auto scene = scene_table().find(name);
    if (scene == scene_table().end()) {
        std::cerr << "Unknown render-test view: " << name << "\n";
        return 2;
    }
    // A height that is no number keeps 740; one below a row cannot be drawn and is refused.
    float height = 740;
    if (args.size() >= 3)
        if (auto h = parse_decimal(args[2])) height = *h;
    // Fractions are cut off: 740.9 gives 740 rows, while 0.5 and -5 both give 0 and are refused.
    // Testing the range before the cast keeps the value within what an int can hold.
    const double rows = std::floor(std::max(0.0f, height));
    if (rows < 1 || rows > 16384) {
        std::cerr << "Usage: --render-test <out.png> <scene> [height 1..16384]\n";
        return 2;
    }
    const int H = static_cast<int>(rows);

    OffscreenHarness harness = make_offscreen_harness(1080, H, settings.font, out.parent_path());
    // The mode goes into the settings before create_app receives them. The change is made to this
    // local copy.
    if (scene->second.mode) settings.active_mode = *scene->second.mode;
    auto app = create_app(harness_gui_context(harness), settings, true);
    app->page = scene->second.page;
    // Both page fields get the same value, so comparing them shows no page switch in the first
    // frame.
    app->previous_page = scene->second.page;
    app->settings_tab = scene->second.tab;
    apply_scene_setup(*app, name);

    // The application's clock stays at the moment the scene was set up for; only the toolkit's
    // time moves from frame to frame.
    for (int i = 0; i < 3; ++i) {
        raster::FrameInput input;
        input.time = static_cast<double>(i);
        prepare_main_frame(*app);
        FrameDrops drops;
        harness.context->draw_frame([&] { update_main_window(*app, drops); }, input);
    }
    return save_render_png(out, harness.context->last_image());
}

}  // namespace qv::ui
