// Setup step 3: the readiness checklist for the chosen method, animated for 3.6 s on each entry,
// then the ready message, the missing piece or the failed check with its repair.
#include <imgui.h>

#include <cmath>

#include "native/installer/status.h"
#include "ui/pages.h"
#include "ui/setup_flow/layout.h"
#include "ui/setup_flow/setup_flow.h"
#include "util/file.h"

namespace qv::ui {
namespace {

namespace pal = theme::palette;
using setup_flow::format_thousands_dot;
using widgets::CheckState;
using widgets::TrackStep;

constexpr float kRowSeconds = 1.2f;
// Three rows of kRowSeconds each (3 × 1.2). Changing one constant without the other would cut the
// last row short or stretch it.
constexpr float kAnimationSeconds = 3.6f;

// Where the checklist animation stands: not started, running with row k, or finished.
struct Timing {
    bool started = false;
    float t = 0;
    // Before the start both animating() and finished() are false, so callers have three cases to
    // consider, not two.
    bool animating() const { return started && t < kAnimationSeconds; }
    bool finished() const { return started && t >= kAnimationSeconds; }
    // At 2.5 s this is floor(2.08) = 2. The cap at 2 keeps the result a valid index into the three
    // labels once t reaches 3.6.
    int row() const { return std::min(2, static_cast<int>(std::floor(t / kRowSeconds))); }
};

Timing timing_of(const ReadyCheck& check, Instant now) {
    Timing tm;
    if (!check.started) return tm;
    tm.started = true;
    // Clamped at 0 so that a start time later than `now` cannot give a negative row.
    tm.t = std::max(std::chrono::duration<float>(now - *check.started).count(), 0.0f);
    return tm;
}

// Passes no time when the check has not started, which makes animate_checklist leave the rows in
// their real states.
void animate(std::vector<TrackStep>& rows, const Timing& tm) {
    setup_flow::animate_checklist(rows, tm.started ? std::optional<float>(tm.t) : std::nullopt);
}

// Builds the rows with their real states, lets animate() hide what has not been reached yet, then
// shows either the running banner or the outcome.
void show_overlay_ready(MainApp& app, const Timing& tm) {
    widgets::show_page_header("Sẵn sàng · Phụ đề nổi", "Bước 3 / 3");
    std::uint64_t count = 0;
    bool loading = false;
    {
        std::lock_guard lock(app.job_state->mutex);
        count = app.job_state->state.corpus_size;
        loading = app.job_state->state.corpus_loading;
    }
    // Worked out again on every frame, so a change in app.ocr_languages shows at the next draw.
    const bool english = setup_flow::has_english_ocr(app.ocr_languages);
    std::vector<TrackStep> rows = setup_flow::overlay_ready_rows(english, count, loading);
    animate(rows, tm);
    widgets::show_step_track(rows);
    // The return below holds back the language pack card, the result banner and the position
    // editor until the animation is over.
    if (tm.animating()) {
        static constexpr std::string_view kLabels[] = {"Đang thử chụp màn hình…", "Đang kiểm tra bộ nhận dạng chữ…",
                                                       "Đang nạp bản dịch hội thoại…"};
        setup_flow::show_progress_banner(app.gui_context, kLabels[tm.row()], tm.t / kAnimationSeconds,
                                         "Kiểm tra trước khi bật phụ đề.");
        return;
    }
    if (!english) {
        const float inner = std::max(ImGui::GetContentRegionAvail().x - 28, 1.0f);
        // PushTextWrapPos takes a position inside the window, not a width, so the cursor's x is
        // added. The 28 taken from the width is 14 on either side, of which the left 14 is counted
        // here.
        const float wrap_x = ImGui::GetCursorPosX() + 14 + inner;
        widgets::show_accent_card([&] {
            ImGui::PushTextWrapPos(wrap_x);
            // A pack installed meanwhile: a running engine tries its language again.
            if (setup_flow::show_ocr_pack_card(app.ocr_pack_message, app.ocr_languages))
                app.engine.flags.ocr_languages_changed->store(true);
            ImGui::PopTextWrapPos();
            ImGui::Dummy(ImVec2(inner, 0));
        });
        widgets::add_space(14);
    } else if (tm.finished() && count > 0) {
        // The banner's own clock starts at 0 when the checklist ends. It needs at least one loaded
        // sentence, so with a count of 0 the third row alone tells the state.
        setup_flow::show_result_banner(app.gui_context, tm.t - kAnimationSeconds, "Phụ đề nổi đã sẵn sàng",
                                       "Windows OCR tiếng Anh · " + format_thousands_dot(count) + " câu hội thoại",
                                       "Bấm \"Bật phụ đề và mở game\" để bắt đầu.");
    }
    setup_flow::show_subtitle_position_editor(*app.config, *app.job_state);
    widgets::add_space(10);
    widgets::label(widgets::RichText("Trong game: F8 ẩn/hiện phụ đề · F9 quét ngay · F10 mở khoá chuột trên phụ đề")
                       .sized(12.5f)
                       .coloured(pal::slate));
}

// Chooses between three views: an install that is running or has finished, the checklist of an
// installed mod, or three waiting rows. The folder warning, the language reminder and the log tail
// follow whichever was drawn.
void show_mod_ready(MainApp& app, const Timing& tm) {
    widgets::show_page_header("Sẵn sàng · Bản mod tiếng Việt", "Bước 3 / 3");
    std::optional<installer::InstallStatus> status;
    std::vector<std::string> log_tail;
    std::optional<InstallProgress> record;
    {
        std::lock_guard lock(app.job_state->mutex);
        const JobState& js = app.job_state->state;
        status = js.install_status;
        // Keeps the last four lines: a log of 10 starts at index 6. The size test avoids an
        // unsigned wrap-around for logs shorter than four.
        const std::size_t from = js.log.size() > 4 ? js.log.size() - 4 : 0;
        log_tail.assign(js.log.begin() + static_cast<std::ptrdiff_t>(from), js.log.end());
        record = js.install_progress;
    }
    const std::string receipt_line =
        status && status->receipt
            ? format_thousands_dot(status->receipt->total_strings) + " chuỗi · patch " + status->receipt->patch_version
            : std::string();
    // `verify` is an optional that holds either an error text or a file count. Both pointers stay
    // null when no verification was run, and at most one of them is set.
    const auto* verify_error = app.ready_check.verify ? std::get_if<std::string>(&*app.ready_check.verify) : nullptr;
    const auto* verify_count = app.ready_check.verify ? std::get_if<std::size_t>(&*app.ready_check.verify) : nullptr;

    // An install record takes precedence over the installed status, so progress and its result
    // stay in view after the status changes. begin_ready_check drops a finished record, which
    // brings the checklist back on the next entry.
    if (record && (record->state == InstallState::running || record->finished_at)) {
        widgets::show_step_track(setup_flow::mod_ready_rows(&*record, false, false));
        setup_flow::show_install_progress(app, *record, receipt_line);
    } else if (status && status->installed) {
        std::vector<TrackStep> rows = setup_flow::mod_ready_rows(nullptr, true, verify_error != nullptr);
        // The verification result is already known from begin_ready_check; the animation covers
        // the third row's state until it ends.
        animate(rows, tm);
        widgets::show_step_track(rows);
        if (tm.animating()) {
            static constexpr std::string_view kLabels[] = {"Đang đọc biên nhận cài đặt…",
                                                           "Đang kiểm tra file trong thư mục game…",
                                                           "Đang xác minh SHA-256…"};
            setup_flow::show_progress_banner(app.gui_context, kLabels[tm.row()], tm.t / kAnimationSeconds,
                                             "Kiểm tra bản mod trước khi vào game.");
        } else if (tm.finished()) {
            const float e = tm.t - kAnimationSeconds;
            if (verify_error) {
                // The card shows only the first line of the error text, which may be longer.
                widgets::show_status_card(CheckState::Failed, "Bản mod bị thiếu hoặc hỏng file",
                                          setup_flow::first_line(*verify_error));
                widgets::add_space(6);
                if (widgets::primary_button("Cài lại").clicked) start_mod_build(app, true);
                widgets::add_space(8);
            } else if (verify_count) {
                setup_flow::show_result_banner(app.gui_context, e, "Bản mod đã sẵn sàng", receipt_line,
                                               "Đã xác minh " + std::to_string(*verify_count) +
                                                   " file. Bấm \"Mở game\" để vào chơi.");
            } else {
                // Installed but with no verification result, for instance when the status first
                // reported the mod after begin_ready_check had run. The banner then names no file
                // count.
                setup_flow::show_result_banner(app.gui_context, e, "Bản mod đã sẵn sàng", receipt_line,
                                               "Bấm \"Mở game\" để vào chơi.");
            }
        }
    } else {
        widgets::show_step_track(setup_flow::mod_ready_rows(nullptr, false, false));
    }

    // Checked apart from the views above, and a status that has not arrived counts as a missing
    // folder.
    if (!status || !status->game_dir_ok) {
        widgets::show_status_card(CheckState::Failed, "Chưa có thư mục game", "Quay lại bước 1 để chọn thư mục cài game");
        widgets::add_space(8);
    }
    widgets::show_status_card(CheckState::Waiting, "Nhớ đặt ngôn ngữ chữ trong game là English",
                              "Bản mod thay chữ của gói tiếng Anh");
    if (!log_tail.empty()) {
        widgets::add_space(12);
        const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
        // The 20 taken off the wrap width below matches the 10 of padding on the left and right.
        setup_flow::detail::framed_block(width, {10, 10, 10, 10}, {pal::field_grey, pal::line_grey, 1.0f}, [&] {
            for (const std::string& line : log_tail)
                setup_flow::wrapped_text(line, theme::FontFamily::proportional, 12, pal::body_grey, width - 20);
        });
    }
}

}  // namespace

namespace setup_flow {

// The subtitle row looks at the count before the loading flag, so sentences already in memory show
// as Done even while a load is running.
std::vector<TrackStep> overlay_ready_rows(bool english, std::uint64_t count, bool loading) {
    return {
        {"Chụp màn hình", "DXGI, dự phòng GDI", CheckState::Done},
        english ? TrackStep{"Nhận dạng chữ", "Windows OCR · tiếng Anh", CheckState::Done}
                : TrackStep{"Nhận dạng chữ", "Thiếu gói OCR tiếng Anh", CheckState::Warning},
        count > 0 ? TrackStep{"Phụ đề", format_thousands_dot(count) + " câu đã nạp", CheckState::Done}
        : loading ? TrackStep{"Phụ đề", "Đang nạp dữ liệu…", CheckState::Waiting}
                  : TrackStep{"Phụ đề", "Chưa có dữ liệu bản dịch", CheckState::Failed},
    };
}

// A record decides the rows if there is one; `installed` and `verify_failed` matter only when it
// is null. With neither a record nor an installed mod, the three rows stay Waiting.
std::vector<TrackStep> mod_ready_rows(const InstallProgress* record, bool installed, bool verify_failed) {
    std::vector<TrackStep> rows = {
        {"Đóng gói", "37.720 chuỗi → .pak + .data", CheckState::Waiting},
        {"Chép vào game", "Sao lưu file trùng tên trước", CheckState::Waiting},
        {"Xác minh", "Kiểm tra SHA-256 từng file", CheckState::Waiting},
    };
    if (record) {
        const CheckState s = record->state == InstallState::running     ? CheckState::Running
                             : record->state == InstallState::succeeded ? CheckState::Done
                                                                        : CheckState::Failed;
        // Phases before the current one are Done, the current one takes the record's state and
        // later ones wait. A failure in phase 1 gives Done, Failed, Waiting.
        for (unsigned i = 0; i < 3; ++i)
            rows[i].state = record->phase >= 3 || i < record->phase ? CheckState::Done
                            : i == record->phase                    ? s
                                                                    : CheckState::Waiting;
    } else if (installed) {
        rows[0].state = rows[1].state = CheckState::Done;
        rows[2].state = verify_failed ? CheckState::Failed : CheckState::Done;
    }
    return rows;
}

void animate_checklist(std::vector<TrackStep>& rows, std::optional<float> t) {
    // Without a time, or once the animation is over, the rows keep the states the caller worked
    // out.
    if (!t || *t >= kAnimationSeconds) return;
    // The same formula as Timing::row(), so the running row and the banner's label change
    // together. Edit both or neither.
    const int k = std::min(2, static_cast<int>(std::floor(std::max(*t, 0.0f) / kRowSeconds)));
    // Rows before k are left alone, so their real state appears as soon as the animation passes
    // them: a Warning in the second row shows from 2.4 s on.
    for (int i = 0; i < static_cast<int>(rows.size()); ++i)
        if (i == k) rows[i].state = CheckState::Running;
        else if (i > k) rows[i].state = CheckState::Waiting;
}

}  // namespace setup_flow

void show_setup_step_ready(MainApp& app) {
    config::ActiveMode mode;
    {
        std::lock_guard lock(app.config->mutex);
        mode = app.config->config.active_mode;
    }
    // Taken once per frame, so the rows, the label and the banner agree on the same moment.
    const Timing tm = timing_of(app.ready_check, app.gui_context.now());
    if (mode == config::ActiveMode::overlay_ocr) show_overlay_ready(app, tm);
    else show_mod_ready(app, tm);
}

// Prepares a visit to step 3: restarts the animation clock, clears what an earlier visit left
// behind and verifies the installed files once. The result is kept in ready_check, so the frames
// that follow only read it.
void begin_ready_check(MainApp& app) {
    app.ready_check.started = app.gui_context.now();
    {
        std::lock_guard lock(app.job_state->mutex);
        auto& progress = app.job_state->state.install_progress;
        // A running install keeps its record so that its progress still shows. A finished one is
        // dropped, or show_mod_ready would go on showing the old result in place of the checklist.
        if (progress && progress->state != InstallState::running) progress.reset();
    }
    config::ActiveMode mode;
    std::string game_dir;
    {
        // The config lock and the job lock are taken one after the other, not nested, so no lock
        // order has to be respected here.
        std::lock_guard lock(app.config->mutex);
        mode = app.config->config.active_mode;
        game_dir = app.config->config.game_dir;
    }
    bool installed = false;
    {
        std::lock_guard lock(app.job_state->mutex);
        const auto& st = app.job_state->state.install_status;
        installed = st && st->installed;
    }
    // Cleared before the condition below, so an error from an earlier visit cannot survive when
    // this visit verifies nothing.
    app.ready_check.verify.reset();
    if (mode == config::ActiveMode::native && installed) {
        auto verified = installer::verify_installed_mod(path_from_utf8(game_dir));
        // On success only the number of files is kept, for the banner; on failure the error text
        // is kept, and show_mod_ready offers the repair.
        if (verified) app.ready_check.verify = verified->size();
        else app.ready_check.verify = verified.error().to_string();
    }
}

void mark_setup_done(MainApp& app) {
    bool was_done;
    {
        std::lock_guard lock(app.config->mutex);
        // The old value is read and the flag set under one lock, so of several calls only the
        // first sees false and saves the config.
        was_done = app.config->config.setup_done;
        app.config->config.setup_done = true;
    }
    if (!was_done) persist_config(*app.config, *app.job_state);
}

}  // namespace qv::ui
