// Renders the rasterizer's test frame to the PNG file named by the first argument. Built for
// Linux and for Windows; the two files must be byte for byte the same.
#include <imgui.h>

#include <cstdio>
#include <filesystem>

#include "ui/raster/offscreen.h"
#include "util/file.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qv_raster_frame <out.png>\n");
        return 2;
    }
    auto frame = [] {
        ImGui::SetNextWindowPos(ImVec2(8, 8));
        ImGui::SetNextWindowSize(ImVec2(300, 200));
        ImGui::Begin("Test frame");
        ImGui::Text("Hello, rasterizer");
        ImGui::Button("Button");
        static bool checked = true;
        ImGui::Checkbox("Checkbox", &checked);
        static float value = 0.37f;
        ImGui::SliderFloat("Slider", &value, 0.0f, 1.0f);
        ImGui::ProgressBar(0.62f);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddCircleFilled(ImVec2(250, 150), 24, IM_COL32(200, 40, 40, 200));
        dl->AddCircle(ImVec2(250, 150), 30, IM_COL32(40, 200, 40, 255), 0, 2.5f);
        dl->AddBezierCubic(ImVec2(30, 190), ImVec2(90, 120), ImVec2(150, 250), ImVec2(210, 170),
                           IM_COL32(60, 90, 230, 255), 3.0f);
        dl->AddRectFilledMultiColor(ImVec2(20, 150), ImVec2(80, 180), IM_COL32(255, 0, 0, 255),
                                    IM_COL32(0, 255, 0, 255), IM_COL32(0, 0, 255, 128), IM_COL32(255, 255, 0, 64));
        ImGui::End();
    };
    qv::ui::raster::OffscreenContext ctx(320, 220);
    ctx.draw_frame(frame, {}, 0xff201810u);
    // A second frame, so the layout that needs a frame to settle has settled.
    const auto& image = ctx.draw_frame(frame, {60.0f, 60.0f, false, 1.0 / 30.0}, 0xff201810u);
    auto st = qv::ui::raster::write_png(qv::path_from_utf8(argv[1]), image);
    if (!st.ok()) {
        std::fprintf(stderr, "%s\n", st.error().to_string().c_str());
        return 1;
    }
    return 0;
}
