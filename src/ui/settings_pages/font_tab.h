// The font tab: the interface font preset (or the player's own file) and size, the overlay's text
// size, line spacing, background opacity and colours, and the preview of a subtitle line.
#pragma once

#include "config/app_config.h"
#include "config/scan_region.h"
#include "ui/app_window/app_state.h"

namespace qv::ui::settings_pages {

// The entry text of a preset in the preset combo box.
const char* font_preset_text(config::FontPreset preset);

// The controls on the working copy's font settings. `changed`: write back and save;
// `fonts_dirty`: reinstall the interface fonts next frame. Picker failures go to `log`.
void show_font_tab(config::FontConfig& font, bool& changed, bool& fonts_dirty, SharedJobState& log);
// The preset combo box's list.
void pick_font_preset(config::FontPreset& preset, bool& changed, bool& fonts_dirty);
// The preview heading and the sample line at the overlay's size, spacing and text colour.
void show_font_preview(float overlay_font_size, float overlay_line_height, config::Rgb text_colour);

// The preview frame's fill and text colours for the font settings (fallbacks #060916, #E1DFE4).
config::Rgb preview_background(const config::FontConfig& font);
config::Rgb preview_text_colour(const config::FontConfig& font);

}  // namespace qv::ui::settings_pages
