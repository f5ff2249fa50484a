#include "ui/raster/offscreen.h"
#include "ui/raster/raster.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <vector>

#include "support/test_support.h"

namespace qv::ui::raster {
namespace {

// A hand-made draw list: the rasterizer reads only the public draw-data records.
struct Mesh {
    ImDrawList list{nullptr};
    ImDrawData data;
    ImDrawList* lists[1];

    Mesh() {
        list.CmdBuffer.resize(0);
        data.Valid = true;
        data.DisplayPos = ImVec2(0, 0);
        data.FramebufferScale = ImVec2(1, 1);
    }
    void vertex(float x, float y, ImU32 col, float u = 0, float v = 0) {
        ImDrawVert vert;
        vert.pos = ImVec2(x, y);
        vert.uv = ImVec2(u, v);
        vert.col = col;
        list.VtxBuffer.push_back(vert);
    }
    void command(std::vector<ImDrawIdx> idx, ImVec4 clip, const Texture* tex = nullptr, unsigned vtx_offset = 0) {
        ImDrawCmd cmd;
        cmd.ClipRect = clip;
        cmd.TextureId = const_cast<Texture*>(tex);
        cmd.IdxOffset = static_cast<unsigned>(list.IdxBuffer.Size);
        cmd.VtxOffset = vtx_offset;
        cmd.ElemCount = static_cast<unsigned>(idx.size());
        for (ImDrawIdx i : idx) list.IdxBuffer.push_back(i);
        list.CmdBuffer.push_back(cmd);
    }
    const ImDrawData& finish() {
        lists[0] = &list;
        data.CmdLists = lists;
        data.CmdListsCount = 1;
        return data;
    }
};

constexpr ImU32 kRedHalf = IM_COL32(255, 0, 0, 128);

TEST(UiRaster, TwoTrianglesSharingAnEdgeCoverEachPixelOnce) {
    // Odd, non-axis-aligned quads split along a diagonal, drawn with half-transparent red: a
    // pixel covered twice would show alpha above 128, a gap alpha 0 inside the quad.
    struct Case { float pts[8]; };
    const Case cases[] = {
        {{1.3f, 2.7f, 17.6f, 1.1f, 19.2f, 15.5f, 0.4f, 18.0f}},
        {{2.5f, 2.5f, 12.5f, 2.5f, 12.5f, 12.5f, 2.5f, 12.5f}},  // edges through pixel centres
        {{10.0f, 0.0f, 20.0f, 10.0f, 10.0f, 20.0f, 0.0f, 10.0f}}, // a diamond
    };
    for (const Case& c : cases) {
        Mesh m;
        for (int i = 0; i < 4; ++i) m.vertex(c.pts[2 * i], c.pts[2 * i + 1], kRedHalf);
        // Two separate triangles (not the quad pattern) so the general path is what is tested.
        m.command({0, 1, 2, 2, 3, 0}, ImVec4(0, 0, 32, 32));
        Image img;
        clear(img, 32, 32);
        render_draw_data(m.finish(), img);
        int covered = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                std::uint8_t a = img.pixel(x, y)[3];
                ASSERT_TRUE(a == 0 || a == 128) << x << "," << y << " alpha " << int(a);
                covered += a == 128;
            }
        EXPECT_GT(covered, 50);
    }
    // Pixel centres exactly on the edges of the 2.5..12.5 square: left and top in, right and
    // bottom out, so exactly 10 × 10 pixels.
    Mesh m;
    m.vertex(2.5f, 2.5f, kRedHalf); m.vertex(12.5f, 2.5f, kRedHalf);
    m.vertex(12.5f, 12.5f, kRedHalf); m.vertex(2.5f, 12.5f, kRedHalf);
    m.command({0, 1, 2, 0, 2, 3}, ImVec4(0, 0, 32, 32));  // the fast quad path
    Image img;
    clear(img, 32, 32);
    render_draw_data(m.finish(), img);
    int covered = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) covered += img.pixel(x, y)[3] != 0;
    EXPECT_EQ(covered, 100);
    EXPECT_NE(img.pixel(2, 2)[3], 0);
    EXPECT_EQ(img.pixel(12, 12)[3], 0);
}

TEST(UiRaster, ExactPremultipliedBlendingAndClipRects) {
    Mesh m;
    // Opaque white background quad, then 50% navy over it, clipped to x 4..8, y 0..3.
    m.vertex(0, 0, IM_COL32(255, 255, 255, 255)); m.vertex(10, 0, IM_COL32(255, 255, 255, 255));
    m.vertex(10, 10, IM_COL32(255, 255, 255, 255)); m.vertex(0, 10, IM_COL32(255, 255, 255, 255));
    m.vertex(0, 0, IM_COL32(17, 34, 131, 128)); m.vertex(10, 0, IM_COL32(17, 34, 131, 128));
    m.vertex(10, 10, IM_COL32(17, 34, 131, 128)); m.vertex(0, 10, IM_COL32(17, 34, 131, 128));
    m.command({0, 1, 2, 0, 2, 3}, ImVec4(0, 0, 10, 10));
    m.command({4, 5, 6, 4, 6, 7}, ImVec4(4, 0, 8, 3));
    Image img;
    clear(img, 10, 10);
    render_draw_data(m.finish(), img);
    const std::uint8_t* in = img.pixel(5, 1);
    // 17*128/255 = 8.53 -> 9, plus 255*127/255 = 127: 136.
    EXPECT_EQ(in[0], 9 + 127);
    EXPECT_EQ(in[1], 17 + 127);
    EXPECT_EQ(in[2], 66 + 127);
    EXPECT_EQ(in[3], 255);
    for (auto [x, y] : {std::pair{3, 1}, {8, 1}, {5, 3}}) {
        const std::uint8_t* out = img.pixel(x, y);
        EXPECT_EQ(out[0], 255) << x << "," << y;
    }
}

TEST(UiRaster, TrianglesHonourClipRectsDisplayPosAndScale) {
    // One big triangle over the whole target, clipped to 3..7 × 2..5, seen from display position
    // (10, 20) at scale 2: the clip rectangle is in display coordinates too.
    Mesh m;
    const ImU32 green = IM_COL32(0, 200, 0, 255);
    m.vertex(10, 20, green);
    m.vertex(40, 20, green);
    m.vertex(10, 40, green);
    m.command({0, 1, 2}, ImVec4(11.5f, 21, 13.5f, 22.5f));
    m.data.DisplayPos = ImVec2(10, 20);
    m.data.FramebufferScale = ImVec2(2, 2);
    Image img;
    clear(img, 16, 16);
    render_draw_data(m.finish(), img);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inside = x >= 3 && x < 7 && y >= 2 && y < 5;
            EXPECT_EQ(img.pixel(x, y)[1], inside ? 200 : 0) << x << "," << y;
        }
}

TEST(UiRaster, TextureSamplingNearestOneToOneAndBilinearScaled) {
    // A 2x2 texture: red, green / blue, white, straight alpha 255.
    const std::uint8_t px[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    Texture tex = make_texture(2, 2, px);
    EXPECT_FALSE(tex.white_rgb);
    {
        Mesh m;  // 1:1 at integer position: exact texels
        m.vertex(3, 3, 0xFFFFFFFF, 0, 0); m.vertex(5, 3, 0xFFFFFFFF, 1, 0);
        m.vertex(5, 5, 0xFFFFFFFF, 1, 1); m.vertex(3, 5, 0xFFFFFFFF, 0, 1);
        m.command({0, 1, 2, 0, 2, 3}, ImVec4(0, 0, 8, 8), &tex);
        Image img;
        clear(img, 8, 8);
        render_draw_data(m.finish(), img);
        EXPECT_EQ(img.pixel(3, 3)[0], 255); EXPECT_EQ(img.pixel(3, 3)[1], 0);
        EXPECT_EQ(img.pixel(4, 3)[1], 255); EXPECT_EQ(img.pixel(3, 4)[2], 255);
        EXPECT_EQ(img.pixel(4, 4)[0], 255); EXPECT_EQ(img.pixel(4, 4)[1], 255);
        EXPECT_EQ(img.pixel(2, 3)[3], 0);
    }
    {
        Mesh m;  // scaled 4x with a tint: bilinear between red and green along the top row
        ImU32 tint = IM_COL32(255, 255, 255, 255);
        m.vertex(0, 0, tint, 0, 0); m.vertex(8, 0, tint, 1, 0);
        m.vertex(8, 8, tint, 1, 1); m.vertex(0, 8, tint, 0, 1);
        m.command({0, 1, 2, 0, 2, 3}, ImVec4(0, 0, 8, 8), &tex);
        Image img;
        clear(img, 8, 8);
        render_draw_data(m.finish(), img);
        EXPECT_EQ(img.pixel(0, 0)[0], 255);  // clamped to the edge texel
        EXPECT_EQ(img.pixel(7, 0)[1], 255);
        const std::uint8_t* mid = img.pixel(3, 0);  // u = 3.5/8 -> texel 0.375: 62.5% red
        EXPECT_NEAR(mid[0], 159, 1);
        EXPECT_NEAR(mid[1], 96, 1);
    }
    {
        Mesh m;  // a vertex colour modulates the texture; vertex offset honoured
        m.vertex(99, 99, 0);  // skipped by the offset
        ImU32 half = IM_COL32(255, 255, 255, 128);
        m.vertex(0, 0, half, 0.75f, 0.75f); m.vertex(4, 0, half, 0.75f, 0.75f);
        m.vertex(4, 4, half, 0.75f, 0.75f); m.vertex(0, 4, half, 0.75f, 0.75f);
        m.command({0, 1, 2, 0, 2, 3}, ImVec4(0, 0, 8, 8), &tex, 1);
        Image img;
        clear(img, 8, 8);
        render_draw_data(m.finish(), img);
        EXPECT_EQ(img.pixel(1, 1)[3], 128);
        EXPECT_EQ(img.pixel(1, 1)[0], 128);  // white texel at 50%: premultiplied 128
    }
}

TEST(UiRaster, OffscreenFrameIsDeterministicAndWritesPng) {
    auto frame = [] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 120));
        ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::Text("Hello");
        ImGui::Button("Button");
        ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(150, 60), 20, IM_COL32(200, 40, 40, 200));
        ImGui::End();
    };
    std::vector<std::uint8_t> first, second;
    {
        OffscreenContext ctx(200, 120);
        first = ctx.draw_frame(frame).rgba;
        second = ctx.draw_frame(frame).rgba;
    }
    EXPECT_EQ(first, second);
    OffscreenContext ctx(200, 120);
    EXPECT_EQ(ctx.draw_frame(frame).rgba, first);
    test::TempDir dir;
    ASSERT_TRUE(write_png(dir / "f.png", ctx.last_image()).ok());
    std::string bytes = test::read_text(dir / "f.png");
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
}

}  // namespace
}  // namespace qv::ui::raster
