// What the settings tabs share: the frame's working copy of the settings with its write-back,
// the framed sections (cards, dark frames), wrapped labels, single-line fields, combo boxes,
// sliders and capped scroll areas, each drawn with the toolkit on the current window.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "ui/app_window/app_state.h"
#include "ui/widgets/widgets.h"

namespace qv::ui::settings_pages {

using widgets::Colour;
using widgets::Contents;
using widgets::RichText;

// One frame's private copy of the settings and whether a control changed it.
struct SettingsEdit {
    config::AppConfig copy;
    bool changed = false;
};

// Copies the shared settings under their lock.
SettingsEdit begin_settings_edit(SharedConfig& config);
// Only when `edit.changed`: replaces the shared settings by the copy whole under their lock, then
// saves them with persist_config. Returns whether it wrote.
bool commit_settings_edit(SharedConfig& config, SharedJobState& job_state, const SettingsEdit& edit);
// Replaces the shared settings by `copy` whole and saves them (buttons that save before acting).
void write_back_and_save(SharedConfig& config, SharedJobState& job_state, const config::AppConfig& copy);

// A frame around the contents: fill, border of `border_width` px, inner margin on every side,
// square corners. With `stretch` the frame spans the whole available width.
widgets::Response framed_box(Colour fill, Colour border, float border_width, float margin, bool stretch,
                             const Contents& contents);
// The section card: fill #ECEEF1, 1 px border #C2C5CC, margin 14, full width.
widgets::Response section_card(const Contents& contents);
// The data frame: fill #D5D7DC, 1 px border #C2C5CC, margin 10, full width.
widgets::Response data_frame(const Contents& contents);

// A label that wraps at the available width.
void wrapped_label(const RichText& text);
// The intro line under a tab header (#33363F, default size, wrapped).
void intro_label(std::string_view text);

// A single-line text field of `width` px (<= 0: the available width) with a hint shown while it is
// empty. True when an edit changed the text in this frame.
bool text_field(std::string_view id, std::string& text, float width, std::string_view hint = {}, bool password = false);

// A combo box of `width` px (<= 0: the toolkit's item width) closed on `closed_text`; `entries`
// are drawn as selectable lines with `current` marked (-1: none). Returns the index chosen in this
// frame, -1 when none. `label` is shown beside the box when not empty.
int combo_box(std::string_view id, std::string_view label, std::string_view closed_text,
              const std::vector<std::string>& entries, int current, float width);

// A slider with an editable number beside it, kept within [lo, hi] while dragged or typed.
bool slider_float(std::string_view id, float& value, float lo, float hi, const char* format, float width = 160);

// A vertical scroll area at most `max_height` px high that shrinks to its contents when they are
// shorter. With `stick_to_bottom` it follows new content while the view is at the bottom.
void capped_scroll_area(std::string_view id, float max_height, bool stick_to_bottom, const Contents& contents);

// Remembers the last item's rectangle under a name for this context (the tests and the render
// scenes find controls by it); `noted_item` gives it when the current (or last ended) frame drew it.
void note_item(std::string_view name);
std::optional<widgets::Rect> noted_item(std::string_view name);

// The current window's available width (never negative).
float available_width();
// Sizes the next combo box so that it and its label beside it fit the width left on the line
// (the box at most 320 px).
void combo_width_beside_label(std::string_view label);

// Text with leading and trailing white space removed.
std::string trimmed(std::string_view text);
// Full Unicode lower-casing (the keys of the glossary lists and filters).
std::string lowered(std::string_view text);

}  // namespace qv::ui::settings_pages
