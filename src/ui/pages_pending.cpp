// Placeholders of the pages and page actions that are not built yet. Each is a weak definition,
// so the real one replaces it; each page module deletes its placeholders when it lands.
#include <imgui.h>

#include "ui/pages.h"

namespace qv::ui {

namespace {
void pending_text(const char* what) {
    widgets::label(widgets::RichText(std::string(what) + ": chưa có").coloured(theme::palette::slate));
}
widgets::Rect last_item_rect() {
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    return {a.x, a.y, b.x, b.y};
}
}  // namespace

[[gnu::weak]] void show_home_status_page(MainApp&) { pending_text("Trang chính"); }
[[gnu::weak]] void show_setup_step_game_folder(MainApp&) { pending_text("Bước 1: thư mục game"); }
[[gnu::weak]] void show_setup_step_method(MainApp&) { pending_text("Bước 2: chế độ"); }
[[gnu::weak]] void show_setup_step_ready(MainApp&) { pending_text("Bước 3: sẵn sàng"); }
[[gnu::weak]] void show_install_progress(MainApp&) { pending_text("Tiến trình cài"); }

// A plain dialog with the tick row and the two buttons, enough for the consent flow to work.
[[gnu::weak]] ConsentOutcome show_mod_risk_consent(bool& tick, std::map<std::string, widgets::Rect>& widget_rects) {
    ConsentOutcome out;
    ImGui::PushItemWidth(480);
    widgets::label(widgets::RichText("Tài khoản có thể bị khóa", theme::FontFamily::serif).sized(20));
    bool row = ImGui::Checkbox("Tôi đã đọc, hiểu rằng tài khoản có thể bị khóa và tự chịu trách nhiệm khi cài bản mod.", &tick);
    (void)row;
    widget_rects["consent_row"] = last_item_rect();
    widgets::Response agree = widgets::primary_button("Đồng ý và cài mod", tick);
    widget_rects["consent_agree"] = agree.rect;
    ImGui::SameLine();
    widgets::Response cancel = widgets::secondary_button("Không cài");
    widget_rects["consent_cancel"] = cancel.rect;
    ImGui::PopItemWidth();
    out.agree = tick && agree.clicked;
    out.cancel = cancel.clicked;
    return out;
}

[[gnu::weak]] void accept_dropped_path(MainApp& app, const std::string& path) {
    app.notice = Notice{"Đã nhận " + path + " (chưa xử lý: chưa có)", false};
}

[[gnu::weak]] void begin_ready_check(MainApp& app) {
    app.ready_check.started = Clock::now();
    std::lock_guard lock(app.job_state->mutex);
    auto& progress = app.job_state->state.install_progress;
    if (progress && progress->state != InstallState::running) progress.reset();
}

[[gnu::weak]] void mark_setup_done(MainApp& app) {
    {
        std::lock_guard lock(app.config->mutex);
        if (app.config->config.setup_done) return;
        app.config->config.setup_done = true;
    }
    persist_config(*app.config, *app.job_state);
}

[[gnu::weak]] void launch_game_logged(MainApp& app) { append_log(*app.job_state, "Mở game: chưa có"); }
[[gnu::weak]] void start_overlay_and_launch_game(MainApp& app, bool) {
    append_log(*app.job_state, "Phụ đề nổi: chưa có");
}

}  // namespace qv::ui
