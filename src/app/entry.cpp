/*
 * Maps the first argument to a role, hands the remaining arguments to that role's runner and ends
 * with an exit code. The window, overlay and frame editor roles leave run_main before a console is
 * attached; the other roles attach one first, so that their output has somewhere to go. A new role
 * needs its option text in role_for and a case in one of the two switches.
 */
#include "app/entry.h"

#include <cstdio>
#include <iostream>

#include "app/roles.h"
#include "platform/console.h"

namespace qv::app {

Role role_for(const std::vector<std::string>& args) {
    if (args.empty()) return Role::window_program;
    const std::string& a = args[0];
    if (a == "--overlay") return Role::overlay;
    if (a == "--frame-editor") return Role::frame_editor;
    if (a == "--ocr-test") return Role::ocr_test;
    if (a == "--ocr-replay") return Role::ocr_replay;
    if (a == "--build-mod") return Role::build_mod;
    if (a == "--generate-manifest") return Role::generate_manifest;
    if (a == "--render-test") return Role::render_test;
    if (a == "--e2e-mod-consent") return Role::e2e_mod_consent;
    return Role::window_program;
}

namespace {
int usage(const char* line) {
    std::cerr << line << "\n";
    std::cerr.flush();
    return 2;
}
}  // namespace

int run_main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    Role role = role_for(args);
    // args.begin() + 1 is only valid on a non-empty list, hence the test. For "--ocr-replay
    // scan.log 0.7", rest holds scan.log and 0.7.
    Args rest = args.empty() ? Args{} : Args(args.begin() + 1, args.end());

    switch (role) {
        case Role::window_program: return run_window_program();
        case Role::overlay: run_overlay_role(); return 0;
        case Role::frame_editor: run_frame_editor_role(rest); return 0;
        default: break;
    }

    platform::attach_parent_console();
    switch (role) {
        case Role::ocr_test:
            // run_ocr_test_mode reads args[0] without a check of its own, so this test has to stay
            // ahead of the call.
            if (rest.empty()) return usage("Usage: --ocr-test <image.png>");
            return run_ocr_test_mode(rest);
        case Role::ocr_replay:
            if (rest.empty()) return usage("Usage: --ocr-replay <scan.log> [threshold]");
            return run_ocr_replay_mode(rest);
        case Role::build_mod: return run_build_mod_mode(rest);
        case Role::generate_manifest:
            if (rest.size() < 2) return usage("Usage: --generate-manifest <out.json> <base_url>");
            return run_generate_manifest_mode(rest);
        case Role::render_test: return run_render_test_mode(rest);
        case Role::e2e_mod_consent: return run_e2e_mod_consent_mode(rest);
        default: return 0;
    }
}

// Returns the code as well as printing, so a mode can report and leave in one return statement.
int report_step_failure(const std::string& step, const std::string& error_text) {
    std::cerr << step << ": " << error_text << "\n";
    std::cerr.flush();
    return 101;
}

}  // namespace qv::app
