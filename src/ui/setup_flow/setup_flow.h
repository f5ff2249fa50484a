// The setup wizard's panels and pieces beyond the page entry points of ui/pages.h: the two
// animated banners, the install progress panel for a given record, the English OCR language-pack
// card, the subtitle-position editor with its preview, and the consent dialog's button row.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "ui/app_window/app_state.h"
#include "ui/setup_flow/setup_text.h"
#include "ui/widgets/widgets.h"

struct ImDrawList;

namespace qv::ui::setup_flow {

// Banners, each in an accent card at the full width, followed by 8 px of space. The progress
// banner always asks for another frame; the result banner while `elapsed` is below 2 s.
void show_progress_banner(const GuiContext& ctx, std::string_view label, float fraction, std::string_view note);
void show_result_banner(const GuiContext& ctx, float elapsed, std::string_view title, std::string_view detail,
                        std::string_view extra);

// The install panel for one record: running banner, success banner (with `detail` under the
// title) or the failure card whose "Thử lại" starts a new install.
void show_install_progress(MainApp& app, const InstallProgress& record, std::string_view detail);

// The English OCR language pack: the card's contents and its three buttons. The buttons change
// `message` and `languages` in place; true in the frame "Kiểm tra lại" read the languages again.
bool show_ocr_pack_card(std::optional<std::string>& message, std::vector<std::pair<std::string, std::string>>& languages);
bool show_ocr_pack_actions(std::optional<std::string>& message,
                           std::vector<std::pair<std::string, std::string>>& languages);
// The fixed PowerShell script that adds the English recognizer, and the five arguments of the
// hidden PowerShell that starts it elevated (the script as Base64 of its UTF-16LE form).
extern const char* const kOcrPackScript;
std::vector<std::string> ocr_pack_powershell_args();
// Starts the elevated install; the error text of the start when it cannot.
Status install_ocr_language_pack();

// The subtitle-position editor on the shared settings: draws the card and writes back and saves
// the settings when an edited value changed in this frame.
void show_subtitle_position_editor(SharedConfig& settings, SharedJobState& job_state);
// The card's contents on a settings clone.
void show_subtitle_position_card(config::AppConfig& config);
void show_anchor_preset_row(config::SubtitleAnchor& anchor);
// The anchor's button label and description.
std::string_view anchor_label(config::SubtitleAnchor anchor);
std::string_view anchor_description(config::SubtitleAnchor anchor);

// The preview's subtitle box in mock pixels of a 1920×1080 frame (before the on-screen clamp of
// a free box).
struct PreviewBox {
    int x = 0, y = 0, w = 0, h = 0;
};
PreviewBox preview_scan_region(const config::OverlayConfig& overlay);
PreviewBox preview_subtitle_box(const config::OverlayConfig& overlay);
void paint_layout_preview(ImDrawList* painter, widgets::Rect rect, const config::AppConfig& config);
// Where a free subtitle box (on screen, in the preview's coordinates) is painted: moved, and cut
// to size only when larger, so that all of it lies 2 px inside the preview.
widgets::Rect fit_free_preview_box(widgets::Rect preview, widgets::Rect box);

// The consent dialog's button row, right to left; sets `agree` or `cancel` on a click.
void show_consent_buttons(bool tick, std::map<std::string, widgets::Rect>& widget_rects, bool& agree, bool& cancel);

// Text at a size and colour, wrapped at `wrap_width`; when 0 or less at the pushed text wrap
// position, else at the end of the content region.
widgets::Response wrapped_text(std::string_view text, theme::FontFamily family, float size, theme::Colour colour,
                               float wrap_width = 0.0f);

// Decisions of the pages, apart from their drawing.

// A status card as a page decides it.
struct CardSpec {
    widgets::CheckState state = widgets::CheckState::Waiting;
    std::string title;
    std::string detail;
};
// Setup step 1's three cards: game found, game text language, mod installed.
std::vector<CardSpec> game_folder_cards(const std::optional<installer::InstallStatus>& status,
                                        const std::string& target_lang);

// Setup step 3's rows with their final states.
std::vector<widgets::TrackStep> overlay_ready_rows(bool english_ocr, std::uint64_t corpus_size, bool corpus_loading);
// The rows of mod mode for a shown install record; for an installed mod when `record` is none.
std::vector<widgets::TrackStep> mod_ready_rows(const InstallProgress* record, bool installed, bool verify_failed);
// The checklist at `t` seconds after the check started (none: not started): final states before
// the running row, Running, then Waiting; all final from 3.6 s on.
void animate_checklist(std::vector<widgets::TrackStep>& rows, std::optional<float> t);

// Which status the home page shows in mod mode.
enum class HomeModCase { progress, no_game_folder, not_installed, stale_update_below, stale, active, verified, broken };
HomeModCase home_mod_case(const std::optional<installer::InstallStatus>& status, const std::optional<InstallProgress>& progress,
                          const std::optional<std::variant<std::size_t, std::string>>& verify,
                          const std::string& translation_version, const UpdateOutcome& update);

}  // namespace qv::ui::setup_flow
