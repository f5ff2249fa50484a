/*
 * Holds theme state per GUI context and writes the shared look into the toolkit's style. The first
 * use of the state in a context creates it and hooks the context's shutdown, which drops it again,
 * so a context must be current when these functions run. Text styles and interaction settings are
 * read back through that state. Tooltips still waiting for their delay leave the shortest
 * remaining time there, for a later call to take and clear.
 */
#include "ui/theme/theme.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "ui/theme/context_state.h"

namespace qv::ui::theme {
namespace detail {
namespace {

struct Registry {
    // Guards the map, not the states in it: references handed out by state() are used without the
    // lock.
    std::mutex mutex;
    std::map<ImGuiContext*, std::unique_ptr<ContextState>> states;
};

Registry& registry() {
    static Registry r;
    return r;
}

void forget_context(ImGuiContext* ctx, ImGuiContextHook*) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Destroys the state while its context shuts down, so a reference taken from state() must not
    // outlive the context.
    r.states.erase(ctx);
}

}  // namespace

ContextState& state() {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    IM_ASSERT(ctx != nullptr);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.states.find(ctx);
    if (it != r.states.end()) return *it->second;
    auto& slot = r.states[ctx];
    slot = std::make_unique<ContextState>();
    // The hook is added only together with a new entry, so a context carries one however often
    // state() runs. The toolkit copies it, so a local is enough.
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = forget_context;
    ImGui::AddContextHook(ctx, &hook);
    return *slot;
}

}  // namespace detail

std::uint32_t Colour::u32() const {
    // The division below needs a nonzero alpha.
    if (a == 0) return 0;
    // Find straight components s with round(s * a / 255) == the premultiplied value; one always
    // exists because consecutive s differ by at most 1 after scaling.
    auto straight = [this](std::uint8_t p) -> std::uint32_t {
        if (a == 255) return p;
        // The rounded quotient is a first guess that the loops below correct. For 41 at alpha 115,
        // (41 * 255 + 57) / 115 = 91 and premul(91) is 41 again, so neither loop moves.
        std::uint32_t s = std::min<std::uint32_t>(255, (static_cast<std::uint32_t>(p) * 255 + a / 2) / a);
        auto premul = [this](std::uint32_t v) {
            // Integer form of v * a / 255 rounded to the nearest whole number.
            std::uint32_t t = v * a + 128;
            return (t + (t >> 8)) >> 8;
        };
        while (s > 0 && premul(s) > p) --s;
        while (s < 255 && premul(s) < p) ++s;
        return s;
    };
    return straight(r) | (straight(g) << 8) | (straight(b) << 16) | (static_cast<std::uint32_t>(a) << 24);
}

Colour scaled(Colour c, float f) {
    // Navy (17, 34, 131, 255) times 0.35 becomes (6, 12, 46, 89). The clamp holds results outside
    // 0..255 to the byte range.
    auto m = [f](std::uint8_t v) {
        // The factors are decimal (0.45, 0.35): a tiny bias keeps halves rounding up.
        return static_cast<std::uint8_t>(std::clamp(std::floor(v * static_cast<double>(f) + 0.5 + 1e-4), 0.0, 255.0));
    };
    return {m(c.r), m(c.g), m(c.b), m(c.a)};
}

namespace {

ImVec4 v4(Colour c) { return ImGui::ColorConvertU32ToFloat4(c.u32()); }

}  // namespace

void light_palette() {
    using namespace palette;
    ImGuiStyle& s = ImGui::GetStyle();
    ImVec4* c = s.Colors;
    c[ImGuiCol_Text] = v4(ink);
    // Selection: the toolkit draws text over its selection fill, so navy is used translucent to
    // keep ink text readable.
    c[ImGuiCol_TextSelectedBg] = v4(scaled(navy, 0.35f));
    c[ImGuiCol_NavHighlight] = v4(navy);
    c[ImGuiCol_WindowBg] = v4(window_grey);
    c[ImGuiCol_PopupBg] = v4(window_grey);
    c[ImGuiCol_MenuBarBg] = v4(panel_grey);
    c[ImGuiCol_Border] = v4(mid_grey);
    // Non-interactive and idle widgets.
    c[ImGuiCol_FrameBg] = v4(faint_grey);
    c[ImGuiCol_FrameBgHovered] = v4(honey);
    c[ImGuiCol_FrameBgActive] = v4(navy);
    c[ImGuiCol_Button] = v4(window_grey);
    c[ImGuiCol_ButtonHovered] = v4(faint_grey);
    c[ImGuiCol_ButtonActive] = v4(navy);
    c[ImGuiCol_Header] = v4(window_grey);
    c[ImGuiCol_HeaderHovered] = v4(faint_grey);
    c[ImGuiCol_HeaderActive] = v4(navy);
    c[ImGuiCol_CheckMark] = v4(ink);
    c[ImGuiCol_SliderGrab] = v4(mid_grey);
    c[ImGuiCol_SliderGrabActive] = v4(navy);
    c[ImGuiCol_ScrollbarBg] = v4(field_grey);
    c[ImGuiCol_Separator] = v4(line_grey);
    c[ImGuiCol_SeparatorHovered] = v4(navy);
    c[ImGuiCol_SeparatorActive] = v4(navy);
    c[ImGuiCol_Tab] = v4(window_grey);
    c[ImGuiCol_TabHovered] = v4(light_gold);
    c[ImGuiCol_TabActive] = v4(navy);
    c[ImGuiCol_TableBorderStrong] = v4(line_grey);
    c[ImGuiCol_TableBorderLight] = v4(line_grey);
    c[ImGuiCol_TableHeaderBg] = v4(panel_grey);
}

void apply_theme() {
    // Rewrites the colour table, so the palette has to follow it or its colours would be lost.
    ImGui::StyleColorsLight();
    light_palette();
    ImGuiStyle& s = ImGui::GetStyle();
    s.WindowRounding = 0.0f;
    s.PopupRounding = 0.0f;
    s.ChildRounding = 0.0f;
    s.FrameRounding = 0.0f;
    s.GrabRounding = 0.0f;
    s.TabRounding = 0.0f;
    s.ScrollbarRounding = 0.0f;
    s.FrameBorderSize = 1.0f;
    apply_theme_spacing();
}

void apply_theme_spacing() {
    ImGuiStyle& s = ImGui::GetStyle();
    s.ItemSpacing = ImVec2(8.0f, 7.0f);
    s.FramePadding = ImVec2(12.0f, 6.0f);
    detail::ContextState& st = detail::state();
    st.interaction.tooltip_delay = 0.15f;
    st.interaction.labels_selectable = false;
}

void apply_text_styles(const config::FontConfig& font) {
    // A setting of 16 gives 16, 16, 14 and 14.5. At the lower clamp of 12, small and monospace
    // would come to 10 and 10.5 and are held at 11.
    const float s = std::min(std::max(font.ui_font_size, 12.0f), 18.0f);
    TextStyles& t = detail::state().styles;
    t.body = {FontFamily::proportional, s};
    t.button = {FontFamily::bold, s};
    t.small = {FontFamily::proportional, std::max(s - 2.0f, 11.0f)};
    t.monospace = {FontFamily::monospace, std::max(s - 1.5f, 11.0f)};
}

const TextStyles& text_styles() { return detail::state().styles; }
const Interaction& interaction() { return detail::state().interaction; }

bool tooltip_ready() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (!ImGui::IsItemHovered()) return false;
    const float delay = interaction().tooltip_delay;
    if (g.HoveredIdTimer >= delay) return true;
    // Nothing else may come to draw the frame in which the tooltip shows.
    auto& wait = detail::state().tooltip_wait;
    const float left = delay - g.HoveredIdTimer;
    // With several items waiting, the one due first decides when the next frame is drawn.
    if (!wait || left < *wait) wait = left;
    return false;
}

std::optional<std::chrono::milliseconds> take_tooltip_wait() {
    auto& wait = detail::state().tooltip_wait;
    if (!wait) return std::nullopt;
    // Rounded up plus one, so that the frame falls after the delay and not just before it: 0.0423
    // s gives 43 + 1 = 44 ms.
    const auto ms = std::chrono::milliseconds(static_cast<long long>(std::ceil(*wait * 1000.0f)) + 1);
    wait.reset();
    return ms;
}

}  // namespace qv::ui::theme
