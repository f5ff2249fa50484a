// Rasterizes a busy 1080 × 740 page (every kit widget, a table, long Vietnamese texts) and prints
// the median and the worst frame time of the rasterizer alone, and of whole frames.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ui_fonts.h"
#include "ui/raster/offscreen.h"
#include "ui/raster/raster.h"
#include "ui/theme/fonts.h"
#include "ui/theme/theme.h"
#include "ui/widgets/widgets.h"

namespace fs = std::filesystem;
using namespace qv::ui;
using namespace qv::ui::widgets;
namespace pal = theme::palette;

namespace {

// A font folder with the Windows names, unless QVVI_FONTS_DIR names one already.
fs::path font_folder_for_bench() {
    // An empty variable counts as unset.
    if (const char* d = std::getenv("QVVI_FONTS_DIR"); d && *d) return d;
    fs::path dir = fs::temp_directory_path() / "qv-bench-fonts";
    qv::test::fill_font_folder(dir);
    // The variable is how the folder reaches the font code, as main ignores the return value. The
    // last argument 1 allows overwriting: with 0, a variable that exists but is empty would stay
    // empty.
    setenv("QVVI_FONTS_DIR", dir.c_str(), 1);
    return dir;
}

const char* kLong =
    "Bản Việt hoá thay các bảng chữ của game bằng bản dịch tiếng Việt, đóng gói chúng vào một tệp "
    "Pak v11 và cài đặt vào thư mục game, có sao lưu và biên nhận. Bạn có thể gỡ bỏ bất cứ lúc nào; "
    "các tệp gốc sẽ được khôi phục nguyên vẹn. Phụ đề OCR thì không chạm vào tệp game: nó đọc chữ "
    "tiếng Anh trên màn hình và hiện dòng tiếng Việt tương ứng ở một cửa sổ trong suốt phía trên game.";

// Dear ImGui keeps no page between frames, so this runs in full for each frame and its cost is
// part of the whole-frame time. The content is fixed, which keeps the frames comparable. Begin,
// Columns, the table and the wrap position must each be closed again before the function returns.
void busy_page(void* logo) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    // The same size as the offscreen context and the image in main, so the page fills the whole
    // target. Change the three together.
    ImGui::SetNextWindowSize(ImVec2(1080, 740));
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 p = ImGui::GetCursorScreenPos();
    // Painted before the header widgets, because later shapes in a draw list cover earlier ones.
    // It is drawn at the cursor without moving it, so the buttons land on top of the bar.
    dl->AddRectFilled(p, ImVec2(p.x + 1064, p.y + 46), pal::badge_black.u32());
    nav_button("Trang chủ", true, true);
    ImGui::SameLine();
    header_chip(1, "Thư mục game", ChipKind::Completed);
    // A spacing of 0 sets the arrow flush against the chip; a plain SameLine() would leave the
    // style's usual gap.
    ImGui::SameLine(0, 0);
    paint_arrow(true);
    ImGui::SameLine(0, 0);
    header_chip(2, "Chọn cách chơi", ChipKind::Current);
    ImGui::SameLine(0, 0);
    paint_arrow(false);
    ImGui::SameLine(0, 0);
    header_chip(3, "Sẵn sàng", ChipKind::Upcoming);
    ImGui::SameLine();
    medallion_button("Cài bản Việt hoá", pal::window_grey);
    show_page_header("Quorvale Tools — Việt Hóa", std::string_view("Bộ công cụ Việt hoá · phiên bản 0.1.9"));
    ImGui::Columns(2, nullptr, false);
    show_section_label("TRẠNG THÁI");
    show_status_card(CheckState::Done, "Thư mục game hợp lệ", "Đã tìm thấy Quorvale ở ổ D:\\Games");
    show_status_card(CheckState::Warning, "Gói OCR tiếng Anh chưa cài", "Cần cài để dùng phụ đề — bấm nút bên phải");
    (void)show_status_card_with_action(CheckState::Failed, "Không ghi được tệp", "Quyền truy cập bị từ chối", "Thử lại", true);
    show_accent_card([] {
        // The wrap position is measured from the window's left edge, so the current cursor x is
        // added to get a text width of 480 pixels.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 480);
        ImGui::TextUnformatted(kLong);
        ImGui::PopTextWrapPos();
    });
    primary_button("Cài đặt bản Việt hoá");
    ImGui::SameLine();
    secondary_button("Chọn thư mục…");
    ImGui::SameLine();
    tab_button("Phông chữ", true);
    ImGui::SameLine(0, 0);
    tab_button("Từ điển", false);
    show_status_pill("Đã cài · 12.345 dòng", pal::green, pal::green_tint);
    ImGui::NextColumn();
    // EndTable may be called only when BeginTable returned true, so it stays inside this block.
    if (ImGui::BeginTable("glossary", 4, ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg)) {
        // The four names match the column count given to BeginTable, and TableHeadersRow takes its
        // texts from them, so they must be set up first.
        for (const char* h : {"Khoá", "Tiếng Anh", "Tiếng Việt", "Ghi chú"}) ImGui::TableSetupColumn(h);
        ImGui::TableHeadersRow();
        for (int row = 0; row < 14; ++row) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::Text("NPC_%03d", row);
            ImGui::TableNextColumn();
            ImGui::TextUnformatted("The wanderer returns home");
            ImGui::TableNextColumn();
            ImGui::TextUnformatted("Kẻ lữ hành trở về nhà");
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(row % 2 ? "xưng hô: ta – ngươi" : "đã duyệt");
        }
        ImGui::EndTable();
    }
    show_choice_plate(true, false, [] {
        label(serif_ink_text("Bản Việt hoá gốc", 22));
        label(RichText("Sửa tệp ngôn ngữ của game: ổn định, đẹp nhất.").coloured(pal::body_grey));
    });
    show_bracket_card([logo] {
        ImGui::Image(logo, ImVec2(64, 64));
        ImGui::SameLine();
        label(bold_text("Chữ đậm: Ắ Ằ Ẳ Ẵ Ặ ươ Ơ Ư đ Đ"));
    });
    // Goes back to a single column, so the step track and the drop zone use the full width.
    ImGui::Columns(1);
    show_step_track({{"Đóng gói", "Pak v11 — xong", CheckState::Done},
                     {"Sao chép", "Đang chép tệp…", CheckState::Running},
                     {"Kiểm tra", "Cảnh báo nhỏ", CheckState::Warning},
                     {"Hoàn tất", "Đang chờ", CheckState::Waiting}});
    show_drop_zone_frame(false, [] { label(RichText("Thả thư mục game hoặc tệp phông chữ .ttf vào đây").coloured(pal::slate)); });
    // The cursor now stands below the drop zone, and the ornaments frame the 200 pixels above it.
    // A cursor at (8, 700) gives a rectangle from (8, 500) to (1068, 700), drawn over widgets
    // already there.
    ImVec2 q = ImGui::GetCursorScreenPos();
    paint_corner_ornaments(dl, {q.x, q.y - 200, q.x + 1060, q.y});
    ImGui::End();
}

struct Stats {
    double median, worst;
};

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty. For an
// even count the upper of the two middle values is the median: 300 values give index 150.
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, and max turns that into 1, so the lists passed to
    // stats hold at least one value.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    // Must come before install_fonts, so that the folder variable is set when the fonts are
    // loaded.
    font_folder_for_bench();
    raster::OffscreenContext ctx(1080, 740);
    theme::apply_theme();
    theme::install_fonts(qv::config::FontConfig{});
    void* logo = *load_brand_logo();
    auto ui = [&] { busy_page(logo); };
    // Untimed, so one-time work of the first frame stays out of frame_ms. If refresh_fonts reports
    // a change, a second untimed frame follows. Their times, 0.5 and 0.6, lie before the loop's
    // start at 1.0, so time moves forward throughout.
    ctx.draw_frame(ui, {-1, -1, false, 0.5});
    if (theme::refresh_fonts()) ctx.draw_frame(ui, {-1, -1, false, 0.6});

    using clock = std::chrono::steady_clock;
    std::vector<double> frame_ms, raster_ms;
    double t = 1.0;
    for (int i = 0; i < runs; ++i) {
        auto a = clock::now();
        // The frame time advances by 1/60 s however long the frame really takes, so 300 runs cover
        // 5 simulated seconds on fast and slow machines alike.
        ctx.draw_frame(ui, {540, 300, false, t += 1.0 / 60});
        frame_ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - a).count());
    }
    // The rasterizer alone, over the last frame's draw data.
    const ImDrawData& data = *ImGui::GetDrawData();
    int vertices = data.TotalVtxCount, indices = data.TotalIdxCount;
    raster::Image img;
    // The draw data belongs to ImGui and stays valid until the next frame begins, so no draw_frame
    // may run in or before this loop once `data` is taken.
    for (int i = 0; i < runs; ++i) {
        auto a = clock::now();
        // Each pass starts from a blank image, so it does not blend over the previous one. The
        // clearing counts towards the raster time.
        raster::clear(img, 1080, 740, 0);
        raster::render_draw_data(data, img);
        raster_ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - a).count());
    }
    Stats r = stats(raster_ms), f = stats(frame_ms);
    std::printf("busy page 1080x740: %d vertices, %d indices, %d runs\n", vertices, indices, runs);
    std::printf("raster: median %.3f ms, worst %.3f ms (goal: median <= 8 ms)\n", r.median, r.worst);
    std::printf("whole frame (layout + raster): median %.3f ms, worst %.3f ms\n", f.median, f.worst);
    // Saves the image of the last pass, after the timing is over. The path is the second argument,
    // so a run count must be given before it.
    if (argc > 2) (void)raster::write_png(argv[2], img);
    return 0;
}
