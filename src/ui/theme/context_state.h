// Per-GUI-context state of the theme and the fonts (the toolkit has no place for it). Internal to
// src/ui/theme.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "ui/theme/theme.h"

struct ImFont;

namespace qv::ui::theme::detail {

struct ContextState {
    TextStyles styles;
    Interaction interaction;
    // Font file contents the atlas reads from; they live until the next install.
    std::vector<std::string> font_data;
    std::vector<std::string> registered_ids;
    std::map<FontFamily, std::vector<std::string>> family_ids;
    // Baked faces by family and size in half pixels.
    std::map<std::pair<FontFamily, int>, ImFont*> faces;
    std::set<std::pair<FontFamily, int>> requested;  // sizes asked for beyond the default set
    bool missing_sizes = false;                      // a requested size is not baked yet
    bool installed = false;
    config::FontConfig installed_config;
    // Seconds until a hovered item's tooltip is due, when one waits in this frame.
    std::optional<float> tooltip_wait;
};

// The state of the current GUI context, created on first use and freed with the context.
ContextState& state();

}  // namespace qv::ui::theme::detail
