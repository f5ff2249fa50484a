/*
 * Holds the building blocks shared by the settings pages: a copy, edit and commit cycle for the
 * settings, framed containers, and thin wrappers around ImGui inputs. A page edits a copy without
 * holding the settings lock, and the lock is taken again only to write that copy back. Containers
 * run a callback for their contents and measure the result, either to draw the frame behind it or
 * to size the next frame's scroll area. Scroll heights and noted rectangles outlive a frame in
 * static maps keyed by ImGui context.
 */
#include "ui/settings_pages/page_kit.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <map>
#include <utility>

#include "ui/theme/fonts.h"
#include "util/text.h"
#include "util/unicode.h"

namespace qv::ui::settings_pages {

namespace pal = theme::palette;

SettingsEdit begin_settings_edit(SharedConfig& config) {
    std::lock_guard lock(config.mutex);
    return SettingsEdit{config.config, false};
}

// Returns whether a save was started. An unchanged edit leaves the shared settings alone; a
// changed one replaces them as a whole, not field by field.
bool commit_settings_edit(SharedConfig& config, SharedJobState& job_state, const SettingsEdit& edit) {
    if (!edit.changed) return false;
    write_back_and_save(config, job_state, edit.copy);
    return true;
}

void write_back_and_save(SharedConfig& config, SharedJobState& job_state, const config::AppConfig& copy) {
    {
        std::lock_guard lock(config.mutex);
        config.config = copy;
    }
    // persist_config takes the settings lock by itself.
    persist_config(config, job_state);
}

float available_width() { return std::max(ImGui::GetContentRegionAvail().x, 0.0f); }

// The size of the box is known only after its contents are laid out, yet the fill must lie beneath
// them. The contents therefore go to draw channel 1, the fill and border to channel 0 afterwards,
// and the merge puts channel 0 first. With stretch, 400 available and a margin of 14, the inner
// width is 372 and the box spans 400 again; wider contents enlarge it.
widgets::Response framed_box(Colour fill, Colour border, float border_width, float margin, bool stretch,
                             const Contents& contents) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* dl = window->DrawList;
    const float outer_w = available_width();
    const float min_inner = stretch ? std::max(outer_w - 2 * margin, 0.0f) : 0.0f;
    ImDrawListSplitter splitter;
    splitter.Split(dl, 2);
    splitter.SetCurrentChannel(dl, 1);
    // Kept so that the layout cursor can be put back once the contents have moved it.
    const ImGuiWindowTempData saved = window->DC;
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(p0.x + margin, p0.y + margin));
    // The contents see the inner width as their available width.
    ImGui::PushClipRect(ImVec2(p0.x, p0.y), ImVec2(FLT_MAX, FLT_MAX), true);
    const float saved_work_max = window->WorkRect.Max.x;
    const float saved_content_max = window->ContentRegionRect.Max.x;
    if (stretch) {
        window->WorkRect.Max.x = p0.x + margin + min_inner;
        window->ContentRegionRect.Max.x = p0.x + margin + min_inner;
    }
    ImGui::BeginGroup();
    // Wrap positions are relative to the window's scrolled contents, so the screen position loses
    // the window origin and gains the scroll offset. Passing 0 wraps at the end of the content
    // region.
    ImGui::PushTextWrapPos(stretch ? p0.x + margin + min_inner - window->Pos.x + window->Scroll.x : 0.0f);
    if (contents) contents();
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    window->WorkRect.Max.x = saved_work_max;
    window->ContentRegionRect.Max.x = saved_content_max;
    ImGui::PopClipRect();
    // EndGroup has made the whole group the last item, so this is the lower right corner of all
    // the contents. No other item may be submitted in between.
    ImVec2 inner_max = ImGui::GetItemRectMax();
    inner_max.x = std::max(inner_max.x, p0.x + margin + min_inner);
    inner_max.y = std::max(inner_max.y, p0.y + margin);
    const ImVec2 p1(inner_max.x + margin, inner_max.y + margin);
    splitter.SetCurrentChannel(dl, 0);
    dl->AddRectFilled(p0, p1, fill.u32());
    if (border_width > 0) {
        // A stroke is centred on its path, so moving it in by half its width keeps the border
        // within the box.
        const float h = border_width / 2;
        dl->AddRect(ImVec2(p0.x + h, p0.y + h), ImVec2(p1.x - h, p1.y - h), border.u32(), 0.0f, 0, border_width);
    }
    splitter.Merge(dl);
    // Layout returns to the box's start, and ItemSize below then advances past the box as one
    // item. Without this, the box's height would be added after the space its contents already
    // took.
    window->DC.CursorPos = saved.CursorPos;
    window->DC.CursorPosPrevLine = saved.CursorPosPrevLine;
    window->DC.CurrLineSize = saved.CurrLineSize;
    window->DC.PrevLineSize = saved.PrevLineSize;
    window->DC.CurrLineTextBaseOffset = saved.CurrLineTextBaseOffset;
    window->DC.PrevLineTextBaseOffset = saved.PrevLineTextBaseOffset;
    const ImVec2 size(p1.x - p0.x, p1.y - p0.y);
    const ImRect bb(p0, p1);
    ImGui::ItemSize(size);
    widgets::Response r;
    r.rect = {p0.x, p0.y, p1.x, p1.y};
    // ItemAdd returns false for a clipped box, which then stays unhovered. The id of 0 makes the
    // box a plain item that takes no clicks.
    if (ImGui::ItemAdd(bb, 0)) r.hovered = ImGui::IsItemHovered();
    return r;
}

widgets::Response section_card(const Contents& contents) {
    return framed_box(pal::window_grey, pal::line_grey, 1.0f, 14.0f, true, contents);
}

widgets::Response data_frame(const Contents& contents) {
    return framed_box(pal::field_grey, pal::line_grey, 1.0f, 10.0f, true, contents);
}

void wrapped_label(const RichText& text) {
    const float size = text.size.value_or(theme::text_styles().body.size);
    ImFont* font = theme::font_for(text.family, size);
    ImGui::PushFont(font);
    // The font may have been built at another size, so the window scale makes up the difference:
    // 12 wanted from a 16 font gives 0.75. The scale ends at 1, not at its former value, so a
    // caller with its own scale must set it again.
    const float scale = font->FontSize > 0 ? size / font->FontSize : 1.0f;
    ImGui::SetWindowFontScale(scale);
    ImGui::PushStyleColor(ImGuiCol_Text, text.colour.value_or(pal::ink).u32());
    ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + available_width());
    ImGui::TextUnformatted(text.text.c_str(), text.text.c_str() + text.text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();
}

void intro_label(std::string_view text) { wrapped_label(RichText(std::string(text)).coloured(pal::body_grey)); }

namespace {
std::string hidden_id(std::string_view id) { return "##" + std::string(id); }
}  // namespace

bool text_field(std::string_view id, std::string& text, float width, std::string_view hint, bool password) {
    ImGui::SetNextItemWidth(width > 0 ? width : std::max(available_width(), 1.0f));
    return widgets::text_input(id, text, hint, password);
}

// Sets the width of the next item only, so call it right before combo_box and leave that
// function's width at 0 or less. With 500 available, a label of 80 and a spacing of 4, the room is
// 416 and is capped at 320; with 300 available it is 216.
void combo_width_beside_label(std::string_view label) {
    const std::string text(label);
    const float label_w = ImGui::CalcTextSize(text.c_str(), nullptr, true).x;
    const float room = available_width() - (label_w > 0 ? label_w + ImGui::GetStyle().ItemInnerSpacing.x : 0.0f);
    ImGui::SetNextItemWidth(std::clamp(room, 1.0f, 320.0f));
}

int combo_box(std::string_view id, std::string_view label, std::string_view closed_text,
              const std::vector<std::string>& entries, int current, float width) {
    if (width > 0) ImGui::SetNextItemWidth(width);
    // ImGui shows only what precedes the double hash but hashes the whole string, so a label that
    // changes also changes the combo's identity.
    const std::string key = label.empty() ? hidden_id(id) : std::string(label) + hidden_id(id);
    const std::string closed(closed_text);
    // Stays -1 unless an entry is clicked in this frame. Clicking the current entry also returns
    // its index, so callers compare values themselves.
    int chosen = -1;
    if (ImGui::BeginCombo(key.c_str(), closed.c_str())) {
        for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
            // The index keeps entries with equal text apart.
            ImGui::PushID(i);
            if (ImGui::Selectable(entries[static_cast<std::size_t>(i)].c_str(), i == current)) chosen = i;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return chosen;
}

bool slider_float(std::string_view id, float& value, float lo, float hi, const char* format, float width) {
    // Scopes the fixed names of the rail and the number field, so several sliders can share a
    // window.
    ImGui::PushID(std::string(id).c_str());
    ImGui::SetNextItemWidth(width);
    bool changed = ImGui::SliderFloat("##rail", &value, lo, hi, format, ImGuiSliderFlags_AlwaysClamp);
    ImGui::SameLine(0, 4);
    ImGui::SetNextItemWidth(64);
    if (widgets::number_input("number", value, format)) {
        // AlwaysClamp covers only the rail; a typed number needs its own clamp. The width
        // parameter sizes the rail alone, with a gap of 4 and a field of 64 added beside it.
        value = std::clamp(value, lo, hi);
        changed = true;
    }
    ImGui::PopID();
    return changed;
}

void capped_scroll_area(std::string_view id, float max_height, bool stick_to_bottom, const Contents& contents) {
    // The contents' height of the last frame decides this frame's height.
    static std::map<std::pair<ImGuiContext*, ImGuiID>, float> last_heights;
    const ImGuiID key_id = ImGui::GetID(std::string(id).c_str());
    const auto key = std::make_pair(ImGui::GetCurrentContext(), key_id);
    const auto it = last_heights.find(key);
    // An area not seen before starts at max_height. With a cap of 300 and contents 120 high, the
    // first frame is 300 and the next is 120.
    const float height = it == last_heights.end() ? max_height : std::min(max_height, it->second);
    ImGui::BeginChild(key_id, ImVec2(available_width(), std::max(height, 1.0f)), false);
    ImGui::BeginGroup();
    if (contents) contents();
    ImGui::EndGroup();
    // Must follow EndGroup directly, as it measures the last item. Both vertical paddings are
    // added because the child's height includes them.
    const float content_h = ImGui::GetItemRectSize().y + 2 * ImGui::GetCurrentWindow()->WindowPadding.y;
    // Scrolls on only if the view was already at the bottom, so a reader who has scrolled up isn't
    // pulled down by new lines.
    if (stick_to_bottom && ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
    last_heights[key] = content_h;
}

namespace {
struct Noted {
    widgets::Rect rect;
    int frame = 0;
};
std::map<std::pair<ImGuiContext*, std::string>, Noted>& noted_items() {
    static std::map<std::pair<ImGuiContext*, std::string>, Noted> items;
    return items;
}
}  // namespace

// Call it right after the item it names. Noting a name again in the same context replaces the
// earlier rectangle.
void note_item(std::string_view name) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    noted_items()[{ImGui::GetCurrentContext(), std::string(name)}] = Noted{widgets::Rect{a.x, a.y, b.x, b.y}, ImGui::GetFrameCount()};
}

std::optional<widgets::Rect> noted_item(std::string_view name) {
    const auto it = noted_items().find({ImGui::GetCurrentContext(), std::string(name)});
    // Entries stay in the map after their item is gone, so the frame number decides: a rectangle
    // is returned only in the frame that noted it.
    if (it == noted_items().end() || it->second.frame != ImGui::GetFrameCount()) return std::nullopt;
    return it->second.rect;
}

std::string trimmed(std::string_view text) { return qv::trim(text); }

std::string lowered(std::string_view text) { return unicode::to_lower(text); }

}  // namespace qv::ui::settings_pages
