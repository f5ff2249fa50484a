// Console attachment of the console modes.
#pragma once

namespace qv::platform {

// Attaches standard output and error to the console of the starting process when the
// executable has none of its own (Windows GUI subsystem). Result ignored; a no-op on Linux,
// where the standard handles are inherited already.
void attach_parent_console();

}  // namespace qv::platform
