/*
 * Both pickers fail at once, each under its own context, so a caller sees an error and not a
 * cancel.
 */
#include "platform/file_dialogs.h"

namespace qv::platform::dialogs {

Result<std::optional<std::filesystem::path>> choose_folder() {
    return Error("not available on this system").with_context("Chọn thư mục");
}

Result<std::optional<std::filesystem::path>> choose_file(std::string_view, const std::vector<std::string>&) {
    return Error("not available on this system").with_context("Chọn tệp");
}

}  // namespace qv::platform::dialogs
