// Process entry: picks the role from the first command-line argument and runs it.
#pragma once

#include <string>
#include <vector>

namespace qv::app {

enum class Role {
    window_program,
    overlay,
    frame_editor,
    ocr_test,
    ocr_replay,
    build_mod,
    generate_manifest,
    render_test,
    e2e_mod_consent,
};

// Exact, case-sensitive comparison of the first argument with the option texts; anything else
// (no argument, "--help", a file path, "--OVERLAY") is the window program.
Role role_for(const std::vector<std::string>& args);

// Runs the role chosen by argv[1] and returns the process exit code: 0 normally, 1 when the
// consent-and-install test fails, 2 on a usage error, 101 when a console mode fails.
int run_main(int argc, char** argv);

}  // namespace qv::app
