#include "app/roles.h"
#include "platform/instance_guard.h"

namespace qv::app {

int run_window_program() {
    // One window program per user session: a second start, or a guard that cannot be taken,
    // ends at once and silently.
    auto guard = platform::acquire_instance_guard();
    if (!guard) return 0;
    // The main window lands with the application shell; until then say so instead of exiting as
    // if it had run.
    return report_not_built("(cửa sổ chính)");
}

}  // namespace qv::app
