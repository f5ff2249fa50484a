// Off-screen target: one GUI context drawn frame by frame into a premultiplied RGBA picture with
// no display at all, and the picture written as PNG. The render-test and end-to-end modes and the
// tests draw through it.
#pragma once

#include <filesystem>
#include <functional>

#include "ui/raster/raster.h"
#include "util/error.h"

struct ImGuiContext;

namespace qv::ui::raster {

// The pointer and time of one off-screen frame.
struct FrameInput {
    float mouse_x = -1e6f;  // far outside: no hover
    float mouse_y = -1e6f;
    bool mouse_down = false;
    double time = 0.0;  // the GUI's input time in seconds at this frame (kept increasing)
};

// An off-screen GUI context of a fixed size. Creating it makes the context current; destroying
// it makes the one current before it current again. Contexts are destroyed in reverse order.
class OffscreenContext {
public:
    OffscreenContext(int width, int height);
    ~OffscreenContext();
    OffscreenContext(const OffscreenContext&) = delete;
    OffscreenContext& operator=(const OffscreenContext&) = delete;

    ImGuiContext* context() const { return ctx_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Runs one frame: feeds the input, calls `ui` between the frame's start and end, renders its
    // draw data over a cleared picture (the premultiplied clear colour) and returns the picture.
    // Builds the default font atlas when nothing installed fonts before.
    const Image& draw_frame(const std::function<void()>& ui, const FrameInput& input = {}, std::uint32_t clear_rgba = 0);

    const Image& last_image() const { return image_; }

private:
    ImGuiContext* ctx_ = nullptr;
    ImGuiContext* previous_ = nullptr;  // current when this one was made
    int width_ = 0;
    int height_ = 0;
    Image image_;
};

// Writes a premultiplied picture as an 8-bit RGBA PNG (straight alpha, as PNG stores it).
Status write_png(const std::filesystem::path& path, const Image& image);

// Draws one frame of `ui` at width × height in a fresh context and writes it to `path`. `setup`
// runs once on the new context before the frame (theme, fonts).
Status render_png(const std::filesystem::path& path, int width, int height, const std::function<void()>& setup,
                  const std::function<void()>& ui);

}  // namespace qv::ui::raster
