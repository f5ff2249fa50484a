// The engine's sources on this machine. Screen capture, OCR and the hot keys join here as the
// platform layer provides them; until then a pass finds no picture and no OCR engine.
#include "overlay/engine/engine_sources.h"
#include "platform/paths.h"

namespace qv::engine {

namespace {

class NoCapture final : public Capturer {
public:
    explicit NoCapture(config::CaptureBackend backend) : backend_(backend) {}
    config::CaptureBackend backend() const override { return backend_; }
    std::string backend_name() const override { return "GDI BitBlt"; }
    CaptureOutcome capture_region(const ScreenRect&) override { return {CaptureState::failed, {}}; }

private:
    config::CaptureBackend backend_;
};

class PlatformSources final : public EngineSources {
public:
    std::unique_ptr<Capturer> make_capturer(config::CaptureBackend backend) override {
        return std::make_unique<NoCapture>(backend);
    }
    std::optional<RgbaImage> grab_gdi_frame(const ScreenRect&) override { return std::nullopt; }
    CaptureTarget find_capture_target() override { return {"Màn hình chính", {0, 0, 1920, 1080}}; }
    ScreenSize screen_size() override { return {1920, 1080}; }
    Result<std::unique_ptr<OcrEngine>> create_ocr_engine(const std::string& lang) override {
        return Error("no OCR engine for " + lang + " on this system");
    }
    bool key_down(HotKey) override { return false; }
    std::optional<ChildCommand> overlay_child_command() override {
        auto exe = platform::executable_path();
        if (!exe.ok()) return std::nullopt;
        return ChildCommand{*exe, {"--overlay"}};
    }
};

}  // namespace

std::unique_ptr<EngineSources> make_platform_engine_sources() { return std::make_unique<PlatformSources>(); }

}  // namespace qv::engine
