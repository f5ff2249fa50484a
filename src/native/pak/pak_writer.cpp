/*
 * Builds the archive in two passes: planning fixes every offset and makes the indexes and footer,
 * then filling copies the plan and the payloads into one buffer of the planned size. The plan
 * keeps views into the caller's map, so that map must stay alive and unchanged until the fill
 * ends. Planning order matters: the entries give the data size, the finished secondary indexes
 * give their digests and lengths, the Primary Index records those, and the footer digests the
 * Primary Index.
 */
#include "native/pak/pak_writer.h"

#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include "util/file.h"
#include "util/parallel.h"

namespace qv::pak {

namespace {

struct PlannedEntry {
    std::string_view payload;
    std::uint64_t offset = 0;  // position of its FPakEntry in the file
};

// Everything but the data region, which is filled straight into the output buffer so that each
// payload is read for its digest and copied exactly once.
struct PakPlan {
    std::vector<PlannedEntry> entries;
    // Headers plus payloads so far. During planning it is the offset of the next entry; afterwards
    // it is where the Primary Index starts.
    std::uint64_t data_size = 0;  // D
    std::string primary_index;
    std::string path_hash_index;
    std::string full_directory_index;
    std::string footer;
    // Must count exactly the parts that fill_pak writes, since both callers size their buffer from
    // it.
    std::uint64_t total_size() const {
        return data_size + primary_index.size() + path_hash_index.size() + full_directory_index.size() +
               footer.size();
    }
};

Result<PakPlan> plan_pak(const PakEntryMap& input) {
    // Keys normalised in input order; the map views the input payloads instead of copying them.
    std::map<std::string, std::string_view> normal;
    for (const auto& [key, payload] : input) {
        std::string path = key;
        for (char& c : path)
            if (c == '\\') c = '/';
        // An empty path or one made only of slashes has no other character, so it is refused
        // instead of becoming an empty name.
        const std::size_t lead = path.find_first_not_of('/');
        if (lead == std::string::npos) return Error("Invalid empty pak entry path");
        path.erase(0, lead);
        // Different keys can meet here: "a\b" and "/a/b" both become "a/b", and the one that comes
        // later in the input replaces the payload of the earlier.
        normal.insert_or_assign(std::move(path), std::string_view(payload));
    }
    if (normal.empty()) return Error("Cannot build pak with zero entries");
    // The count is narrowed to a signed 32-bit value for the Primary Index, so a larger one must
    // stop here.
    if (normal.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return Error("Too many pak entries: " + std::to_string(normal.size()));

    PakPlan plan;
    plan.entries.reserve(normal.size());
    std::string encoded;
    encoded.reserve(normal.size() * 16);
    // 4 bytes for the count, then an 8-byte hash and a 4-byte offset per entry: 3 entries take 40
    // bytes.
    plan.path_hash_index.reserve(4 + 12 * normal.size());
    append_u32(plan.path_hash_index, static_cast<std::uint32_t>(normal.size()));
    // Directory to file name to offset in `encoded`. The views point into the keys of `normal`,
    // which must not change while this map is in use.
    std::map<std::string_view, std::map<std::string_view, std::int32_t>> directories;

    // Sorted path order decides the layout of the data region and of the encoded entries.
    for (const auto& [path, payload] : normal) {
        // Entries are packed without gaps: with payloads of 10 and 5 bytes the second starts at
        // kPakEntryHeaderSize + 10 and the region ends at 2 * kPakEntryHeaderSize + 15.
        const std::uint64_t offset = plan.data_size;
        plan.entries.push_back({payload, offset});
        plan.data_size += kPakEntryHeaderSize + payload.size();

        // Checked before appending because the current length is the offset about to be stored,
        // and both indexes keep it in 32 bits.
        if (encoded.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            return Error("Pak entry index too large");
        const auto encoded_offset = static_cast<std::int32_t>(encoded.size());
        append_encoded_entry(encoded, offset, payload.size());

        append_u64(plan.path_hash_index, pak_path_hash(path, kPakPathHashSeed));
        append_u32(plan.path_hash_index, static_cast<std::uint32_t>(encoded_offset));

        // The directory keeps its trailing slash: "a/b/c.txt" goes under "a/b/" as "c.txt", while
        // a path without a slash goes under "/".
        const std::string_view p = path;
        const std::size_t slash = p.rfind('/');
        if (slash == std::string_view::npos)
            directories["/"][p] = encoded_offset;
        else
            directories[p.substr(0, slash + 1)][p.substr(slash + 1)] = encoded_offset;
    }

    // Lists only directories that hold files directly, so "a/b/c.txt" alone adds no record for
    // "a/". The offsets are those of the PathHashIndex, so both indexes lead to the same encoded
    // entry.
    std::string& fdi = plan.full_directory_index;
    append_u32(fdi, static_cast<std::uint32_t>(directories.size()));
    for (const auto& [dir, files] : directories) {
        append_fstring(fdi, dir);
        append_u32(fdi, static_cast<std::uint32_t>(files.size()));
        for (const auto& [name, encoded_offset] : files) {
            append_fstring(fdi, name);
            append_u32(fdi, static_cast<std::uint32_t>(encoded_offset));
        }
    }

    const Sha1Digest phi_sha = sha1(plan.path_hash_index);
    const Sha1Digest fdi_sha = sha1(fdi);
    const auto n = static_cast<std::int32_t>(normal.size());
    const auto d = static_cast<std::int64_t>(plan.data_size);
    const auto h = static_cast<std::int64_t>(plan.path_hash_index.size());
    const auto f = static_cast<std::int64_t>(fdi.size());
    // Every field has a fixed width, so a first build with zero offsets gives the length P.
    const std::int64_t p_len = static_cast<std::int64_t>(
        write_pak_primary_index(n, 0, h, phi_sha, 0, f, fdi_sha, encoded).size());
    // The indexes follow the data region in order. With d = 1000, 36 encoded bytes and h = 40, P
    // is 114 + 36 = 150, so the PathHashIndex starts at 1150 and the FullDirectoryIndex at 1190.
    plan.primary_index = write_pak_primary_index(n, d + p_len, h, phi_sha, d + p_len + h, f, fdi_sha, encoded);

    std::string& footer = plan.footer;
    footer.assign(17, '\0');  // encryption key GUID, index-encrypted flag
    append_u32(footer, kPakMagic);
    append_u32(footer, kPakVersion);
    // The offset and size of the Primary Index are stored XORed with the mask; the same XOR gives
    // them back.
    append_u64(footer, plan.data_size ^ kPakIndexMask);
    append_u64(footer, static_cast<std::uint64_t>(plan.primary_index.size()) ^ kPakIndexMask);
    const Sha1Digest pi_sha = sha1(plan.primary_index);
    footer.append(reinterpret_cast<const char*>(pi_sha.data()), pi_sha.size());
    footer.append(160, '\0');  // compression method names
    return plan;
}

// `out` must have room for total_size() bytes. All of them are written, so the buffer may start
// uninitialised.
void fill_pak(const PakPlan& plan, char* out) {
    // Each entry has its own place in the data region, so the entries (their digests are most of
    // the work) are filled in parallel.
    parallel_for(plan.entries.size(), 0, [&](std::size_t i) {
        const PlannedEntry& e = plan.entries[i];
        char* p = out + e.offset;
        const std::uint64_t size = e.payload.size();
        // Header bytes that no later line sets must be zero, and the buffer from write_pak starts
        // with arbitrary contents.
        std::memset(p, 0, kPakEntryHeaderSize);
        // Stored and uncompressed size are equal because the payload is copied as it is.
        put_u64(p + 8, size);
        put_u64(p + 16, size);
        const Sha1Digest digest = sha1(e.payload);
        std::memcpy(p + 28, digest.data(), digest.size());
        p += kPakEntryHeaderSize;
        // An empty payload may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (size) std::memcpy(p, e.payload.data(), size);
    });
    char* p = out + plan.data_size;
    // This order must match the offsets computed in plan_pak, or the Primary Index would point at
    // the wrong bytes.
    for (const std::string* part : {&plan.primary_index, &plan.path_hash_index, &plan.full_directory_index,
                                    &plan.footer}) {
        std::memcpy(p, part->data(), part->size());
        p += part->size();
    }
}

}  // namespace

// Only `encoded_entries` changes the length of the record, which lets plan_pak measure it with
// zero offsets first. Both index offsets count from the start of the file.
std::string write_pak_primary_index(std::int32_t entry_count, std::int64_t path_hash_index_offset,
                                    std::int64_t path_hash_index_length, const Sha1Digest& path_hash_index_sha1,
                                    std::int64_t full_directory_index_offset,
                                    std::int64_t full_directory_index_length,
                                    const Sha1Digest& full_directory_index_sha1, std::string_view encoded_entries) {
    std::string out;
    out.reserve(kPrimaryIndexFixedSize + encoded_entries.size());
    append_fstring(out, kPakMountPoint);
    append_u32(out, static_cast<std::uint32_t>(entry_count));
    // Must be the seed plan_pak hashes the paths with, or lookups by hash would miss.
    append_u64(out, kPakPathHashSeed);
    append_u32(out, 1);
    append_u64(out, static_cast<std::uint64_t>(path_hash_index_offset));
    append_u64(out, static_cast<std::uint64_t>(path_hash_index_length));
    out.append(reinterpret_cast<const char*>(path_hash_index_sha1.data()), path_hash_index_sha1.size());
    append_u32(out, 1);
    append_u64(out, static_cast<std::uint64_t>(full_directory_index_offset));
    append_u64(out, static_cast<std::uint64_t>(full_directory_index_length));
    out.append(reinterpret_cast<const char*>(full_directory_index_sha1.data()), full_directory_index_sha1.size());
    // The length in bytes, not the number of entries.
    append_u32(out, static_cast<std::uint32_t>(encoded_entries.size()));
    out.append(encoded_entries);
    append_u32(out, 0);  // entries stored outside the encoded form
    return out;
}

// Applies no size limit, unlike write_pak; both use the same plan and fill, so the bytes are the
// same.
Result<std::string> build_pak(const PakEntryMap& entries) {
    QV_ASSIGN_OR_RETURN(PakPlan plan, plan_pak(entries));
    std::string out(static_cast<std::size_t>(plan.total_size()), '\0');
    fill_pak(plan, out.data());
    return out;
}

Result<PakWriteSummary> write_pak(const PakEntryMap& entries, const std::filesystem::path& output_path,
                                  std::uint64_t max_bytes) {
    QV_ASSIGN_OR_RETURN(PakPlan plan, plan_pak(entries));
    // A pak that could not be read back would only fill the disk: stop before the first byte.
    if (plan.total_size() > max_bytes)
        return Error("Gói pak sẽ nặng " + std::to_string(plan.total_size()) + " byte, vượt giới hạn " +
                     std::to_string(max_bytes) +
                     " byte mà trình đọc pak chấp nhận; hãy bớt tệp trong thư mục phông chữ tùy chỉnh (không ghi gì).")
            .with_context("write pak " + path_text(output_path));
    // A bare file name has no parent, and there is then no folder to create.
    if (output_path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(output_path.parent_path(), ec);
        if (ec) return error_from(ec);
    }
    const std::uint64_t total = plan.total_size();
    // Uninitialised: every byte is filled below.
    auto buffer = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(total));
    fill_pak(plan, buffer.get());
    Status written = write_file(output_path, std::string_view(buffer.get(), static_cast<std::size_t>(total)));
    if (!written) return std::move(written).context("write pak " + path_text(output_path)).error();
    return PakWriteSummary{std::string(kPakMountPoint), plan.entries.size(), total};
}

}  // namespace qv::pak
