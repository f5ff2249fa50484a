#include "app/roles.h"
#include "platform/instance_guard.h"
#include "ui/app_window/main_window.h"

namespace qv::app {

int run_window_program() {
    // One window program per user session: a second start, or a guard that cannot be taken,
    // ends at once and silently.
    auto guard = platform::acquire_instance_guard();
    if (!guard) return 0;
    ui::run_main_window();
    return 0;
}

}  // namespace qv::app
