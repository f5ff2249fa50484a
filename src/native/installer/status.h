// Read-only views of an installed mod and the game start: verification against the receipt, the
// status snapshot for the pages, and the game launch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "native/installer/install_receipt.h"
#include <nlohmann/json.hpp>
#include "util/error.h"

namespace qv::installer {

struct InstallStatus {
    bool game_dir_ok = false;                   // validate_game_dir succeeded
    bool installed = false;                     // a receipt was read
    std::optional<InstallReceipt> receipt;
    std::optional<std::int64_t> game_lang_value;  // from the game's settings cache
    std::optional<std::string> game_lang;       // "zh", "zhtw", "en", "ja", "ko" for 1..5
    bool game_exe_found = false;                // gray_finch.exe or the client is a file
};

// The `rel_path` of every record, in receipt order, once each file is in place with its recorded
// SHA-256; else the first missing file or differing digest.
Result<std::vector<std::string>> verify_installed_mod(const std::filesystem::path& game_dir);

// Never fails: whatever cannot be read leaves its field false or absent. The game's settings
// cache is %LOCALAPPDATA%/Quorvale/Saved/LocalCache/Common.json.
InstallStatus read_install_status(const std::filesystem::path& game_dir);

// The game's text-language number in a parsed settings cache: the first one found in document
// order along GameSetting / versions / params[LocalCommonSetting] / paramValue / setting_list /
// "140000" / value.
std::optional<std::int64_t> find_game_lang_value(const nlohmann::json& cache);
// "zh", "zhtw", "en", "ja", "ko" for 1 to 5; none for any other number.
std::optional<std::string> game_lang_code(std::int64_t value);

// Starts the game (gray_finch.exe when it is a file, else the client) detached, in the
// executable's folder, and returns the executable's path as display text.
Result<std::string> launch_game(const std::filesystem::path& game_dir);

}  // namespace qv::installer
