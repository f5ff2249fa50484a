// ADAPTER, to be removed when the window program holds the real overlay engine and calibration
// (its aliases in app_state.h still name the stand-ins): the few calls the OCR tab makes of them,
// each with the real call's name and meaning. Switching is replacing each body by the real call
// (noted beside it).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ui/app_window/app_state.h"

namespace qv::ui::settings_pages {

// What the live preview shows of the engine's published status.
struct OcrPreviewData {
    std::string backend;
    std::string ocr_language;
    std::string target;
    std::string raw_text;
    std::string match_label;
    std::string translated_vi;
    std::optional<std::string> error;
    std::array<std::int32_t, 4> roi{};  // x, y, w, h in pixels
    std::uint64_t runs = 0;
};

// The preview's fields of a status copy (a status without a frame or region leaves them empty).
template <class Status>
OcrPreviewData preview_data_of(const Status& s) {
    OcrPreviewData d;
    d.backend = s.status_text;
    d.ocr_language = s.ocr_language;
    d.target = s.target_name;
    d.raw_text = s.last_ocr_text;
    d.error = s.last_error;
    d.runs = s.ocr_runs;
    if constexpr (requires { s.frame.match_label; }) {
        d.match_label = s.frame.match_label;
        d.translated_vi = s.frame.translated_vi;
    }
    if constexpr (requires { s.roi_px.width; }) d.roi = {s.roi_px.x, s.roi_px.y, s.roi_px.width, s.roi_px.height};
    return d;
}

// A copy of the engine's status taken under its lock, in the preview's form.
OcrPreviewData engine_preview_snapshot(MainApp& app);
// is_engine_running(app.engine).
bool engine_running(MainApp& app);
// start_overlay_engine(engine, config, corpus_slot, override_slot, spawn_overlay = true).
void start_engine_for_page(MainApp& app);
// stop_overlay_engine(engine).
void stop_engine_for_page(MainApp& app);
// open_calibration(app): starts the frame editors, keeps the session, raises the calibrating flag.
void open_calibration_for_page(MainApp& app);
// finish_calibration(app): saves the rectangles and closes the session.
void finish_calibration_for_page(MainApp& app);
// show_subtitle_position_editor(app): the subtitle-position editor of the setup flow, which copies,
// edits and saves the settings by itself.
void show_subtitle_position_editor_for_page(MainApp& app);
// restore_calibration_config(session, config): puts back the settings of the calibration's start.
void restore_calibration_for_page(CalibrationSession& session, SharedConfig& config);

}  // namespace qv::ui::settings_pages
