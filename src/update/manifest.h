// The release manifest `manifest.json`: the newest program build, translation package and
// optional installer, read strictly (object or array form of each record) and written pretty.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace qv::update {

struct AppUpdateChannel {
    std::string version;  // required
    std::string notes;
    std::string url;     // required
    std::string sha256;  // required; empty means no digest (the download is then refused)

    bool operator==(const AppUpdateChannel&) const = default;
};

struct TranslationFileItem {
    std::string name;    // required; a plain file name once checked by safe_update_file_name
    std::string url;     // required
    std::string sha256;  // required; empty means the file is taken unchecked
    std::uint64_t size_bytes = 0;

    bool operator==(const TranslationFileItem&) const = default;
};

struct TranslationUpdateChannel {
    std::string version;  // required
    std::string game_version;
    std::uint64_t string_count = 0;
    std::string notes;
    std::vector<TranslationFileItem> files;  // required (may be empty in the document)

    bool operator==(const TranslationUpdateChannel&) const = default;
};

struct InstallerChannel {
    std::string name;    // required
    std::string url;     // required
    std::string sha256;  // required; empty means no digest (the download is then refused)
    std::uint64_t size_bytes = 0;

    bool operator==(const InstallerChannel&) const = default;
};

struct UpdateManifest {
    std::uint32_t schema_version = 0;  // required
    std::string generated_at_utc;
    std::optional<AppUpdateChannel> app;
    std::optional<TranslationUpdateChannel> translation;
    std::optional<InstallerChannel> installer;

    bool operator==(const UpdateManifest&) const = default;
};

// Parses exactly one JSON document into a manifest; the first error ends the reading.
Result<UpdateManifest> read_update_manifest(std::string_view data);
// The same rules applied to a value already in memory.
Result<UpdateManifest> read_update_manifest_value(const json::Node& value);
Result<UpdateManifest> read_update_manifest_value(const nlohmann::json& value);

// Record readers (object or array form), found by the generic JSON readers.
Status read_value(const json::Node& node, AppUpdateChannel& out);
Status read_value(const json::Node& node, TranslationUpdateChannel& out);
Status read_value(const json::Node& node, TranslationFileItem& out);
Status read_value(const json::Node& node, InstallerChannel& out);
Status read_value(const json::Node& node, UpdateManifest& out);

// Each record as an object, every key in declaration order, into an open writer.
void write_app_update_channel(json::Writer& w, const AppUpdateChannel& channel);
void write_translation_update_channel(json::Writer& w, const TranslationUpdateChannel& channel);
void write_translation_file_item(json::Writer& w, const TranslationFileItem& item);
void write_translation_file_item(json::Writer& w, const InstallerChannel& item);
// The whole document, pretty with a two-space indent, missing channels as null, no final line feed.
std::string write_update_manifest(const UpdateManifest& manifest);

}  // namespace qv::update
