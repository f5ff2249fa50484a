// Synthetic full-size translation workspace for benchmarks: 7 tables, 37,720 Vietnamese strings
// of realistic length with tags, format specifiers, placeholders and twin-pronoun segments, the
// matching en.json, a glossary and a scene file, in the layout the data discovery looks for.
#pragma once

#include <cstdint>
#include <filesystem>

namespace qv::bench {

struct WorkspaceStats {
    std::uint64_t tables = 0;
    std::uint64_t strings = 0;
    std::uint64_t textmap_bytes = 0;
};

// Writes the workspace under `root` (created). Deterministic for a given seed.
WorkspaceStats generate_workspace(const std::filesystem::path& root, std::uint32_t seed = 20261221);

}  // namespace qv::bench
