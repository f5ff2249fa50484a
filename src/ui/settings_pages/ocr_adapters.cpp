/*
 * Gives the OCR tab short calls into the overlay engine, the calibration and the setup flow, so
 * that the tab need not include their headers itself. Seven of the eight take the whole MainApp
 * and pick out the parts the real call needs; restoring takes the session separately, because
 * cancelling has by then moved it out of the app.
 */
#include "ui/settings_pages/ocr_adapters.h"

#include "overlay/engine/engine_handle.h"
#include "ui/app_window/main_window.h"
#include "ui/calibration/calibration.h"
#include "ui/setup_flow/setup_flow.h"

namespace qv::ui::settings_pages {

OcrPreviewData engine_preview_snapshot(MainApp& app) { return preview_data_of(app.engine.status->snapshot()); }

bool engine_running(MainApp& app) { return engine::is_engine_running(app.engine); }

void start_engine_for_page(MainApp& app) {
    engine::start_overlay_engine(app.engine, app.config, app.corpus_slot, app.override_slot, true);
}

void stop_engine_for_page(MainApp& app) { engine::stop_overlay_engine(app.engine); }

void open_calibration_for_page(MainApp& app) { open_calibration(app); }

void finish_calibration_for_page(MainApp& app) { finish_calibration(app); }

void show_subtitle_position_editor_for_page(MainApp& app) {
    setup_flow::show_subtitle_position_editor(*app.config, *app.job_state);
}

void restore_calibration_for_page(CalibrationSession& session, SharedConfig& config) {
    calibration::restore_calibration_config(session, config);
}

}  // namespace qv::ui::settings_pages
