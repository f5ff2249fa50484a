/*
 * Draws GUI frames into memory and saves them as PNG. The constructor makes a private context
 * current, draw_frame turns one pass of the caller's `ui` into pixels through the CPU rasterizer,
 * and write_png converts those pixels to straight alpha and encodes them. Frames share the
 * context, its font atlas and `image_`, so a returned picture holds only until the next
 * draw_frame.
 */
#include "ui/raster/offscreen.h"

#include <imgui.h>
#include <stb_image_write.h>

#include <algorithm>
#include <string>

#include "util/file.h"

namespace qv::ui::raster {

OffscreenContext::OffscreenContext(int width, int height) : width_(std::max(width, 1)), height_(std::max(height, 1)) {
    // Read before CreateContext, which may change the current context.
    previous_ = ImGui::GetCurrentContext();
    ctx_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(static_cast<float>(width_), static_cast<float>(height_));
    // Allows draw commands with a vertex offset, which render_draw_data applies.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.BackendRendererName = "qv_cpu_raster";
}

OffscreenContext::~OffscreenContext() {
    ImGuiContext* current = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx_);
    // The context owns this atlas, so its texture entry must go before DestroyContext frees it.
    release_font_atlas(*ImGui::GetIO().Fonts);
    ImGui::DestroyContext(ctx_);
    // Back to the context that was current before, when this one was current at its end.
    ImGui::SetCurrentContext(current == ctx_ ? previous_ : current);
}

const Image& OffscreenContext::draw_frame(const std::function<void()>& ui, const FrameInput& input, std::uint32_t clear_rgba) {
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    // Fonts that were added or built but never uploaded also land here, not just an empty atlas.
    if (!io.Fonts->IsBuilt() || io.Fonts->TexID == nullptr) {
        if (io.Fonts->Fonts.empty()) {
            io.Fonts->Flags |= ImFontAtlasFlags_NoBakedLines;
            io.Fonts->AddFontDefault();
        }
        upload_font_atlas(*io.Fonts);
    }
    // The toolkit's clock follows the input time; it must move forward a little on every frame.
    const double dt = input.time - ImGui::GetTime();
    // With the default time 0, a second frame gives a negative dt and advances 0.0001 s instead.
    io.DeltaTime = static_cast<float>(dt > 1e-4 ? dt : 1e-4);
    io.MousePos = ImVec2(input.mouse_x, input.mouse_y);
    io.MouseDown[0] = input.mouse_down;
    ImGui::NewFrame();
    if (ui) ui();
    ImGui::Render();
    clear(image_, width_, height_, clear_rgba);
    render_draw_data(*ImGui::GetDrawData(), image_);
    return image_;
}

Status write_png(const std::filesystem::path& path, const Image& image) {
    if (image.width <= 0 || image.height <= 0) return Error("empty picture").with_context("write png " + path_text(path));
    std::vector<std::uint8_t> straight(image.rgba.size());
    // Undoes the premultiplication with rounding: colour 64 at alpha 128 gives (16320 + 64) / 128
    // = 128. Alpha 0 has no colour to recover and would divide by zero.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        std::uint32_t a = image.rgba[i + 3];
        straight[i + 3] = static_cast<std::uint8_t>(a);
        for (int k = 0; k < 3; ++k) {
            std::uint32_t c = image.rgba[i + k];
            straight[i + k] = static_cast<std::uint8_t>(a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
        }
    }
    std::string bytes;
    auto sink = [](void* user, void* data, int size) {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    };
    if (!stbi_write_png_to_func(sink, &bytes, image.width, image.height, 4, straight.data(), image.width * 4))
        return Error("PNG encoding failed").with_context("write png " + path_text(path));
    return write_file_atomic(path, bytes).context("write png " + path_text(path));
}

Status render_png(const std::filesystem::path& path, int width, int height, const std::function<void()>& setup,
                  const std::function<void()>& ui) {
    // Must exist before `setup`, which acts on the current context.
    OffscreenContext ctx(width, height);
    if (setup) setup();
    return write_png(path, ctx.draw_frame(ui));
}

}  // namespace qv::ui::raster
