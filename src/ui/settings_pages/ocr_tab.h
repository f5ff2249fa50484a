// The OCR and subtitles tab's blocks: the overlay controls (engine, calibration, the F8/F9/F10
// requests), the scan and display/fallback settings in two columns, and the live preview.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "ui/app_window/app_state.h"
#include "ui/settings_pages/ocr_adapters.h"

namespace qv::ui::settings_pages {

using OcrLanguages = std::vector<std::pair<std::string, std::string>>;

const char* roi_preset_text(config::RoiPreset preset);
const char* capture_backend_text(config::CaptureBackend backend);
// The OCR language combo's closed text: "{tag} ({name})" of the first entry with that tag, else the tag.
std::string ocr_language_text(const OcrLanguages& languages, const std::string& tag);
// The scan interval a slider position stores: truncated towards zero, negative gives 0.
std::uint64_t scan_interval_from_slider(float value);
// The preview's counters line.
std::string ocr_preview_counters(const OcrPreviewData& data);

void show_overlay_controls(bool running, config::AppConfig& copy, MainApp& app);
void show_ocr_settings_columns(config::OverlayConfig& overlay, bool& changed, const OcrLanguages& ocr_languages);
void show_ocr_scan_panel(config::OverlayConfig& overlay, bool& changed, const OcrLanguages& ocr_languages);
void show_display_fallback_panel(config::OverlayConfig& overlay, bool& changed);
void show_ocr_preview(const OcrPreviewData& status);
// "Hủy chỉnh khung": puts the settings back, logs a pending line, ends the session.
void cancel_calibration(MainApp& app);

}  // namespace qv::ui::settings_pages
