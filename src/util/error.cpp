/*
 * Turns errors into text: the context chain is walked from its outermost entry inwards, and errno
 * codes become messages.
 */
#include "util/error.h"

#include <cstring>

namespace qv {

std::string Error::to_string() const {
    std::string out;
    for (auto it = context.rbegin(); it != context.rend(); ++it) {
        out += *it;
        out += ": ";
    }
    out += message;
    return out;
}

Error os_error(int code) {
    return Error(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
}

}  // namespace qv
