// CPU rasterizer of the GUI toolkit's draw lists: textured, vertex-coloured triangles with clip
// rectangles, drawn into a premultiplied RGBA buffer with exact integer blending. It reads only
// the public draw-data records (ImDrawData, ImDrawList, ImDrawCmd, ImDrawVert), so the same code
// serves every window shell and the off-screen target, and a frame is byte-identical everywhere.
#pragma once

#include <cstdint>
#include <vector>

struct ImDrawData;
struct ImFontAtlas;

namespace qv::ui::raster {

// A premultiplied RGBA8 picture, rows top-down without padding.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    const std::uint8_t* pixel(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

// A texture as the draw lists name it (ImTextureID points at one): straight-alpha RGBA8.
// Sampling is clamp-to-edge; nearest where a quad maps texels 1:1, bilinear otherwise.
struct Texture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    bool white_rgb = false;  // every texel's colour is white (glyph atlases): alpha alone matters
};

// A texture from straight RGBA8 pixels.
Texture make_texture(int width, int height, const std::uint8_t* rgba);

// Sizes `image` to width × height and fills it with one premultiplied colour.
void clear(Image& image, int width, int height, std::uint32_t premultiplied_rgba = 0);

// Draws every command list of `data` over `image` (source-over, premultiplied). Vertex positions
// are taken relative to DisplayPos and scaled by FramebufferScale. A null texture id samples as
// opaque white. User callbacks are called; the reset-render-state marker is skipped.
void render_draw_data(const ImDrawData& data, Image& image);

// Builds the atlas when needed, copies its pixels into a texture kept for that atlas and sets the
// atlas's texture id to it. Called after every (re)build of an atlas.
void upload_font_atlas(ImFontAtlas& atlas);
// Drops the texture kept for `atlas` (when its context is destroyed).
void release_font_atlas(const ImFontAtlas& atlas);

}  // namespace qv::ui::raster
