/*
 * Checks an installed mod against its receipt, gathers a status snapshot and starts the game.
 * verify_installed_mod stops at the first problem and returns it, while read_install_status turns
 * failures into empty or false fields. Once the folder validates, both let finish_interrupted_work
 * run before they read the receipt, so calling them can change the game folder. The snapshot also
 * parses the game's settings cache, where find_game_lang_value digs out a number and
 * game_lang_code turns it into a short code.
 */
#include "native/installer/status.h"

#include <limits>

#include "native/installer/game_folder.h"
#include "native/installer/journal.h"
#include "native/installer/uninstall.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "util/file.h"
#include "util/hash.h"

namespace qv::installer {

namespace fs = std::filesystem;

namespace {

// Settings caches are small; a bigger file is not one.
constexpr std::uint64_t kCacheReadLimit = 64ull << 20;

// The pointer refers into `object` and is valid only while that document lives unchanged.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A null `value` gives false, so callers can pass member's result straight in; the type test comes
// first because get_ref throws on a value that is not a string.
bool is_text(const nlohmann::json* value, const char* text) {
    return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

// Each level is tested for its type before it is searched, so a cache of another shape gives no
// value rather than an exception.
std::optional<std::int64_t> lang_of_param_value(const nlohmann::json& element) {
    if (!element.is_object()) return std::nullopt;
    const auto* list = member(element, "setting_list");
    if (!list || !list->is_object()) return std::nullopt;
    const auto* entry = member(*list, "140000");
    if (!entry || !entry->is_object()) return std::nullopt;
    const auto* value = member(*entry, "value");
    if (!value) return std::nullopt;
    // Unsigned goes first because is_number_integer is also true for unsigned numbers:
    // 9223372036854775808, one past the int64 maximum, would come out negative instead of being
    // refused. A fraction such as 3.0 or a text "3" falls through to none.
    if (value->is_number_unsigned()) {
        auto v = value->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

}  // namespace

// A mismatch at any level skips just that element, so the search goes on into later systems,
// versions and params until one gives a number.
std::optional<std::int64_t> find_game_lang_value(const nlohmann::json& cache) {
    if (!cache.is_array()) return std::nullopt;
    for (const auto& system : cache) {
        if (!system.is_object() || !is_text(member(system, "system"), "GameSetting")) continue;
        const auto* versions = member(system, "versions");
        if (!versions || !versions->is_array()) continue;
        for (const auto& version : *versions) {
            if (!version.is_object()) continue;
            const auto* params = member(version, "params");
            if (!params || !params->is_array()) continue;
            for (const auto& param : *params) {
                if (!param.is_object() || !is_text(member(param, "param"), "LocalCommonSetting")) continue;
                const auto* values = member(param, "paramValue");
                if (!values || !values->is_array()) continue;
                for (const auto& element : *values)
                    if (auto lang = lang_of_param_value(element)) return lang;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> game_lang_code(std::int64_t value) {
    switch (value) {
        case 1: return "zh";
        case 2: return "zhtw";
        case 3: return "en";
        case 4: return "ja";
        case 5: return "ko";
        default: return std::nullopt;
    }
}

Result<std::vector<std::string>> verify_installed_mod(const fs::path& game_dir) {
    QV_TRY(validate_game_dir(game_dir));
    // What an interrupted install or uninstall left is finished first; a failure of that shows
    // below as a missing or differing file.
    (void)finish_interrupted_work(game_dir);
    // Read only after the interrupted work, since finishing that can remove the receipt.
    const fs::path receipt_path = game_path(game_dir, kReceiptRel);
    if (!is_regular_file_at(receipt_path)) return Error("Mod chưa được cài đặt trong " + path_text(game_dir));
    QV_ASSIGN_OR_RETURN(InstallReceipt receipt, read_install_receipt_file(receipt_path));
    // Must pass before the loop: the paths used there come from the receipt and are joined to the
    // game folder.
    QV_TRY(check_receipt_paths(receipt, receipt_path));
    std::vector<std::string> verified;
    for (const auto& record : receipt.installed_files) {
        QV_ASSIGN_OR_RETURN(fs::path target, join_rel_path(game_dir, record.rel_path));
        if (!is_regular_file_at(target)) return Error("Thiếu tệp đã cài: " + path_text(target));
        QV_ASSIGN_OR_RETURN(std::string digest, sha256_file_hex(target));
        if (digest != record.sha256)
            return Error("SHA-256 không khớp cho " + record.rel_path + ": " + digest + " != " + record.sha256);
        verified.push_back(record.rel_path);
    }
    return verified;
}

// `installed` only says that the receipt parsed; the files themselves are checked by
// verify_installed_mod.
InstallStatus read_install_status(const fs::path& game_dir) {
    InstallStatus status;
    status.game_dir_ok = validate_game_dir(game_dir).ok();
    if (status.game_dir_ok) (void)finish_interrupted_work(game_dir);
    const fs::path receipt_path = game_path(game_dir, kReceiptRel);
    if (is_regular_file_at(receipt_path)) {
        auto receipt = read_install_receipt_file(receipt_path);
        // An unreadable receipt is dropped without its error and looks the same here as none.
        if (receipt.ok()) status.receipt = std::move(receipt).value();
    }
    status.installed = status.receipt.has_value();
    if (auto local = platform::get_env("LOCALAPPDATA")) {
        fs::path cache = path_from_utf8(*local) / "Quorvale" / "Saved" / "LocalCache" / "Common.json";
        auto text = read_file(cache, kCacheReadLimit);
        if (text.ok()) {
            auto parsed = json::parse_generic(*text);
            if (parsed.ok()) status.game_lang_value = find_game_lang_value(*parsed);
        }
        // A number outside 1 to 5 stays in game_lang_value while game_lang is empty: 9 gives 9 and
        // none.
        if (status.game_lang_value) status.game_lang = game_lang_code(*status.game_lang_value);
    }
    status.game_exe_found = is_regular_file_at(game_path(game_dir, kSecondExeRel)) || is_regular_file_at(game_path(game_dir, kClientExeRel));
    return status;
}

Result<std::string> launch_game(const fs::path& game_dir) {
    QV_TRY(validate_game_dir(game_dir));
    fs::path exe = game_path(game_dir, kSecondExeRel);
    // The client path is not tested, so when neither is a file, start_detached is still called
    // with it.
    if (!is_regular_file_at(exe)) exe = game_path(game_dir, kClientExeRel);
    fs::path working = exe.has_parent_path() ? exe.parent_path() : game_dir;
    if (Status st = platform::start_detached(exe, {}, working); !st)
        return std::move(st).error().with_context("launch " + path_text(exe));
    return path_text(exe);
}

}  // namespace qv::installer
