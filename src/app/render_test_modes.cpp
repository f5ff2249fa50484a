// --render-test and --e2e-mod-consent: the main window drawn off-screen.
#include "app/roles.h"
#include "ui/render_test/render_test.h"

namespace qv::app {

int run_render_test_mode(const Args& args) { return ui::run_render_test(args); }
int run_e2e_mod_consent_mode(const Args& args) { return ui::run_e2e_mod_consent(args); }

}  // namespace qv::app
