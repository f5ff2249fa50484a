// --overlay: the subtitle overlay child of the overlay engine.
#include "app/roles.h"
#include "ui/overlay_window/overlay_window.h"

namespace qv::app {

int run_overlay_role() { return overlay_window::run_overlay_window(); }

}  // namespace qv::app
