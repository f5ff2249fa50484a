#include "ui/settings_pages/ocr_adapters.h"

#include "ui/app_window/main_window.h"

namespace qv::ui::settings_pages {

OcrPreviewData engine_preview_snapshot(MainApp& app) { return preview_data_of(app.engine.status->snapshot()); }

bool engine_running(MainApp& app) { return pending::is_engine_running(app.engine); }

void start_engine_for_page(MainApp&) {
    // No engine in this build yet: the overlay cannot start, and the button keeps its text.
}

void stop_engine_for_page(MainApp& app) { pending::stop_overlay_engine(app.engine); }

void open_calibration_for_page(MainApp& app) { open_calibration(app); }

void finish_calibration_for_page(MainApp& app) { finish_calibration(app); }

void show_subtitle_position_editor_for_page(MainApp&) {
    // The editor lives with the setup flow, which is not in this build yet.
}

void restore_calibration_for_page(CalibrationSession& session, SharedConfig& config) {
    pending::restore_calibration_config(session, config);
}

}  // namespace qv::ui::settings_pages
