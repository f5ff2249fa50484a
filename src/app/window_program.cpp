#include "app/roles.h"
#include "config/settings_file.h"
#include "native/installer/journal.h"
#include "platform/instance_guard.h"
#include "ui/app_window/main_window.h"
#include "util/file.h"

namespace qv::app {

int run_window_program() {
    // One window program per user session: a second start, or a guard that cannot be taken,
    // ends at once and silently.
    auto guard = platform::acquire_instance_guard();
    if (!guard) return 0;
    // An install or uninstall that a crash or a kill cut short is finished before any page looks
    // at the game folder: the game is then either as it was or fully installed.
    (void)installer::finish_interrupted_work(path_from_utf8(config::load_config().game_dir));
    ui::run_main_window();
    return 0;
}

}  // namespace qv::app
