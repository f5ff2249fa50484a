#include "update/manifest_generator.h"

#include <chrono>
#include <system_error>

#include "util/file.h"
#include "util/hash.h"
#include "util/text.h"
#include "util/unicode.h"

namespace qv::update {
namespace fs = std::filesystem;
namespace {

// A manifest from the web may name https addresses only (a client refuses anything else), and a
// manifest in a local folder may name local files: so the base is an https address, a
// local-file address or a folder path, never another scheme.
Status check_base_address(std::string_view base) {
    std::string scheme(base.substr(0, 8));
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (scheme == "https://" || base.starts_with("file://")) return {};
    if (base.find("://") == std::string_view::npos) return {};
    return Error("Địa chỉ gốc phải là địa chỉ HTTPS hoặc một thư mục trên máy: " + std::string(base));
}

}  // namespace

Result<UpdateManifest> generate_manifest(const fs::path& out_path, std::string_view base_url,
                                         const std::optional<fs::path>& exe, const std::vector<ReleaseFile>& files,
                                         std::string_view translation_version) {
    std::string base(base_url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    QV_TRY(check_base_address(trim(base)));

    UpdateManifest manifest;
    manifest.schema_version = 1;
    if (exe && is_regular_file_at(*exe)) {
        QV_ASSIGN_OR_RETURN(std::string bytes, read_file(*exe).context("read file " + path_text(*exe)));
        manifest.app = AppUpdateChannel{kProgramVersion, kAppNotes, base + "/quorvale-vi-tools.exe", sha256_hex(bytes)};
    }

    TranslationUpdateChannel translation;
    translation.version = std::string(translation_version);
    translation.game_version = kTranslationGameVersion;
    translation.string_count = kTranslationStringCount;
    translation.notes = kTranslationNotes;
    for (const auto& [name, file] : files) {
        if (!is_regular_file_at(file)) continue;
        QV_ASSIGN_OR_RETURN(std::string bytes, read_file(file).context("read file " + path_text(file)));
        translation.files.push_back(TranslationFileItem{name, base + "/data/" + name, sha256_hex(bytes), bytes.size()});
    }
    manifest.translation = std::move(translation);
    manifest.generated_at_utc = unix_time_stamp(std::chrono::system_clock::now());

    std::error_code ec;
    if (out_path.has_parent_path()) {
        fs::create_directories(out_path.parent_path(), ec);
        if (ec) return error_from(ec).with_context("create folder " + path_text(out_path.parent_path()));
    }
    std::string text = write_update_manifest(manifest) + "\n";
    // A base address from the command line may not be UTF-8; no reader would take the file back.
    if (!unicode::is_valid_utf8(text))
        return Error("text that is not valid UTF-8 cannot be written to a JSON file").with_context("write " + path_text(out_path));
    QV_TRY(write_file_atomic(out_path, text).context("write " + path_text(out_path)));
    return manifest;
}

UpdateCheck sample_update_check() {
    nlohmann::json doc = {
        {"schema_version", 1},
        {"generated_at_utc", "2026-12-08T00:00:00Z"},
        {"translation",
         {{"version", "0.10.82.1-vi.4"},
          {"game_version", "CBT2 0.10.82.1"},
          {"string_count", 37912},
          {"notes", "Sửa xưng hô chương 3, thêm thoại sự kiện"},
          {"files", nlohmann::json::array()}}},
    };
    UpdateCheck check;
    // The fixed sample always reads; an empty manifest would only hide the sample's channel.
    if (auto manifest = read_update_manifest_value(doc); manifest.ok()) check.manifest = std::move(*manifest);
    check.checked_at = "02:30";
    check.app_update_available = false;
    check.translation_update_available = true;
    return check;
}

}  // namespace qv::update
