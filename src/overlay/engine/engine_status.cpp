/*
 * Writes the debug trace, one timestamped line per call, opening and closing the file each time.
 */
#include "overlay/engine/engine_status.h"

#include <chrono>
#include <fstream>
#include <string>

namespace qv::engine {

void append_scan_log(const std::filesystem::path& debug_dir, std::string_view text) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count, written as 0.
    std::string line = std::to_string(ms < 0 ? 0 : ms);
    line += ' ';
    line += text;
    line += '\n';
    // Binary mode keeps the newline a single byte on Windows.
    std::ofstream out(debug_dir / "scan.log", std::ios::binary | std::ios::app);
    if (!out) return;
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace qv::engine
