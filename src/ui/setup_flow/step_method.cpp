// Setup step 2: the two method cards, the Vietnamese mod and the subtitle overlay; a click on a
// card makes its mode the active one and saves it.
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include "ui/pages.h"
#include "ui/setup_flow/layout.h"
#include "ui/setup_flow/setup_flow.h"

namespace qv::ui {
namespace {

namespace pal = theme::palette;
using config::ActiveMode;
using setup_flow::detail::measure;
using setup_flow::detail::paint_text;
using theme::FontFamily;
using widgets::Rect;

// Selects both the tag text and the colour of a line, through tone_tag and tone_colour; a new tone
// needs an entry in each.
enum class Tone { advantage, drawback, note };

struct Line {
    Tone tone;
    std::string_view text;
};

// The text of one card, held as views of string literals, which lets the table below be constexpr.
// Each card has room for exactly three lines.
struct MethodCard {
    ActiveMode mode;
    std::string_view kicker;
    std::string_view title;
    Line lines[3];
};

// The order here is the order of the columns. The titles also serve as widget ids, so they must
// differ from each other.
constexpr MethodCard kCards[2] = {
    {ActiveMode::native,
     "Dịch toàn bộ game",
     "Bản mod tiếng Việt",
     {{Tone::advantage, "Trải nghiệm như game có sẵn tiếng Việt: menu, nhiệm vụ, kỹ năng, hội thoại"},
      {Tone::drawback, "An toàn khoảng 98% vì thêm file vào thư mục game (không sửa file gốc, gỡ được)"},
      {Tone::note, "Nên ẩn UID, đừng để người khác thấy và báo cáo tài khoản"}}},
    {ActiveMode::overlay_ocr,
     "Chỉ dịch thoại nhân vật",
     "Phụ đề nổi (OCR)",
     {{Tone::advantage, "An toàn 100%: chỉ đọc màn hình, không thêm hay sửa file game"},
      {Tone::drawback, "Chỉ dịch thoại nhân vật, menu và kỹ năng vẫn tiếng Anh"},
      {Tone::drawback, "Phụ đề hiện trễ khoảng 0,5 giây sau chữ gốc"}}},
};

std::string_view tone_tag(Tone t) {
    switch (t) {
        case Tone::advantage: return "Ưu điểm";
        case Tone::drawback: return "Nhược điểm";
        case Tone::note: return "Lưu ý";
    }
    // Reached only by a value outside the enumerators. With no default case in the switch, a
    // compiler can warn when a new tone is left out.
    return "";
}

theme::Colour tone_colour(Tone t) {
    switch (t) {
        case Tone::advantage: return pal::green;
        case Tone::drawback: return pal::brown;
        case Tone::note: return pal::navy;
    }
    return pal::ink;
}

// The rectangle a plate occupied in the previous frame, in the window's storage.
std::optional<Rect> stored_rect(ImGuiID id) {
    ImGuiStorage* st = ImGui::GetStateStorage();
    // Missing floats read back as 0, so a separate flag tells "never stored" from a real
    // rectangle. The plate's id seeds every hash, which keeps the two cards' entries apart.
    if (!st->GetBool(ImHashStr("known", 0, id))) return std::nullopt;
    return Rect{st->GetFloat(ImHashStr("x0", 0, id)), st->GetFloat(ImHashStr("y0", 0, id)),
                st->GetFloat(ImHashStr("x1", 0, id)), st->GetFloat(ImHashStr("y1", 0, id))};
}

// The key names and the seed must match those in stored_rect, or the rectangle would not be found
// in the next frame.
void store_rect(ImGuiID id, Rect r) {
    ImGuiStorage* st = ImGui::GetStateStorage();
    st->SetBool(ImHashStr("known", 0, id), true);
    st->SetFloat(ImHashStr("x0", 0, id), r.x0);
    st->SetFloat(ImHashStr("y0", 0, id), r.y0);
    st->SetFloat(ImHashStr("x1", 0, id), r.x1);
    st->SetFloat(ImHashStr("y1", 0, id), r.y1);
}

// Draws one card's content and its button face. stored_h is the content height both cards aim for,
// taken from an earlier frame; measured_h gathers the taller height of this frame across both
// calls, so the caller must set it to 0 before the first card.
void show_method_card(const MethodCard& card, bool selected, bool hovered, float width, float stored_h, float& measured_h) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float top = ImGui::GetCursorScreenPos().y;
    // Kicker row with the round indicator.
    const ImVec2 k = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(18, 18));
    const ImVec2 c(k.x + 9, k.y + 9);
    dl->AddCircleFilled(c, 8, pal::card_white.u32(), 32);
    if (selected) {
        dl->AddCircle(c, 8, pal::navy.u32(), 32, 1.5f);
        dl->AddCircleFilled(c, 4.5f, pal::navy.u32(), 32);
    } else {
        dl->AddCircle(c, 8, pal::mid_grey.u32(), 32, 1.5f);
    }
    ImGui::SameLine();
    const ImVec2 ks = measure(FontFamily::proportional, 12.5f, card.kicker);
    // Centres the kicker in the 18 px row of the round indicator; SameLine has already moved the
    // cursor to its right.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, k.y + (18 - ks.y) / 2));
    widgets::label(widgets::RichText(std::string(card.kicker)).sized(12.5f).coloured(pal::umber));
    widgets::label(widgets::serif_ink_text(std::string(card.title), 24));
    widgets::add_space(8);
    for (const Line& line : card.lines) {
        const ImVec2 r = ImGui::GetCursorScreenPos();
        // Drawing on the draw list does not move the cursor, so the Dummy reserves the pixel row
        // that the rule is then painted into. The rows and the button below work the same way.
        ImGui::Dummy(ImVec2(width, 1));
        dl->AddRectFilled(r, ImVec2(r.x + width, r.y + 1), pal::card_rim.u32());
        widgets::add_space(2);
        const ImVec2 row = ImGui::GetCursorScreenPos();
        const ImVec2 tag = measure(FontFamily::bold, 12.5f, tone_tag(line.tone));
        paint_text(dl, FontFamily::bold, 12.5f, ImVec2(row.x, row.y + (18 - tag.y) / 2), tone_colour(line.tone),
                   tone_tag(line.tone));
        // The tag column takes 84 and the gap 8, so a card 400 wide wraps its text at 308. The
        // floor of 20 keeps the wrap width positive in a narrow window.
        const float wrap = std::max(width - 84 - 8, 20.0f);
        const ImVec2 ts = measure(FontFamily::proportional, 13.5f, line.text, wrap);
        paint_text(dl, FontFamily::proportional, 13.5f, ImVec2(row.x + 84 + 8, row.y), pal::ink, line.text, wrap);
        // A row is at least 18 high, the height in which the tag was centred, and grows when the
        // text wraps.
        ImGui::Dummy(ImVec2(width, std::max(18.0f, ts.y)));
        widgets::add_space(2);
    }
    // Both cards grow to the taller one's height, so that their buttons line up.
    const float content_h = ImGui::GetCursorScreenPos().y - top;
    // Measured before the padding is added. Otherwise the padded height would feed back into
    // stored_h and the cards could not shrink again.
    measured_h = std::max(measured_h, content_h);
    // The shorter card is padded up to the stored height: 200 stored and 180 measured adds 20. In
    // the first frame stored_h is 0 and nothing is added.
    if (content_h < stored_h) widgets::add_space(std::round((stored_h - content_h) * 32) / 32);
    widgets::add_space(12);

    const ImVec2 f = ImGui::GetCursorScreenPos();
    // This is only the picture of a button. Clicks are taken by the whole plate, in
    // show_setup_step_method.
    ImGui::Dummy(ImVec2(width, 40));
    const Rect face{f.x, f.y, f.x + width, f.y + 40};
    const theme::Colour fill = selected ? pal::navy : hovered ? pal::light_gold : pal::window_grey;
    const theme::Colour border = selected ? pal::navy : hovered ? pal::gold : pal::navy;
    const theme::Colour text_c = selected ? pal::cream : hovered ? pal::ink : pal::navy;
    dl->AddRectFilled(ImVec2(face.x0, face.y0), ImVec2(face.x1, face.y1), fill.u32());
    setup_flow::detail::outline(dl, face, border, 1.0f);
    const std::string_view text = selected ? "Đang dùng cách này" : "Chọn cách này";
    const ImVec2 ts = measure(FontFamily::bold, 14, text);
    const float cy = face.cy();
    if (selected) {
        // The tick and the label are centred as one group, with 22 px set aside for the tick. A
        // label 130 wide puts x0 at 76 left of the centre and the text at 54 left of it.
        const float x0 = face.cx() - (ts.x + 22) / 2;
        const ImVec2 pts[3] = {ImVec2(x0 + 1, cy), ImVec2(x0 + 5.56f, cy + 4.8f), ImVec2(x0 + 13.6f, cy - 5.4f)};
        dl->AddPolyline(pts, 3, text_c.u32(), 0, 2.2f);
        paint_text(dl, FontFamily::bold, 14, ImVec2(x0 + 22, cy - ts.y / 2), text_c, text);
    } else {
        paint_text(dl, FontFamily::bold, 14, ImVec2(face.cx() - ts.x / 2, cy - ts.y / 2), text_c, text);
    }
}

}  // namespace

// Two things are carried from frame to frame in ImGui's storage: each plate's rectangle, for the
// hover colours, and the taller content height, for equal cards. A click is only remembered inside
// the table and applied after it.
void show_setup_step_method(MainApp& app) {
    widgets::show_page_header("Chọn cách Việt hóa", "Bước 2 / 3");
    widgets::label(widgets::RichText("Bấm vào một trong hai tấm bên dưới để chọn cách Việt hóa.")
                       .sized(14)
                       .coloured(pal::body_grey));
    widgets::add_space(10);
    ActiveMode current;
    {
        std::lock_guard lock(app.config->mutex);
        // Read once, so both cards are judged against the same mode and exactly one of them can
        // appear selected.
        current = app.config->config.active_mode;
    }
    const ImGuiID height_id = ImGui::GetID("mode-plate-content-h");
    const float stored_h = ImGui::GetStateStorage()->GetFloat(height_id, 0.0f);
    float measured_h = 0;
    std::optional<ActiveMode> clicked;
    if (ImGui::BeginTable("method-cards", 2, ImGuiTableFlags_SizingStretchSame)) {
        for (const MethodCard& card : kCards) {
            ImGui::TableNextColumn();
            const bool selected = card.mode == current;
            ImGui::PushID("plate");
            // The title is a string_view, so its end is passed explicitly and no terminator is
            // relied on.
            const ImGuiID id = ImGui::GetID(card.title.data(), card.title.data() + card.title.size());
            ImGui::PopID();
            const auto before = stored_rect(id);
            const ImVec2 mouse = ImGui::GetIO().MousePos;
            // The hover colours are needed while the card is drawn, but its rectangle is known
            // only afterwards, so the previous frame's one is tested. With none stored yet there
            // is no hover. The selected card is excluded because it keeps its own colours.
            const bool hovered = !selected && before && mouse.x >= before->x0 && mouse.x < before->x1 &&
                                 mouse.y >= before->y0 && mouse.y < before->y1;
            const float inner = std::max(ImGui::GetContentRegionAvail().x - 44, 40.0f);
            const widgets::Response plate = widgets::show_choice_plate(
                selected, hovered, [&] { show_method_card(card, selected, hovered, inner, stored_h, measured_h); });
            store_rect(id, plate.rect);
            const ImRect bb(plate.rect.x0, plate.rect.y0, plate.rect.x1, plate.rect.y1);
            bool hov = false, held = false;
            // Lays one clickable area over the finished plate, using the rectangle it has just
            // reported. ItemAdd returns false when the area is clipped away, and the button is
            // then skipped.
            if (ImGui::ItemAdd(bb, id) && ImGui::ButtonBehavior(bb, id, &hov, &held)) clicked = card.mode;
            if (hov) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        }
        ImGui::EndTable();
    }
    // The cards were drawn with the old height, so a new one needs another frame to show. The
    // half-pixel tolerance keeps tiny differences from requesting repaints without end.
    if (std::fabs(measured_h - stored_h) > 0.5f) {
        ImGui::GetStateStorage()->SetFloat(height_id, measured_h);
        app.gui_context.request_repaint();
    }
    widgets::add_space(10);
    widgets::label(widgets::RichText("Hai cách dùng độc lập; đổi lại lúc nào cũng được ở bước này.")
                       .sized(12.5f)
                       .coloured(pal::slate));
    // Clicking the card already in use changes nothing and causes no save.
    if (clicked && *clicked != current) {
        {
            std::lock_guard lock(app.config->mutex);
            app.config->config.active_mode = *clicked;
        }
        persist_config(*app.config, *app.job_state);
    }
}

}  // namespace qv::ui
