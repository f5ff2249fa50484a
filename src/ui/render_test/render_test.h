// Off-screen runs of the main window: the render-test mode (one scene into a PNG) and the pieces
// the end-to-end consent test shares with it (the harness, frames with synthetic clicks, state
// hooks).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/app_window/app_state.h"
#include "ui/overlay_window/overlay_frame.h"
#include "ui/raster/offscreen.h"

namespace qv::ui {

// One synthetic pointer event.
struct InputEvent {
    enum class Kind { move, press, release } kind = Kind::move;
    float x = 0, y = 0;
};
using FrameEvents = std::vector<InputEvent>;

// The off-screen runs' clock: the instant it was made, moved only by hand. Pages and jobs of an
// application built on a harness read it, so a scene shows the moment it was set up for.
class ManualClock final : public FrameClock {
public:
    Instant now() const override;
    void set_seconds(double seconds);  // now() = the start instant + `seconds`

private:
    const Instant start_ = Clock::now();
    std::atomic<std::int64_t> offset_ns_{0};
};

// The off-screen window: fake clock, screen size, context, picture and output folder.
struct OffscreenHarness {
    double clock = 0.0;  // the toolkit's time in seconds
    // The application's clock: its start instant + `clock`.
    std::shared_ptr<ManualClock> app_clock = std::make_shared<ManualClock>();
    float screen_w = 1080, screen_h = 740;
    std::unique_ptr<raster::OffscreenContext> context;
    std::filesystem::path out_dir;
    raster::FrameInput pointer;  // the pointer state carried between frames
};

// A harness of width × height whose context is set up like the main window's (theme, spacing,
// fonts of `font`). The context is current afterwards.
OffscreenHarness make_offscreen_harness(int width, int height, const config::FontConfig& font, std::filesystem::path out_dir);

// The GUI context handle of a harness (its requests go nowhere; its clock is the harness's).
GuiContext harness_gui_context(const OffscreenHarness& harness);

// Advances the clocks (the toolkit's and the application's) by 0.25 s, runs one frame of the main
// window with `events`, renders it, and saves it as `file` in the output folder when a name is
// given (a failed save is ignored).
void render_test_frame(OffscreenHarness& harness, MainApp& app, const FrameEvents& events,
                       const std::optional<std::string>& file);

// Four frames of events that click at (x, y): move, press, release, nothing.
std::vector<FrameEvents> queue_click(float x, float y);

enum class TestOutcome { running, succeeded, failed };
// Replaces the install progress record: state and message, phase, started `phase_age` seconds ago,
// finished `finish_age` seconds ago (none while running), by the application's clock.
void backdate_test_clock(MainApp& app, unsigned phase, float phase_age, TestOutcome outcome, const std::string& message,
                         float finish_age);
// Raises the consent request and sets the tick.
void open_consent_for_test(MainApp& app, bool ticked);
// Puts the fixed sample update check in place of the stored outcome.
void set_sample_update_check(MainApp& app);

// The overlay scene's sample frame: a speaker's line with its source, two history entries.
overlay_window::OverlayFrame sample_overlay_frame(const config::FontConfig& font);

// The scene names the render test accepts.
const std::vector<std::string>& render_test_scene_names();

// --render-test <out.png> <scene> [height]: 0 on success, 2 on a usage error or an unknown scene,
// 101 when the picture cannot be saved.
int run_render_test(const std::vector<std::string>& args);

// --e2e-mod-consent <out_dir>: 0 when all ten checks pass, 1 when any fails, 2 on a refusal.
int run_e2e_mod_consent(const std::vector<std::string>& args);

}  // namespace qv::ui
