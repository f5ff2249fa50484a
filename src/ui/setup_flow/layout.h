// Layout pieces the setup flow shares internally: a framed block of a fixed width, text measuring
// and painting in a family and size.
#pragma once

#include <imgui.h>

#include <functional>
#include <optional>
#include <string_view>

#include "ui/theme/theme.h"
#include "ui/widgets/widgets.h"

namespace qv::ui::setup_flow::detail {

struct Margin {
    float left = 0, right = 0, top = 0, bottom = 0;
};

struct BlockLook {
    std::optional<theme::Colour> fill;
    std::optional<theme::Colour> border;
    float border_width = 1.0f;
};

// A block `width` wide: the contents start inside the margins, the look is painted beneath them,
// and the whole block is reserved as one item. Returns its rectangle.
widgets::Rect framed_block(float width, Margin margin, const BlockLook& look, const std::function<void()>& contents);

ImVec2 measure(theme::FontFamily family, float size, std::string_view text, float wrap_width = 0.0f);
void paint_text(ImDrawList* dl, theme::FontFamily family, float size, ImVec2 pos, theme::Colour c, std::string_view text,
                float wrap_width = 0.0f);
widgets::Rect last_item_rect();
// The width the kit's primary and secondary buttons take for `text`.
float kit_button_width(std::string_view text, float min_width);
// A rectangle outline of `width` lying inside `r`.
void outline(ImDrawList* dl, widgets::Rect r, theme::Colour c, float width);

}  // namespace qv::ui::setup_flow::detail
