// The process's command-line arguments as UTF-8 text.
#pragma once

#include <string>
#include <vector>

namespace qv::platform {

// The arguments main() received, program name first, as UTF-8. On Windows, where main's argv
// comes in the ANSI code page, they are read again from the wide command line, so Vietnamese
// paths and names arrive whole; on Linux argv is taken as it is.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace qv::platform
