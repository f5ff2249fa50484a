// The release side of the updater: writes manifest.json for a release from the running
// executable and the translation data files found on the release machine; and the fixed sample
// update check that the render test shows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/fetch.h"
#include "update/manifest.h"
#include "util/error.h"

namespace qv::update {

inline constexpr const char* kAppNotes = "Quorvale Tools — Việt Hóa (Brannoc Desktop + OCR Overlay)";
inline constexpr const char* kTranslationGameVersion = "0.10.82.1";
inline constexpr std::uint64_t kTranslationStringCount = 37720;
inline constexpr const char* kTranslationNotes = "Bản Việt hóa toàn game Quorvale CBT2 (100% 7 bảng textmap)";

// One translation file of a release: its name in the manifest and where it is on this machine.
using ReleaseFile = std::pair<std::string, std::filesystem::path>;

// Writes the manifest (pretty, one final line feed) to `out_path`, creating its folder; a missing
// executable or data file only leaves it out. Nothing is written when a read fails.
Result<UpdateManifest> generate_manifest(const std::filesystem::path& out_path, std::string_view base_url,
                                         const std::optional<std::filesystem::path>& exe,
                                         const std::vector<ReleaseFile>& files, std::string_view translation_version);

// The fixed sample check: a translation update "0.10.82.1-vi.4" on offer, no program update.
UpdateCheck sample_update_check();

}  // namespace qv::update
