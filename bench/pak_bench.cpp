// Pak write and verified read against the machine's own floor: `sha1sum` plus `cat` over the
// same bytes (one hashing pass and one copy through the file system, which is what write_pak
// has to do at least). Two data sets: a full mod's worth (7 tables written as patch and client
// tables, 37,720 strings, a few MB of extra files) and a 200 MB pack.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "native/datatable/table_file.h"
#include "native/pak/pak_reader.h"
#include "native/pak/pak_writer.h"

namespace fs = std::filesystem;
using namespace qv;

namespace {

// Keeps the shortest of `runs` timings, because other load on the machine can lengthen a run but
// not shorten it. `fn` is called exactly `runs` times, so whatever it stores through its captures
// comes from the last call.
double seconds(const std::function<void()>& fn, int runs) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// Uses decimal megabytes: 200,000,000 bytes in 0.5 s gives 400 MB/s.
double mb_per_s(std::uint64_t bytes, double s) { return static_cast<double>(bytes) / 1e6 / s; }

// Joins 3 to 28 list entries with spaces. Some entries hold two words, so a line can have more
// words than `n`. The final draw gives "." for two remainders out of three and "!" for the third.
std::string vietnamese_line(std::mt19937_64& rng) {
    static const char* words[] = {"Người", "không", "được", "những", "chúng", "ta", "đi", "về", "nhà", "thôi",
                                  "trời", "đã", "tối", "rồi", "anh", "ơi", "em", "muốn", "nói", "điều",
                                  "này", "với", "cậu", "Hiệp sĩ", "vương quốc", "phép thuật", "bảo vệ", "làng",
                                  "quái vật", "xuất hiện", "nhiệm vụ", "hoàn thành", "phần thưởng", "kho báu",
                                  "cẩn thận", "phía trước", "nguy hiểm", "hãy", "chuẩn bị", "sẵn sàng"};
    // Both bounds of the distribution are inclusive, hence the -1 on the last index.
    std::uniform_int_distribution<int> count(3, 28), pick(0, static_cast<int>(std::size(words)) - 1);
    std::string s;
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += words[pick(rng)];
    }
    s += rng() % 3 ? "." : "!";
    return s;
}

// Fills whole 8-byte words; a remainder of `n % 8` bytes would stay zero. The sizes used in main
// all divide by 8, for example 260,000 = 32,500 × 8.
std::string random_bytes(std::mt19937_64& rng, std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(s.data() + i, &v, 8);
    }
    return s;
}

// A non-zero status goes to stderr together with the command and is returned; it does not end the
// program.
int run(const char* cmd) {
    const int rc = std::system(cmd);
    if (rc != 0) std::fprintf(stderr, "command failed (%d): %s\n", rc, cmd);
    return rc;
}

// The write must come first: the read, sha1sum and cat all work on the bench.pak it leaves behind.
// Both data sets use the same file name in `dir`, so the second call replaces the first one's pak.
void measure(const char* label, const pak::PakEntryMap& entries, const fs::path& dir) {
    const fs::path out = dir / "bench.pak";
    const int runs = 5;
    std::uint64_t size = 0;
    const double w = seconds([&] {
        auto r = pak::write_pak(entries, out);
        if (!r.ok()) {
            std::fprintf(stderr, "write_pak: %s\n", r.error().to_string().c_str());
            std::exit(1);
        }
        // Every throughput below is divided by this pak size, not by the sum of the entry sizes,
        // so the rates share one base.
        size = r->size_bytes;
    }, runs);
    std::size_t read_entries = 0;
    const double r = seconds([&] {
        auto c = pak::read_pak(out);
        if (!c.ok()) {
            std::fprintf(stderr, "read_pak: %s\n", c.error().to_string().c_str());
            std::exit(1);
        }
        read_entries = c->entries.size();
    }, runs);

    // The floor: hash the same bytes once and copy them once through the file system.
    const std::string file = out.string(), copy = (dir / "copy.bin").string();
    // The single quotes keep a temp path with spaces as one shell argument. Both command timings
    // include starting the shell and the tool.
    const std::string sha_cmd = "sha1sum '" + file + "' > /dev/null";
    const std::string cat_cmd = "cat '" + file + "' > '" + copy + "'";
    const double sha = seconds([&] { run(sha_cmd.c_str()); }, runs);
    const double cat = seconds([&] { run(cat_cmd.c_str()); }, runs);
    // The ratio printed at the end compares times: with sha1sum at 0.20 s and cat at 0.10 s the
    // reference is 0.30 s, and a write of 0.36 s shows as 1.20x.
    const double ref = sha + cat;

    std::printf("%s: %zu entries, %.1f MB\n", label, read_entries, static_cast<double>(size) / 1e6);
    std::printf("  write_pak                 %8.1f MB/s  (%.1f ms)\n", mb_per_s(size, w), w * 1e3);
    std::printf("  read_pak with verification%8.1f MB/s  (%.1f ms)\n", mb_per_s(size, r), r * 1e3);
    std::printf("  sha1sum                   %8.1f MB/s  (%.1f ms)\n", mb_per_s(size, sha), sha * 1e3);
    std::printf("  cat to a file             %8.1f MB/s  (%.1f ms)\n", mb_per_s(size, cat), cat * 1e3);
    std::printf("  sha1sum + cat (reference) %8.1f MB/s  (%.1f ms)\n", mb_per_s(size, ref), ref * 1e3);
    std::printf("  write_pak time / reference: %.2fx (aim: at most 1.5x)\n", w / ref);
}

}  // namespace

int main() {
    // The fixed seed repeats the same data from run to run. Only the directory name comes from
    // `random_device`, which keeps separate runs apart.
    std::mt19937_64 rng(20240611);
    const fs::path dir = fs::temp_directory_path() / ("qv_pak_bench_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);

    // A full mod: 7 tables of uneven size, 18,860 Vietnamese rows, each written as the patch
    // table and as the client table, so 14 table files with 37,720 strings.
    const char* names[] = {"c_en", "c_login_en", "c_startup_en", "c_scenario_en", "c_scenario_chapter000_en",
                           "c_scenario_chapter001_en", "c_scenario_chapter002_en"};
    // Entry t belongs to `names[t]`, and the loop below has 7 as its bound, so a new table needs a
    // change in all three places.
    const int rows_per_table[] = {4200, 160, 300, 2100, 5400, 3900, 2800};
    const std::string patch = "Quorvale/Content/TableData/Binary/Patch/9.99.99.99/";
    pak::PakEntryMap mod;
    std::size_t strings = 0, table_bytes = 0;
    double encode_s = 0;
    for (int t = 0; t < 7; ++t) {
        datatable::TableRows rows;
        // Ids run 100000, 100007, 100014 and so on, so no row overwrites another.
        for (int i = 0; i < rows_per_table[t]; ++i) rows[100000 + i * 7] = vietnamese_line(rng);
        std::string bytes;
        // Only the encoding is timed; the lines are generated before the clock starts. It runs
        // once per table and the times add up.
        encode_s += seconds([&] { bytes = datatable::encode_table_publicmessage(names[t], rows); }, 1);
        strings += 2 * rows.size();
        table_bytes += 2 * bytes.size();
        mod[patch + names[t] + ".data"] = bytes;
        mod["Quorvale/Content/TableData/Binary/Client/" + std::string(names[t]) + ".data"] = bytes;
    }
    mod[patch + "DataFilesVersion.json"] = std::string(700, '{');
    mod["Quorvale/Config/DataManager.ini"] = "[DataManager]\nDisableVersionUpdate=False\n";
    mod["Quorvale/Content/Fonts/Main.ufont"] = random_bytes(rng, 3'200'000);
    mod["Quorvale/Content/Fonts/Title.ufont"] = random_bytes(rng, 1'100'000);
    mod["Quorvale/Content/UI/Logo.uasset"] = random_bytes(rng, 260'000);
    // Each table is encoded once but stored twice, so the encoding rate uses half of
    // `table_bytes`.
    std::printf("full mod: 14 table files, %zu strings, %.1f MB of tables (encoded at %.1f MB/s)\n", strings,
                static_cast<double>(table_bytes) / 1e6, mb_per_s(table_bytes / 2, encode_s));
    measure("full mod pak", mod, dir);

    pak::PakEntryMap big;
    // 50 chunks of 4,000,000 bytes make the 200 MB. Numbering from 100 gives chunk100 to chunk149,
    // names of equal length.
    for (int i = 0; i < 50; ++i) big["Quorvale/Content/Big/chunk" + std::to_string(100 + i) + ".bin"] = random_bytes(rng, 4'000'000);
    measure("200 MB pak", big, dir);

    std::error_code ec;
    // The `error_code` overload keeps a failed cleanup from throwing after the results are
    // printed.
    fs::remove_all(dir, ec);
    return 0;
}
