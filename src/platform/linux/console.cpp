/*
 * Supplies an empty body so that shared code can call it unconditionally.
 */
#include "platform/console.h"

namespace qv::platform {

void attach_parent_console() {}

}  // namespace qv::platform
