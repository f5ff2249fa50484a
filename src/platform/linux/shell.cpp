#include "platform/shell.h"

namespace qv::platform {

// There is no toolkit-independent picker on Linux and the programs are Windows ones; every
// helper reports that plainly instead of guessing at a desktop environment.

Result<std::optional<std::filesystem::path>> pick_folder() { return Error(kShellNotAvailable); }

Result<std::optional<std::filesystem::path>> pick_file(std::string_view, const std::vector<std::string>&) {
    return Error(kShellNotAvailable);
}

Status start_system_program(std::string_view program, const std::vector<std::string>&) {
    return Error(kShellNotAvailable).with_context("start " + std::string(program));
}

}  // namespace qv::platform
