/*
 * Draws the main window and carries out, on the UI thread, what the background jobs ask for. Each
 * frame first serves flags left in the shared job state, then calibration, dropped files and page
 * changes, and only then lays out the panels from a settings snapshot. prepare_main_frame has to
 * run before the toolkit begins the frame, update_main_window inside it. Locks are held just long
 * enough to copy or store values. A close request during an install is remembered and repeated
 * once the install has ended.
 */
#include "ui/app_window/main_window.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/paths.h"
#include "ui/app_window/bars.h"
#include "ui/pages.h"
#include "ui/theme/fonts.h"
#include "util/file.h"

namespace qv::ui {

using namespace theme::palette;

namespace {

constexpr const char* kCloseWaitTitle = "Đang chờ cài đặt xong…";
constexpr const char* kCloseWaitNote = "Cửa sổ sẽ tự đóng khi việc cài mod vào game hoàn tất hoặc được hoàn tác.";
constexpr const char* kCloseWaitLog = "[Mod] Đang cài mod vào game: cửa sổ sẽ đóng khi việc cài đặt kết thúc.";

// Panels are fixed parts of the window: they can't be moved, leave no saved layout, and a click
// doesn't raise one above the others.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoFocusOnAppearing;

// A fixed panel: fill, optional 1 px stroke, inner margins (left/right, top, bottom).
struct PanelStyle {
    theme::Colour fill;
    std::optional<theme::Colour> stroke;
    float margin_x = 0, margin_top = 0, margin_bottom = 0;
};

// Opens a panel with its own look. The caller must call ImGui::End() whatever this returns,
// because the toolkit's Begin demands it; the result only tells whether drawing contents is
// worthwhile.
bool begin_panel(const char* id, const PanelStyle& s) {
    ImGui::PushStyleColor(ImGuiCol_WindowBg, s.fill.u32());
    ImGui::PushStyleColor(ImGuiCol_Border, (s.stroke ? *s.stroke : s.fill).u32());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, s.stroke ? 1.0f : 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(s.margin_x, s.margin_top));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    const bool open = ImGui::Begin(id, nullptr, kPanelFlags);
    // Undone right after Begin, which has already read them, so the panel's contents keep the
    // normal style. The counts must match the three variables and two colours pushed above.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
    return open;
}

// The height the toolkit gave an auto-sized panel in this frame.
float panel_height(const char* id) {
    // Null until a window of this name has been created; the caller treats the resulting 0 as not
    // measured yet.
    ImGuiWindow* w = ImGui::FindWindowByName(id);
    return w ? w->Size.y : 0.0f;
}

// Runs when the home page is entered, not on each frame, because it reads the game folder on the
// UI thread. The stored result is the number of verified files or an error text.
void verify_on_home(MainApp& app) {
    config::ActiveMode mode;
    std::string game_dir;
    {
        std::lock_guard lock(app.config->mutex);
        mode = app.config->config.active_mode;
        game_dir = app.config->config.game_dir;
    }
    const auto dir = path_from_utf8(game_dir);
    installer::InstallStatus status = installer::read_install_status(dir);
    // Kept aside because `status` is moved into the job state before the test below.
    const bool installed = status.installed;
    {
        std::lock_guard lock(app.job_state->mutex);
        app.job_state->state.install_status = std::move(status);
    }
    if (mode == config::ActiveMode::native && installed) {
        auto verified = installer::verify_installed_mod(dir);
        if (verified.ok())
            app.ready_check.verify = std::variant<std::size_t, std::string>(verified->size());
        else
            app.ready_check.verify = std::variant<std::size_t, std::string>(verified.error().to_string());
    } else {
        // An empty result means that no check applies, which differs from a check that failed.
        app.ready_check.verify.reset();
    }
}

// Polls an open calibration once per frame. Saved keeps the new values through finish_calibration,
// while Ended puts back the settings held by the session.
void serve_calibration(MainApp& app) {
    if (app.calibration) {
        switch (calibration::poll_calibration(*app.calibration, *app.config)) {
            case CalibrationPoll::Running:
                // The frame editors' lines arrive without any input to this window.
                app.gui_context.request_repaint_after(std::chrono::milliseconds(150));
                break;
            case CalibrationPoll::Saved:
                finish_calibration(app);
                break;
            case CalibrationPoll::Ended: {
                // Moving from an optional leaves it engaged, so the reset that follows is what
                // marks the calibration as closed.
                std::optional<CalibrationSession> session = std::move(app.calibration);
                app.calibration.reset();
                // Has to come before the save below, or the file would receive the values being
                // tried out.
                calibration::restore_calibration_config(*session, *app.config);
                if (session->status) append_log(*app.job_state, *session->status);
                session.reset();  // ends both frame editors
                app.engine.flags.calibrating->store(false);
                // The file held the live rectangles only if something else saved meanwhile;
                // saving now keeps the file and the memory alike.
                persist_config(*app.config, *app.job_state);
                break;
            }
        }
        return;
    }
    // Lets the environment variable open the calibration once per run. The exchange is evaluated
    // only if the variable is set, and without the flag a calibration would reopen as soon as it
    // was closed.
    static std::atomic<bool> auto_opened{false};
    if (platform::get_env("QVVI_AUTOCALIB") && !auto_opened.exchange(true)) open_calibration(app);
}

// A dark veil over the whole window with a card of two centred lines.
void draw_veil(float half_width, const char* title, const char* note) {
    // The foreground list is painted above all windows, popups included, so the veil covers the
    // panels whatever the order of the calls.
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    dl->AddRectFilled(ImVec2(0, 0), size, IM_COL32(0x06, 0x09, 0x16, 170));
    const ImVec2 c(size.x * 0.5f, size.y * 0.5f);
    // A card 120 px high and twice half_width wide, centred: a half width of 260 gives 520 px.
    widgets::Rect box{c.x - half_width, c.y - 60, c.x + half_width, c.y + 60};
    dl->AddRectFilled(ImVec2(box.x0, box.y0), ImVec2(box.x1, box.y1), card_white.u32());
    widgets::paint_corner_brackets(dl, box, gold, 16);
    widgets::paint_centered_text(dl, ImVec2(c.x, c.y - 14), title, {theme::FontFamily::serif, 22}, ink);
    widgets::paint_centered_text(dl, ImVec2(c.x, c.y + 20), note, {theme::FontFamily::proportional, 13.5f}, umber);
}

void draw_drop_veil() { draw_veil(260, "Thả để nhận", "Thư mục game · gray_finch.exe · font .ttf / .otf"); }

bool install_running(MainApp& app) {
    std::lock_guard lock(app.job_state->mutex);
    const JobState& js = app.job_state->state;
    // `busy` alone isn't enough, since downloads and the uninstall set it too; the record must
    // also say that an install is running.
    return js.busy && js.install_progress && js.install_progress->state == InstallState::running;
}

void draw_close_wait_veil() { draw_veil(300, kCloseWaitTitle, kCloseWaitNote); }

// Shows the consent dialog while the job state asks for it. The decision is acted on after the
// popup has ended and its styles are popped, with no lock held at that point, because
// start_mod_build takes both locks itself.
void serve_consent(MainApp& app) {
    bool show;
    {
        std::lock_guard lock(app.job_state->mutex);
        show = app.job_state->state.show_consent;
    }
    if (!show) return;
    const char* id = "qv-mod-risk-consent";
    ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, IM_COL32(0, 0, 0, 100));
    ImGui::PushStyleColor(ImGuiCol_PopupBg, card_white.u32());
    ImGui::PushStyleColor(ImGuiCol_Border, mid_grey.u32());
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // The flag, not the popup, is the lasting state, so the popup is opened in the first frame
    // that finds the flag set and left alone afterwards.
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    // Position and pivot are both the middle, which keeps the dialog centred even though its size
    // follows its contents.
    ImGui::SetNextWindowPos(ImVec2(size.x * 0.5f, size.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ConsentOutcome outcome;
    bool close_asked = false;
    if (ImGui::BeginPopupModal(id, nullptr,
                               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoMove)) {
        outcome = show_mod_risk_consent(app.consent_ticked, app.widget_rects);
        // A left click counts as outside when the pointer is over neither the popup nor one of its
        // children. The second flag keeps a click on a control inside from being taken for one
        // outside.
        const bool outside = ImGui::IsMouseClicked(0) && !ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows |
                                                                                  ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
        // `false` turns key repeat off, so holding Escape down counts once.
        const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
        close_asked = outside || escape;
        if (outcome.agree || outcome.cancel || close_asked) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(3);

    if (outcome.agree) {
        {
            std::lock_guard lock(app.job_state->mutex);
            app.job_state->state.show_consent = false;
        }
        {
            std::lock_guard lock(app.config->mutex);
            // Stored before start_mod_build runs, which reads this value; if it were still 0, the
            // call would only ask for the dialog again.
            app.config->config.mod_risk_ack = config::MOD_RISK_VERSION;
        }
        persist_config(*app.config, *app.job_state);
        append_log(*app.job_state, "[Mod] Người dùng đã đọc và đồng ý cảnh báo rủi ro khóa tài khoản.");
        start_mod_build(app, true);
    } else if (outcome.cancel || close_asked) {
        {
            std::lock_guard lock(app.job_state->mutex);
            app.job_state->state.show_consent = false;
        }
        // The tick box starts empty the next time, so consent has to be given afresh after a
        // cancel.
        app.consent_ticked = false;
        append_log(*app.job_state, "[Mod] Đã hủy cài: chưa đồng ý cảnh báo rủi ro.");
    }
}

}  // namespace

// Picks the title for a page. The setup pages have the first-time wording until setup is done and
// the normal title when they are opened again later.
std::string header_title(AppPage page, bool setup_done) {
    if (page == AppPage::Home) return "Việt hóa Quorvale";
    if (page == AppPage::AdvancedSettings) return "Cài đặt nâng cao";
    return setup_done ? "Việt hóa Quorvale" : "Thiết lập Việt hóa lần đầu";
}

void show_current_page(MainApp& app, float width) {
    ImGui::PushItemWidth(width);
    switch (app.page) {
        case AppPage::Home: show_home_status_page(app); break;
        case AppPage::SetupGameFolder: show_setup_step_game_folder(app); break;
        case AppPage::SetupMethod: show_setup_step_method(app); break;
        case AppPage::SetupReady: show_setup_step_ready(app); break;
        case AppPage::AdvancedSettings: show_advanced_settings_page(app); break;
    }
    ImGui::PopItemWidth();
    widgets::add_space(12);
}

void show_central_panel(MainApp& app) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::BeginChild("qv-central-scroll", ImVec2(0, 0), false, ImGuiWindowFlags_NoScrollbar * 0);
    ImGui::PopStyleVar();
    const float a = ImGui::GetContentRegionAvail().x;
    // Keeps 28 px free on each side and limits the column to 1000 px: 800 available gives 744,
    // 1200 gives 1000, and less than 56 gives 0 instead of a negative width.
    const float w = std::max(0.0f, std::min(a - 56.0f, 1000.0f));
    // Half of the remaining width, rounded to 1/32 px. With 1101.1 available the column is 1000
    // wide, and the lead of 50.55 becomes 50.5625.
    const float lead = std::round(std::max((a - w) / 2.0f, 0.0f) * 32.0f) / 32.0f;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + lead);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::BeginChild("qv-page-column", ImVec2(w, 0), false, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_AlwaysUseWindowPadding * 0 |
                                                              ImGuiWindowFlags_NoScrollbar);
    ImGui::PopStyleVar();
    show_current_page(app, w);
    ImGui::EndChild();
    ImGui::EndChild();
}

// Brings the fonts up to date before the toolkit's frame begins, since a font atlas mustn't change
// while a frame is using it.
void prepare_main_frame(MainApp& app) {
    bool changed = false;
    if (app.fonts_dirty) {
        config::FontConfig font;
        {
            std::lock_guard lock(app.config->mutex);
            font = app.config->config.font;
        }
        // Works from a copy, so the config lock isn't held while the fonts are installed.
        theme::install_fonts(font);
        app.fonts_dirty = false;
        changed = true;
    }
    // The call stands on the left of the || on purpose: the other way round it would be skipped
    // whenever `changed` was already true.
    changed = theme::refresh_fonts() || changed;
    // Rows laid out from the sizes of the frame before settle one frame after new fonts.
    if (changed) app.gui_context.request_repaint();
}

void update_main_window(MainApp& app, FrameDrops& drops) {
    // The step-1 drop zone lights up while files hover over the window.
    app.files_hovering = drops.files_hovering;
    // 1. Fonts: served by prepare_main_frame before the toolkit's frame began.
    // 2. Install status.
    if (app.status_refresh) {
        std::string game_dir;
        {
            std::lock_guard lock(app.config->mutex);
            game_dir = app.config->config.game_dir;
        }
        auto status = installer::read_install_status(path_from_utf8(game_dir));
        {
            std::lock_guard lock(app.job_state->mutex);
            app.job_state->state.install_status = std::move(status);
        }
        // Cleared so that the folder is read once per request and not in every frame.
        app.status_refresh = false;
    }
    // 3. Job requests: data reload, install start, close. The reload comes first: the build copies
    // the data paths, rules and speakers it is started with, and after a translation update it
    // must build the new translation.
    bool reload = false, close = false, install = false;
    {
        std::lock_guard lock(app.job_state->mutex);
        JobState& js = app.job_state->state;
        reload = js.reload_data;
        // Read and cleared in one hold, so a request made by a job right afterwards isn't lost.
        js.reload_data = false;
        close = js.close_requested;
        // While another job is busy the request stays set and is tried again in a later frame;
        // start_mod_build would otherwise return without doing anything and the install would be
        // dropped.
        if (js.install_after_update && !js.busy) {
            js.install_after_update = false;
            install = true;
        }
    }
    if (reload) reload_translation_data(app);
    if (install) start_mod_build(app, true);
    if (close) app.gui_context.request_close();
    const bool close_waiting = app.close_waiting && install_running(app);
    // The install that held the close back has ended, well or badly, so the close is asked for
    // again. This time ask_close_main_window finds no running install and allows it.
    if (app.close_waiting && !close_waiting) app.gui_context.request_close();
    // 4. Calibration.
    serve_calibration(app);
    // 5. Dropped files.
    std::vector<std::string> dropped = std::move(drops.dropped_files);
    // A moved-from vector has no guaranteed contents; clearing it makes sure that no path is
    // accepted twice.
    drops.dropped_files.clear();
    for (const std::string& path : dropped)
        if (!path.empty()) accept_dropped_path(app, path);
    // 6. Page transitions.
    const AppPage p = app.page;
    // These entry actions depend on the change of page. `p` is read after the drops, which may
    // have switched the page. If the header changes app.page later in this frame, previous_page
    // still holds `p`, so the entry action runs in the next frame.
    if (p == AppPage::SetupReady && app.previous_page != AppPage::SetupReady) begin_ready_check(app);
    if (p == AppPage::Home && app.previous_page != AppPage::Home) verify_on_home(app);
    app.previous_page = p;

    const config::AppConfig settings = config_snapshot(*app.config);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // 7. Brand strip.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(display.x, 40));
    if (begin_panel("qv-brand-strip", {badge_black, night_rim, 16, 0, 0}))
        show_brand_strip(app.engine, app.brand_logo, settings.update.translation_version);
    ImGui::End();
    // 8. Header.
    const bool setup_done = settings.setup_done;
    ImGui::SetNextWindowPos(ImVec2(0, 40));
    // A height of 0 lets the toolkit fit the header to its contents; the result is measured after
    // End and decides where the central panel starts.
    ImGui::SetNextWindowSize(ImVec2(display.x, 0));
    // Lowers the style's minimum window size, which could otherwise make the header taller than
    // its contents.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    if (begin_panel("qv-graphite-header", {theme::rgb(0x626365), std::nullopt, 28, 16, 0})) {
        show_header_title(header_title(p, setup_done));
        // Takes off the spacing the toolkit adds between items by itself, so the gap above the
        // line comes to 8 px in total.
        widgets::add_space(8 - ImGui::GetStyle().ItemSpacing.y);
        ImVec2 at = ImGui::GetCursorScreenPos();
        const float full = ImGui::GetContentRegionAvail().x;
        ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + full, at.y + 1), theme::rgb(0x555658).u32());
        ImGui::Dummy(ImVec2(full, 1));
        // The steps are shown on the setup pages and, until setup is done, on the other pages too;
        // otherwise the navigation row is shown.
        const bool steps = p == AppPage::SetupGameFolder || p == AppPage::SetupMethod || p == AppPage::SetupReady || !setup_done;
        if (steps)
            show_header_steps(app.page, setup_done);
        else
            show_header_nav(app.page);
    }
    ImGui::End();
    ImGui::PopStyleVar();
    float header_h = panel_height("qv-graphite-header");
    // The header sizes itself to its contents; measure them when the toolkit has not yet.
    if (header_h < 2) header_h = 110;
    // The strip's 40 px plus the header: with the fallback of 110 the central panel begins at 150.
    const float top = 40 + header_h;
    // 9. Bottom bar.
    float bottom = display.y;
    // The advanced settings page has no bottom bar, so there `bottom` stays at the window's edge.
    if (p != AppPage::AdvancedSettings) {
        BottomBarInputs inputs = gather_bottom_bar_inputs(app);
        // The pivot (0, 1) places the bar's lower left corner at the lower edge of the window.
        ImGui::SetNextWindowPos(ImVec2(0, display.y), ImGuiCond_Always, ImVec2(0, 1));
        ImGui::SetNextWindowSize(ImVec2(display.x, 12 + 44 + 12 + 2));
        if (begin_panel("qv-bottom-bar", {window_grey, card_rim, 28, 12, 12})) show_bottom_bar(app, inputs);
        ImGui::End();
        // Must equal the height given to the bar above, 70 px: in a window 720 high the bar starts
        // at 650, which leaves 500 for the central panel below a top of 150.
        bottom = display.y - (12 + 44 + 12 + 2);
    }
    // 10. Central panel.
    ImGui::SetNextWindowPos(ImVec2(0, top));
    // At least 1 px, because the toolkit reads a height of 0 as a request to fit the contents, and
    // a very low window would give a negative one.
    ImGui::SetNextWindowSize(ImVec2(display.x, std::max(1.0f, bottom - top)));
    if (begin_panel("qv-central", {panel_grey, std::nullopt, 0, 22, 22})) show_central_panel(app);
    ImGui::End();
    // 11. Drop veil.
    if (drops.files_hovering && p != AppPage::SetupGameFolder) draw_drop_veil();
    // 12. Consent.
    serve_consent(app);
    if (close_waiting) draw_close_wait_veil();
    // A hover text shows after its delay even when the pointer rests.
    if (auto wait = theme::take_tooltip_wait()) app.gui_context.request_repaint_after(*wait);
}

// Returns whether the window may close now. During an install it answers no and remembers the
// wish, so that the files aren't left half copied; update_main_window then repeats the request
// when the install has ended.
bool ask_close_main_window(MainApp& app) {
    if (!install_running(app)) return true;
    // Logged for the first attempt only; further clicks on close while waiting add no lines.
    if (!app.close_waiting) append_log(*app.job_state, kCloseWaitLog);
    app.close_waiting = true;
    app.gui_context.request_repaint();
    return false;
}

void open_calibration(MainApp& app) {
    config::AppConfig copy = config_snapshot(*app.config);
    const float ratio = app.gui_context.pixels_per_point;
    // The new session is started before the old one is given up, so a failed start leaves a
    // calibration that is still open untouched.
    std::optional<CalibrationSession> session = calibration::start_calibration(copy, ratio);
    if (!session) {
        append_log(*app.job_state, std::string(calibration::kStartFailedLog));
        return;
    }
    app.calibration.reset();  // ends the frame editors of a calibration still open
    app.calibration = std::move(session);
    app.engine.flags.calibrating->store(true);
}

// Ends a calibration and keeps its values. With no session open it still lowers the flag, saves
// the settings and writes the log line.
void finish_calibration(MainApp& app) {
    if (app.calibration) {
        std::optional<CalibrationSession> session = std::move(app.calibration);
        app.calibration.reset();
        // The session's last message is logged before the session is destroyed, as it is stored
        // inside it.
        if (session->status) append_log(*app.job_state, *session->status);
        session.reset();  // ends both frame editors
    }
    app.engine.flags.calibrating->store(false);
    persist_config(*app.config, *app.job_state);
    append_log(*app.job_state, std::string(calibration::kSavedLog));
}

}  // namespace qv::ui
