/*
 * Draws the window's horizontal strips: the brand strip, the header rows, and the bottom bar with
 * its action buttons. The functions run anew for each frame, and a click changes the page or
 * starts a job from inside the drawing code. Layout rests on centred_in_row and right_aligned,
 * which place a group by the size it had when last drawn, so a change of size shows in its
 * position one frame late. gather_bottom_bar_inputs copies what the bar needs out of the locked
 * job state and settings, so that show_bottom_bar and show_action_buttons can draw and start jobs
 * from the copy without holding those locks.
 */
#include "ui/app_window/bars.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "ui/pages.h"
#include "ui/theme/fonts.h"

namespace qv::ui {

using namespace theme::palette;
using widgets::RichText;

namespace {

RichText text(std::string t, float size, theme::Colour colour) { return RichText(std::move(t)).sized(size).coloured(colour); }

// The toolkit has no spinner: an arc of three quarters turning once a second.
void spinner(theme::Colour colour) {
    const float r = 8.0f;
    ImVec2 p = ImGui::GetCursorScreenPos();
    // Reserves an 18 by 18 item (2 * 8 + 2). Draw-list calls do not move the layout cursor, so
    // without it the next item would land on the arc and the enclosing group would measure
    // nothing.
    ImGui::Dummy(ImVec2(2 * r + 2, 2 * r + 2));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float t = static_cast<float>(ImGui::GetTime());
    // Seconds times a full turn in radians: at 0.25 s the arc starts a quarter turn round. The
    // sweep below is 4.712389, three quarters of a turn.
    const float a0 = t * 6.2831853f;
    dl->PathClear();
    dl->PathArcTo(ImVec2(p.x + r + 1, p.y + r + 1), r - 1.5f, a0, a0 + 4.712389f, 24);
    dl->PathStroke(colour.u32(), 0, 2.0f);
}

}  // namespace

// Centres with the height stored under `id` by the previous frame: a 20 px group in a 40 px row
// starts 10 px below row_top. On the first frame the stored height is 0, so the group starts at
// the middle of the row and settles on the next. Groups in the same ID scope need different ids,
// or they overwrite each other's height.
void centred_in_row(const char* id, float row_top, float row_height, const std::function<void()>& draw) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(id);
    const float h = storage->GetFloat(key, 0.0f);
    // The clamp keeps a group taller than its row at the row's top instead of above it.
    ImGui::SetCursorPosY(row_top + std::max(0.0f, (row_height - h) * 0.5f));
    // The group turns whatever `draw` emits into one item, so that GetItemRectSize below covers
    // all of it and a following SameLine continues beside the whole.
    ImGui::BeginGroup();
    draw();
    ImGui::EndGroup();
    storage->SetFloat(key, ImGui::GetItemRectSize().y);
}

// The horizontal counterpart, using the stored width: with the content's right edge at 800 and a
// group 150 wide, drawing starts at 650. On the first frame the width is 0 and the group starts at
// the right edge itself.
void right_aligned(const char* id, const std::function<void()>& draw) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(id);
    const float w = storage->GetFloat(key, 0.0f);
    const float right = ImGui::GetWindowContentRegionMax().x;
    // Must come before the cursor is read: it puts the cursor just after the last item on the row,
    // and the max below then stops a wide group from covering what stands to its left.
    ImGui::SameLine();
    const float x = std::max(ImGui::GetCursorPosX(), right - w);
    ImGui::SetCursorPosX(x);
    ImGui::BeginGroup();
    draw();
    ImGui::EndGroup();
    storage->SetFloat(key, ImGui::GetItemRectSize().x);
}

BottomBarInputs gather_bottom_bar_inputs(MainApp& app) {
    BottomBarInputs in;
    {
        // Both locks are held together because the stale test compares the two states. Job state
        // is locked first, the order app_state.h lays down; the reverse could deadlock with
        // another thread.
        std::lock_guard lock(app.job_state->mutex);
        const JobState& js = app.job_state->state;
        std::lock_guard config_lock(app.config->mutex);
        const config::AppConfig& cfg = app.config->config;
        // Set only while a job is busy, so its mere presence also serves as the busy flag for the
        // buttons.
        if (js.busy) in.busy_status = js.status;
        in.active_mode = cfg.active_mode;
        if (js.install_status) {
            in.game_dir_ok = js.install_status->game_dir_ok;
            in.mod_installed = js.install_status->installed;
            // Without a receipt there is no version to compare, and the mod does not count as
            // stale.
            in.mod_stale = js.install_status->receipt &&
                           js.install_status->receipt->translation_version != cfg.update.translation_version;
        }
        if (const auto* check = std::get_if<UpdateCheck>(&js.update_outcome))
            in.translation_update_available = check->translation_update_available;
        in.install_running = js.install_progress && js.install_progress->state == InstallState::running;
    }
    in.engine_running = engine::is_engine_running(app.engine);
    in.checklist_animating = app.page == AppPage::SetupReady && app.ready_check.started &&
                             app.gui_context.now() - *app.ready_check.started < std::chrono::duration<double>(3.6);
    // The checklist's end enables the action: a frame at that moment, whatever else is drawn.
    if (in.checklist_animating) {
        // The delay is rounded up and given 1 ms more, so the frame falls after the end: 1200.4 ms
        // left becomes 1202. A frame just before the end would still find the checklist animating
        // and leave the action disabled.
        const auto end = *app.ready_check.started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(3.6));
        app.gui_context.request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(end - app.gui_context.now()) +
                                              std::chrono::milliseconds(1));
    }
    return in;
}

void show_subtitles_running_line(OverlayEngine& engine, const std::string& translation_version) {
    // Drawn right to left: the version line is rightmost, the pill left of it. The row is the
    // strip's only one: its top is where the strip's contents start (the cursor has already moved
    // below the items on its left).
    const float top = ImGui::GetCursorStartPos().y;
    // One group holds both parts, so the stored width covers the pill as well as the version while
    // the engine runs.
    right_aligned("qv-strip-right", [&] {
        if (engine::is_engine_running(engine)) {
            centred_in_row("qv-strip-pill", top, 40.0f, [] { widgets::show_status_pill("Phụ đề đang chạy", light_gold, night); });
            ImGui::SameLine();
        }
        centred_in_row("qv-strip-version", top, 40.0f, [&] {
            widgets::label(text(std::string("App v") + kAppVersion + "  ·  Bản dịch " + translation_version, 12, mist));
        });
    });
}

void show_brand_strip(OverlayEngine& engine, const std::optional<void*>& logo, const std::string& translation_version) {
    const float top = ImGui::GetCursorPosY();
    if (logo) {
        // The 30 px logo leaves 5 px above and below in the 40 px strip.
        ImGui::SetCursorPosY(top + 5.0f);
        ImGui::Image(*logo, ImVec2(30, 30));
        ImGui::SameLine();
    }
    centred_in_row("qv-strip-brand", top, 40.0f, [] { widgets::label(widgets::serif_text("QuorvaleTools", 16, silver)); });
    ImGui::SameLine();
    centred_in_row("qv-strip-sub", top, 40.0f, [] { widgets::label(text("· Việt hóa", 13, mist)); });
    show_subtitles_running_line(engine, translation_version);
}

void show_header_title(const std::string& title) {
    const float top = ImGui::GetCursorPosY();
    centred_in_row("qv-title", top, 40.0f, [&] { widgets::label(widgets::serif_text(title, 26, pale_gold)); });
    right_aligned("qv-title-right", [&] {
        centred_in_row("qv-title-game", top, 40.0f, [] {
            widgets::label(text("CBT2 0.10.82.1 · 37.720 chuỗi", 13, theme::Colour{196, 189, 170, 204}));
        });
    });
}

void show_header_steps(AppPage& page, bool setup_done) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, ImGui::GetStyle().ItemSpacing.y));
    // The setup pages have the values 1 to 3, the same as their chip numbers, which is what makes
    // the comparisons here and the cast back to AppPage valid. Keep the two in step.
    const unsigned p = static_cast<unsigned>(page);
    const bool in_setup = p >= 1 && p <= 3;
    // On page 2, chip 1 is completed, chip 2 current and chip 3 upcoming; the arrow before chip 2
    // is active and the one before chip 3 is not. Outside the setup pages all three follow
    // setup_done.
    auto kind = [&](unsigned k) {
        if (in_setup) return k < p ? widgets::ChipKind::Completed : k == p ? widgets::ChipKind::Current : widgets::ChipKind::Upcoming;
        return setup_done ? widgets::ChipKind::Completed : widgets::ChipKind::Upcoming;
    };
    auto active = [&](unsigned k) { return in_setup ? k <= p : setup_done; };
    const char* names[] = {"Chọn game", "Chế độ", "Sẵn sàng"};
    // A click is kept until the row is finished, so that every item is drawn for the same page.
    std::optional<AppPage> clicked;
    for (unsigned k = 1; k <= 3; ++k) {
        if (k > 1) {
            ImGui::SameLine();
            widgets::paint_arrow(active(k));
            ImGui::SameLine();
        }
        if (widgets::header_chip(k, names[k - 1], kind(k)).clicked) clicked = static_cast<AppPage>(k);
    }
    right_aligned("qv-steps-right", [&] {
        if (widgets::nav_button("Cài đặt nâng cao", page == AppPage::AdvancedSettings, true).clicked)
            clicked = AppPage::AdvancedSettings;
        if (ImGui::IsItemHovered() && theme::tooltip_ready())
            ImGui::SetTooltip("Font chữ, thuật ngữ, ma trận xưng hô, OCR, bản mod, cập nhật");
    });
    ImGui::PopStyleVar();
    if (clicked) page = *clicked;
}

// Unlike the steps row, a click here changes `page` at once, so buttons drawn later in the same
// frame already show the new page.
void show_header_nav(AppPage& page) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(18, ImGui::GetStyle().ItemSpacing.y));
    if (widgets::nav_button("Trang chính", page == AppPage::Home, true).clicked) page = AppPage::Home;
    ImGui::SameLine();
    if (widgets::nav_button("Cài đặt nâng cao", page == AppPage::AdvancedSettings, true).clicked)
        page = AppPage::AdvancedSettings;
    if (ImGui::IsItemHovered() && theme::tooltip_ready())
        ImGui::SetTooltip("Font chữ, thuật ngữ, ma trận xưng hô, OCR, bản mod, cập nhật");
    right_aligned("qv-nav-right", [&] {
        // Walks the setup pages again with the current settings; setup_done stays as it was.
        if (widgets::nav_button("Thiết lập lại từ đầu", false, true).clicked) page = AppPage::SetupGameFolder;
        if (ImGui::IsItemHovered() && theme::tooltip_ready())
            ImGui::SetTooltip("Chọn lại thư mục game hoặc đổi chế độ Việt hóa");
    });
    ImGui::PopStyleVar();
}

void show_bottom_bar(MainApp& app, const BottomBarInputs& in) {
    const float top = ImGui::GetCursorPosY();
    const float row = 44.0f;
    bool first = true;
    // Joins items with SameLine, except before the first, which would otherwise continue the row
    // of whatever was drawn above the bar. `first` still being true later means that the left side
    // is empty.
    auto next = [&] {
        if (!first) ImGui::SameLine();
        first = false;
    };
    if (app.page == AppPage::SetupMethod || app.page == AppPage::SetupReady) {
        next();
        centred_in_row("qv-back", top, row, [&] {
            if (widgets::secondary_button("Quay lại").clicked)
                app.page = app.page == AppPage::SetupReady ? AppPage::SetupMethod : AppPage::SetupGameFolder;
        });
    }
    if (app.notice && app.page != AppPage::SetupGameFolder) {
        next();
        centred_in_row("qv-notice", top, row,
                       [&] { widgets::label(text(app.notice->text, 12.5f, app.notice->ok ? green : red)); });
    }
    // A running job's status takes the place of the missing-folder hint; the two are not shown
    // together.
    if (in.busy_status) {
        next();
        centred_in_row("qv-spinner", top, row, [] { spinner(navy); });
        ImGui::SameLine();
        centred_in_row("qv-busy", top, row, [&] { widgets::label(text(*in.busy_status, 12.5f, body_grey)); });
        app.gui_context.request_repaint_after(std::chrono::milliseconds(50));  // keeps the spinner turning
    } else if (app.page == AppPage::SetupGameFolder && !in.game_dir_ok) {
        next();
        centred_in_row("qv-nogame", top, row, [] {
            widgets::label(text("Chưa có thư mục game: vẫn dùng được Phụ đề nổi, nhưng cần thư mục để cài bản mod.", 12.5f, slate));
        });
    }
    // right_aligned opens with SameLine, so it needs an item of this row to continue from.
    if (first) {
        // Keeps the row at least 44 px high when nothing stands on its left.
        ImGui::Dummy(ImVec2(0, row));
    }
    right_aligned("qv-actions", [&] { centred_in_row("qv-actions-v", top, row, [&] { show_action_buttons(app, in); }); });
    // Leaves the cursor at least 44 px below the top, so that content after the bar clears the row
    // even when its items are shorter.
    ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), top + row));
}

// The two earlier setup pages only move on, and the settings page has no action. Home and the last
// setup step share the code after the switch, where the active mode decides: native mode installs,
// updates or launches, while the other path stops or starts the overlay.
void show_action_buttons(MainApp& app, const BottomBarInputs& in) {
    switch (app.page) {
        case AppPage::SetupGameFolder:
            if (widgets::primary_button("Tiếp tục").clicked) app.page = AppPage::SetupMethod;
            return;
        case AppPage::SetupMethod:
            if (widgets::primary_button("Tiếp tục").clicked) app.page = AppPage::SetupReady;
            return;
        case AppPage::AdvancedSettings: return;
        case AppPage::Home:
        case AppPage::SetupReady: break;
    }
    if (in.active_mode == config::ActiveMode::native) {
        const bool enabled = !in.busy_status && !in.install_running && in.game_dir_ok && !in.checklist_animating;
        // The label and the click branches below test the same conditions in the same order;
        // change them together, or the button will do something other than it says.
        const char* label = !in.mod_installed                                     ? "Cài mod tiếng Việt"
                            : (in.mod_stale || in.translation_update_available) ? "Cập nhật mod"
                                                                                  : "Mở game";
        ImGui::BeginDisabled(!enabled);
        const bool clicked = widgets::medallion_button(label, window_grey).clicked && enabled;
        ImGui::EndDisabled();
        if (!clicked) return;
        mark_setup_done(app);
        if (!in.mod_installed)
            start_mod_build(app, true);
        else if (in.mod_stale || in.translation_update_available) {
            // An available translation update goes before a plain rebuild: when the mod is stale
            // and an update is also on offer, the click starts the download.
            if (in.translation_update_available)
                start_translation_update(app);
            else
                start_mod_build(app, true);
        } else {
            launch_game_logged(app);
        }
        return;
    }
    // With the engine running, the only action offered is to stop it.
    if (in.engine_running) {
        if (widgets::secondary_button("Tắt phụ đề").clicked) engine::stop_overlay_engine(app.engine);
        return;
    }
    ImGui::BeginDisabled(in.checklist_animating);
    // The missing game folder does not disable this button; game_dir_ok is passed on for the start
    // function to deal with. Only the checklist's animation holds it back.
    const bool clicked = widgets::medallion_button("Bật phụ đề và mở game", window_grey).clicked && !in.checklist_animating;
    ImGui::EndDisabled();
    if (clicked) start_overlay_and_launch_game(app, in.game_dir_ok);
}

}  // namespace qv::ui
