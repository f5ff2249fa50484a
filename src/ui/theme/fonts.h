// Font installation: the TrueType files of the font folder (and the player's own file) become the
// proportional, "bold", "serif" and monospace families of a GUI context. Faces are baked per size;
// a size that was not baked is drawn scaled from the nearest one and baked at the next refresh.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "ui/theme/theme.h"

struct ImFont;

namespace qv::ui::theme {

// The font files are checked before the toolkit sees them; anything larger is skipped.
constexpr std::uint64_t kMaxFontFileBytes = 48ull << 20;

// The folder the font files are read from: QVVI_FONTS_DIR when set, else the system's folder.
std::filesystem::path font_folder();

// Whether `bytes` is a whole TrueType/OpenType font the glyph builder can read safely: a face at
// index 0, every table inside the data, and the tables the builder needs present.
bool font_bytes_usable(std::string_view bytes);

// What the last install registered, in order (ids such as "qv-main"), for tests and logs.
std::vector<std::string> registered_font_ids();
// The ids of one family's list as installed (without the toolkit's built-in fonts at its end).
std::vector<std::string> family_font_ids(FontFamily family);

// Builds the font set and families from `font` for the current GUI context, uploads the glyph
// atlas and applies the text styles. Never fails: unusable files are skipped.
void install_fonts(const config::FontConfig& font);

// The face of `family` baked closest to `size` (exact when baked). A miss is remembered so the
// next refresh_fonts bakes that size too.
ImFont* font_for(FontFamily family, float size);

// The face of a text style (Body, Button, Small, Monospace of text_styles()), for PushFont around
// toolkit widgets that set no size of their own.
ImFont* style_font(const TextStyle& style);

// Re-installs the last font settings when a size was asked for that is not baked yet; call it
// between frames. Returns whether it re-installed.
bool refresh_fonts();

// The glyph ranges every face is baked with (zero-terminated pairs).
const unsigned short* glyph_ranges();

}  // namespace qv::ui::theme
