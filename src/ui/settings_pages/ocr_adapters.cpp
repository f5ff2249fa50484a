#include "ui/settings_pages/ocr_adapters.h"

namespace qv::ui::settings_pages {

OcrPreviewData engine_preview_snapshot(MainApp& app) { return preview_data_of(app.engine.status->snapshot()); }

bool engine_running(MainApp& app) { return pending::is_engine_running(app.engine); }

void start_engine_for_page(MainApp&) {
    // No engine in this build yet: the overlay cannot start, and the button keeps its text.
}

void stop_engine_for_page(MainApp& app) { pending::stop_overlay_engine(app.engine); }

void open_calibration_for_page(MainApp& app) {
    // The frame editors are not in this build: opening fails as it does when they cannot start.
    append_log(*app.job_state, "[Lỗi] Không mở được khung chỉnh trên màn hình.");
}

void finish_calibration_for_page(MainApp& app) {
    app.calibration.reset();
    app.engine.flags.calibrating->store(false);
    persist_config(*app.config, *app.job_state);
}

void show_subtitle_position_editor_for_page(MainApp&) {
    // The editor lives with the setup flow, which is not in this build yet.
}

void restore_calibration_for_page(CalibrationSession& session, SharedConfig& config) {
    std::lock_guard lock(config.mutex);
    config.config = session.saved_config;
}

}  // namespace qv::ui::settings_pages
