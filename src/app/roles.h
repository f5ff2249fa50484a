// The role runners that `run_main` dispatches to. Each returns the process exit code.
#pragma once

#include <string>
#include <vector>

namespace qv::app {

using Args = std::vector<std::string>;

int run_window_program();
int run_overlay_role();
int run_frame_editor_role(const Args& args);
int run_ocr_test_mode(const Args& args);
int run_ocr_replay_mode(const Args& args);
int run_build_mod_mode(const Args& args);
int run_generate_manifest_mode(const Args& args);
int run_render_test_mode(const Args& args);
int run_e2e_mod_consent_mode(const Args& args);

// The failure line of a console mode: "{step}: {error with its chain}" on standard error; 101.
int report_step_failure(const std::string& step, const std::string& error_text);

}  // namespace qv::app
