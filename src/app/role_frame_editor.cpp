// --frame-editor: one on-screen frame of the calibration.
#include "app/roles.h"
#include "ui/frame_editor/frame_editor_window.h"

namespace qv::app {

int run_frame_editor_role(const Args& args) { return frame_editor::run_frame_editor(args); }

}  // namespace qv::app
