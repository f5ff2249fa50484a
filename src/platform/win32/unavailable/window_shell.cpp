// Stand-in for the Windows window shell until it is written: every window fails to open with a
// plain error, and no display is reported, so callers and tests take their no-window road.
#include "platform/window_shell.h"

namespace qv::platform {

Status run_window(const WindowOptions&, const WindowCallbacks&) {
    return Error("the window shell is not available on Windows yet").with_context("open window system");
}

void release_pointer_grab() {}

bool display_available() { return false; }

}  // namespace qv::platform
