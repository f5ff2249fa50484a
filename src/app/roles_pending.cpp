// Roles whose subsystems have not landed yet. Each one moves to its own file when it is built.
#include "app/roles.h"

namespace qv::app {

int run_overlay_role() { return report_not_built("--overlay"); }
int run_frame_editor_role(const Args&) { return report_not_built("--frame-editor"); }

}  // namespace qv::app
