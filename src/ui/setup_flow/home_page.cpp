// The home status page: the state of the chosen method, the state of the updates, and the one
// action that fits each; plus the game launch and the overlay start that the bottom bar calls.
#include <imgui.h>

#include "native/installer/status.h"
#include "overlay/engine/engine_handle.h"
#include "ui/pages.h"
#include "ui/setup_flow/setup_flow.h"
#include "util/file.h"

namespace qv::ui {
namespace {

using setup_flow::first_line;
using setup_flow::format_thousands_dot;
using widgets::CheckState;

// Copies of what the page draws from, so that both sections show the same values in a frame and
// the job mutex is not held while widgets are drawn and their clicks start jobs. The verify result
// is not part of it and is read from `app` directly.
struct Snapshot {
    config::AppConfig config;
    std::optional<installer::InstallStatus> status;
    std::optional<InstallProgress> progress;
    UpdateOutcome update;
    bool busy = false;
    bool update_checking = false;
};

// The config is copied before the job mutex is taken. The lock then lasts until the return, so the
// five job fields belong to one moment, while the config may be slightly older than they are.
Snapshot take_snapshot(MainApp& app) {
    Snapshot s;
    s.config = config_snapshot(*app.config);
    std::lock_guard lock(app.job_state->mutex);
    const JobState& js = app.job_state->state;
    s.status = js.install_status;
    s.progress = js.install_progress;
    s.update = js.update_outcome;
    s.busy = js.busy;
    s.update_checking = js.update_checking;
    return s;
}

// Draws the card for the case that home_mod_case picks. The branches dereference `s.progress` and
// `verify` without checking them, relying on that function to return progress, verified or broken
// only when the matching value is there; a change to its order or conditions has to keep that
// true.
void show_mod_status(MainApp& app, const Snapshot& s) {
    // Null when there is no status or no receipt. Otherwise it points into the snapshot, which
    // outlives this call.
    const auto* receipt = s.status && s.status->receipt ? &*s.status->receipt : nullptr;
    // Stays empty without a receipt, so the active card then has no detail text. A receipt with an
    // empty version is shown as "cũ" instead of leaving a hole in the line.
    const std::string mod_line =
        receipt ? "Bản mod · " + format_thousands_dot(receipt->total_strings) + " chuỗi · bản dịch " +
                      (receipt->translation_version.empty() ? std::string("cũ") : receipt->translation_version)
                : std::string();
    const auto& verify = app.ready_check.verify;

    switch (setup_flow::home_mod_case(s.status, s.progress, verify, s.config.update.translation_version, s.update)) {
        case setup_flow::HomeModCase::progress: setup_flow::show_install_progress(app, *s.progress, mod_line); break;
        case setup_flow::HomeModCase::no_game_folder:
            widgets::show_status_card(CheckState::Failed, "Không tìm thấy thư mục game", s.config.game_dir);
            widgets::add_space(6);
            if (widgets::primary_button("Chọn lại thư mục game").clicked) app.page = AppPage::SetupGameFolder;
            widgets::add_space(8);
            break;
        case setup_flow::HomeModCase::not_installed:
            // `s.busy` comes from the start of the frame; while a job runs, the card gets false as
            // its last argument. The other install actions on this page do the same.
            if (widgets::show_status_card_with_action(CheckState::Failed, "Bản mod không còn trong thư mục game",
                                                      "Có thể game vừa cập nhật hoặc mod đã được gỡ.", "Cài lại", !s.busy))
                start_mod_build(app, true);
            break;
        // This card has no button of its own: the user is sent to the update block further down
        // the page, whose action fetches the newer translation.
        case setup_flow::HomeModCase::stale_update_below:
            widgets::show_status_card(CheckState::Warning, "Bản mod đang dùng bản dịch cũ",
                                      "Cập nhật ở mục bên dưới để dùng bản dịch mới nhất");
            break;
        // Here the installed mod differs from the translation version in the config, but no newer
        // one is known from a check, so the card itself offers the rebuild and names the config's
        // version.
        case setup_flow::HomeModCase::stale:
            if (widgets::show_status_card_with_action(
                    CheckState::Warning, "Bản mod đang dùng bản dịch cũ",
                    "Có bản dịch mới " + s.config.update.translation_version + " · cập nhật mất khoảng 1 phút",
                    "Cập nhật mod", !s.busy))
                start_mod_build(app, true);
            break;
        case setup_flow::HomeModCase::active:
            widgets::show_status_card(CheckState::Done, "Bản mod tiếng Việt đang hoạt động", mod_line);
            break;
        case setup_flow::HomeModCase::verified:
            widgets::show_status_card(CheckState::Done, "Bản mod tiếng Việt đang hoạt động",
                                      mod_line + " · đã xác minh " + std::to_string(std::get<std::size_t>(*verify)) +
                                          " file");
            break;
        case setup_flow::HomeModCase::broken:
            // On a failed verification the variant holds text, and only its first line is used in
            // the card.
            if (widgets::show_status_card_with_action(CheckState::Failed, "Bản mod bị thiếu hoặc hỏng file",
                                                      first_line(std::get<std::string>(*verify)), "Cài lại", !s.busy))
                start_mod_build(app, true);
            break;
    }
}

// Picks by the state of the check, in this order: running, not yet made, failed, finished. The
// running test comes first so that an older outcome is not shown while a new check is under way;
// each of the first three returns after its one card.
void show_update_block(MainApp& app, const Snapshot& s) {
    const std::string& tv = s.config.update.translation_version;
    if (s.update_checking) {
        widgets::show_status_card(CheckState::Running, "Đang kiểm tra cập nhật…",
                                  "Bạn vẫn dùng app bình thường trong lúc chờ.");
        // Asks for another frame so that the end of the check shows up without waiting for user
        // input.
        app.gui_context.request_repaint();
        return;
    }
    if (std::holds_alternative<std::monostate>(s.update)) {
        if (widgets::show_status_card_with_action(CheckState::Waiting, "Chưa kiểm tra cập nhật",
                                                  std::string("App v") + kAppVersion + " · bản dịch " + tv,
                                                  "Kiểm tra cập nhật", true))
            start_update_check(app);
        return;
    }
    // The string marks a failed check. Its text is not shown; the card has fixed wording and
    // offers the check again.
    if (std::holds_alternative<std::string>(s.update)) {
        if (widgets::show_status_card_with_action(CheckState::Warning, "Không kiểm tra được cập nhật",
                                                  "Chưa kết nối được máy chủ. Bản đang cài vẫn dùng bình thường.", "Thử lại",
                                                  true))
            start_update_check(app);
        return;
    }
    // This get relies on the two alternatives handled above having returned already; with another
    // one held, std::get would throw.
    const UpdateCheck& check = std::get<UpdateCheck>(s.update);
    bool drawn = false;
    // The flag alone is not enough, since the manifest entry is dereferenced next. The app block
    // below tests its own pair in the same way.
    if (check.translation_update_available && check.manifest.translation) {
        const auto& ch = *check.manifest.translation;
        const std::string notes = ch.notes.empty() ? std::string() : " · " + first_line(ch.notes);
        // Decides only the button's label; both labels start the same translation update. In
        // overlay mode it reads "Cập nhật bản dịch" even when a mod is installed.
        const bool mod_installed =
            s.config.active_mode == config::ActiveMode::native && s.status && s.status->installed;
        if (widgets::show_status_card_with_action(
                CheckState::Warning, "Có bản dịch mới " + ch.version,
                format_thousands_dot(ch.string_count) + " chuỗi · cho game " + ch.game_version + notes,
                mod_installed ? "Cập nhật mod" : "Cập nhật bản dịch", !s.busy))
            start_translation_update(app);
        drawn = true;
    }
    // Independent of the translation block, so one check can produce two cards in the same frame.
    if (check.app_update_available && check.manifest.app) {
        const auto& ch = *check.manifest.app;
        if (widgets::show_status_card_with_action(
                CheckState::Warning, "Có phiên bản app mới v" + ch.version,
                ch.notes.empty() ? std::string("App sẽ tự khởi động lại sau khi cập nhật.") : first_line(ch.notes),
                "Cập nhật app", !s.busy))
            start_app_update(app.gui_context, app.job_state);
        drawn = true;
    }
    if (!drawn)
        widgets::show_status_card(CheckState::Done, "Đã là bản mới nhất",
                                  std::string("App v") + kAppVersion + " · bản dịch " + tv + " · kiểm tra lúc " +
                                      check.checked_at);
}

}  // namespace

namespace setup_flow {

// Works on its arguments alone and returns at the first match, so the order of the tests is the
// priority. Example: receipt at version 1.2, config at 1.3, no verify error. With a check that
// found a translation update the result is stale_update_below, otherwise stale. With a verify
// error the same input gives broken.
HomeModCase home_mod_case(const std::optional<installer::InstallStatus>& status, const std::optional<InstallProgress>& progress,
                          const std::optional<std::variant<std::size_t, std::string>>& verify,
                          const std::string& translation_version, const UpdateOutcome& update) {
    // A finished record keeps its panel, whether it succeeded or failed, and outranks the install
    // status until the record is removed or replaced.
    if (progress && (progress->state == InstallState::running || progress->finished_at)) return HomeModCase::progress;
    // A status that has not been read yet counts as a missing game folder too.
    if (!status || !status->game_dir_ok) return HomeModCase::no_game_folder;
    if (!status->installed) return HomeModCase::not_installed;
    // Plain inequality, not a comparison of age: any difference counts, including an empty receipt
    // version against a filled one. Without a receipt the mod is never stale.
    const bool stale = status->receipt && status->receipt->translation_version != translation_version;
    // Damaged files outrank an old translation: with an error both stale returns are skipped and
    // the function runs through to broken.
    const bool verify_error = verify && std::holds_alternative<std::string>(*verify);
    const auto* check = std::get_if<UpdateCheck>(&update);
    if (stale && !verify_error && check && check->translation_update_available) return HomeModCase::stale_update_below;
    if (stale && !verify_error) return HomeModCase::stale;
    // No verify result yet, so the mod is shown as active without a count of checked files.
    if (!verify) return HomeModCase::active;
    if (!verify_error) return HomeModCase::verified;
    return HomeModCase::broken;
}

}  // namespace setup_flow

// One snapshot feeds both sections. The active mode chooses the upper one, the update block is
// drawn in every mode, and the language reminder only in native mode.
void show_home_status_page(MainApp& app) {
    const Snapshot s = take_snapshot(app);
    widgets::show_page_header("Trạng thái Việt hóa");
    if (s.config.active_mode == config::ActiveMode::overlay_ocr) {
        // Asked of the engine directly, not taken from the snapshot. It changes only the title;
        // the card's state is Done either way.
        const bool running = engine::is_engine_running(app.engine);
        widgets::show_status_card(CheckState::Done, running ? "Phụ đề nổi đang chạy" : "Phụ đề nổi đã sẵn sàng",
                                  "Bản dịch " + s.config.update.translation_version + " · vị trí: " +
                                      std::string(setup_flow::anchor_label(s.config.overlay.anchor)));
    } else {
        show_mod_status(app, s);
    }
    widgets::add_space(14);
    widgets::show_page_header("Cập nhật");
    show_update_block(app, s);
    if (s.config.active_mode == config::ActiveMode::native) {
        widgets::add_space(14);
        widgets::show_status_card(CheckState::Waiting, "Nhớ đặt ngôn ngữ chữ trong game là English",
                                  "Bản mod thay chữ của gói tiếng Anh");
    }
}

// The outcome goes to the job log only; the caller learns nothing about a failed start.
void launch_game_logged(MainApp& app) {
    std::string game_dir;
    {
        // Only the copy is made under the lock, so the config is free again while the game is
        // being started.
        std::lock_guard lock(app.config->mutex);
        game_dir = app.config->config.game_dir;
    }
    auto started = installer::launch_game(path_from_utf8(game_dir));
    if (started) append_log(*app.job_state, "[Game] " + *started);
    else append_log(*app.job_state, "[Lỗi] Không mở được game: " + started.error().to_string());
}

// The mode is stored before the setup is marked as done and before the engine is handed the
// config, so both already find overlay mode in it.
void start_overlay_and_launch_game(MainApp& app, bool launch) {
    {
        // This scope has to end before the game launch below, because launch_game_logged locks the
        // same mutex.
        std::lock_guard lock(app.config->mutex);
        app.config->config.active_mode = config::ActiveMode::overlay_ocr;
    }
    mark_setup_done(app);
    engine::start_overlay_engine(app.engine, app.config, app.corpus_slot, app.override_slot, true);
    if (launch) launch_game_logged(app);
}

}  // namespace qv::ui
