// The whole mod build on the full-size synthetic workspace (7 tables, 37,720 strings), once as
// the `--build-mod` process and once phase by phase in this process.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "custom/custom_rules.h"
#include "data_files/data_files.h"
#include "native/builder/mod_build.h"
#include "native/datatable/table_file.h"
#include "native/pak/pak_reader.h"
#include "native/pak/pak_writer.h"
#include "support/workspace_gen.h"
#include "util/file.h"
#include "util/hash.h"
#include "util/json.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Measures the mod build from outside and from inside on one generated workspace in the temporary
// directory. The outside figure runs the tool as a process, in turn with a shell command that
// handles comparable amounts of data, and prints the ratio. The inside figures call the builder in
// this process, first as a whole and then split into phases that hand their results on: text to
// tables, tables to pak entries, pak file to bytes, bytes to digest. A last check compares the
// tables of the two textmap readers. The work directory is cleared at the start and removed at the
// end.
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

qv::custom::OverrideSet realistic_rules() {
    qv::config::CustomOverrides custom;
    custom.twin_preset = qv::config::TwinPreset::canon_sibling;
    const char* finds[] = {"thám tử", "bến cảng", "manh mối", "nhân chứng", "quán rượu", "thanh tra", "hồ sơ",
                           "lời khai", "ánh đèn", "bóng tối"};
    for (int i = 0; i < 50; ++i) {
        qv::config::CustomTermRule r;
        // The first ten rules search for the bare phrases; later ones append their number, so the
        // 50 search texts all differ. Rule 3 looks for "nhân chứng", rule 13 for "nhân chứng 13".
        r.source_term = std::string(finds[i % 10]) + (i >= 10 ? " " + std::to_string(i) : "");
        r.target_term = "thay thế " + std::to_string(i);
        custom.custom_terms.push_back(r);
    }
    const char* pronouns[] = {"tôi", "cậu", "chúng ta", "ta"};
    for (int i = 0; i < 20; ++i) {
        qv::config::CustomPronounRule r;
        r.find_text = pronouns[i % 4];
        r.replace_text = "mình";
        // Odd rules are tied to a speaker, even ones are not. Since the pronouns repeat every four
        // rules, "cậu" and "ta" always carry the speaker, while "tôi" and "chúng ta" never do.
        r.speaker = i % 2 ? "detective" : "";
        custom.pronoun_rules.push_back(r);
    }
    return qv::custom::build_override_set({}, custom);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path work = fs::temp_directory_path() / "qv-mod-build-bench";
    // Leftovers of an interrupted run would otherwise mix with the new workspace.
    fs::remove_all(work);
    auto stats = qv::bench::generate_workspace(work / "ws");
    std::printf("workspace: %llu tables, %llu strings, textmap %.1f MB\n", (unsigned long long)stats.tables,
                (unsigned long long)stats.strings, stats.textmap_bytes / 1e6);

    // Whole build as one process, the way a release script runs it.
    fs::path exe = fs::absolute(fs::path(argv[0])).parent_path().parent_path() / "quorvale-vi-tools";
    if (argc > 1) exe = fs::absolute(argv[1]);
    // Without the executable just the process comparison is left out; the in-process figures below
    // do not depend on it.
    if (fs::exists(exe)) {
        // LOCALAPPDATA points the child process at this folder, which keeps it apart from the
        // user's own settings.
        fs::create_directories(work / "appdata");
        std::string cmd = "cd '" + (work / "ws").string() + "' && LOCALAPPDATA='" + (work / "appdata").string() +
                          "' '" + exe.string() + "' --build-mod '" + (work / "out_process").string() + "' >/dev/null";
        // The reference: a plain shell pass that reads every input once, writes as many bytes as
        // the pak holds and digests them.
        std::uintmax_t pak_size = 0;
        // This build is not timed. It yields the pak size the reference has to write, and it
        // brings the inputs into the file cache before the first measured pass.
        if (std::system(cmd.c_str()) == 0)
            pak_size = fs::file_size(work / "out_process/Quorvale/Content/Paks" / qv::builder::kPakFileName);
        std::string inputs;
        for (const char* f : {"output/textmap_vi_full.json", "data/raw/textmaps/en.json",
                              "data/context/chapter000_scenes.json", "config/glossary.json"})
            inputs += " '" + (work / "ws" / f).string() + "'";
        const std::string ref_out = (work / "shell_ref.bin").string();
        // The paths stand in single quotes inside the double-quoted script, so spaces in them
        // survive both shells. The && chain makes a failed step fail the whole command, which the
        // loop below checks.
        std::string shell = "sh -c \"cat" + inputs + " >/dev/null && head -c " + std::to_string(pak_size) +
                            " /dev/zero >'" + ref_out + "' && sha256sum '" + ref_out + "' >/dev/null\"";
        // Interleaved, so both see the same load on a shared machine; medians of 9.
        std::vector<double> build_ms, shell_ms;
        for (int i = 0; i < 9; ++i) {
            auto t = Clock::now();
            if (std::system(cmd.c_str()) != 0) {
                std::printf("--build-mod failed\n");
                break;
            }
            build_ms.push_back(ms_since(t));
            t = Clock::now();
            if (std::system(shell.c_str()) != 0) {
                std::printf("shell reference failed\n");
                break;
            }
            shell_ms.push_back(ms_since(t));
        }
        // Takes its samples by value, so sorting leaves the caller's order alone. Nine samples
        // give entry 4, and an empty list gives 0, which the ratio below guards against as a
        // divisor.
        auto median = [](std::vector<double> v) {
            if (v.empty()) return 0.0;
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const double b = median(build_ms), r = median(shell_ms);
        std::printf("--build-mod process, default settings (median of 9): %.1f ms\n", b);
        std::printf("shell reference (cat inputs, write %.1f MB, sha256sum; median of 9): %.1f ms\n", pak_size / 1e6, r);
        std::printf("ratio build / shell: %.2fx (aim: at most 1.5x)\n", r > 0 ? b / r : 0.0);
    } else {
        std::printf("executable not found at %s; process figure skipped\n", exe.string().c_str());
    }

    // BuildInputs receives the addresses of rules and speakers, so both must outlive the builds;
    // the phase loop uses them again.
    qv::custom::OverrideSet rules = realistic_rules();
    qv::data_files::SceneSpeakerMap speakers = qv::data_files::load_scene_speakers(work / "ws/data/context/chapter000_scenes.json");
    {
        qv::builder::BuildInputs in;
        in.textmap = work / "ws/output/textmap_vi_full.json";
        in.en_json = work / "ws/data/raw/textmaps/en.json";
        in.build_dir = work / "out_inprocess";
        in.own_build_dir = in.build_dir;
        in.patch_version = "9.99.99.99";
        in.target_lang = "en";
        in.overrides = &rules;
        in.speakers = &speakers;
        double best = 1e9;
        // Each pass builds into the same directory, and the lowest time is kept because other load
        // on the machine can only add to it.
        for (int i = 0; i < 5; ++i) {
            auto t = Clock::now();
            auto m = qv::builder::build_native_mod(in);
            if (!m.ok()) {
                std::printf("build failed: %s\n", m.error().to_string().c_str());
                break;
            }
            best = std::min(best, ms_since(t));
        }
        std::printf("build_native_mod in process, 50 term + 20 pronoun rules (best of 5): %.1f ms\n", best);
    }

    // Phase by phase, best of 5 runs each (Vietnamese map only).
    struct Phase {
        // Entries are addressed by position in the loop below, so the order of the names must
        // match the indices used there.
        const char* name;
        double best = 1e9;
    } phases[] = {{"read+stream textmap"}, {"rules on the rows"}, {"encode+write tables"}, {"write_pak"},
                  {"read_pak (verify)"}, {"digests+manifest"}};
    double document_parse = 1e9, document_collect = 1e9;
    for (int run = 0; run < 5; ++run) {
        // The document reader the build used before, for comparison (not part of the sum).
        auto t = Clock::now();
        {
            std::string text = qv::read_file(work / "ws/output/textmap_vi_full.json").value();
            auto map = qv::json::parse_generic(text).value();
            // This figure covers reading and parsing; the second clock covers the collecting
            // alone. The enclosing block frees the text, the document and its tables before the
            // next phase starts its clock.
            document_parse = std::min(document_parse, ms_since(t));
            auto t2 = Clock::now();
            auto tables = qv::builder::collect_textmap_tables(map, "en", nullptr, nullptr).value();
            document_collect = std::min(document_collect, ms_since(t2));
        }

        t = Clock::now();
        std::string text = qv::read_file(work / "ws/output/textmap_vi_full.json").value();
        // Null rules and speakers give the cost of reading without any replacement. The text stays
        // alive, as the next phase parses it again with the rules.
        auto plain = qv::builder::read_textmap_tables(text, "en", nullptr, nullptr).value();
        phases[0].best = std::min(phases[0].best, ms_since(t));

        t = Clock::now();
        auto tables = qv::builder::read_textmap_tables(text, "en", &rules, &speakers).value();
        phases[1].best = std::min(phases[1].best, ms_since(t) - phases[0].best);

        t = Clock::now();
        qv::pak::PakEntryMap entries;
        fs::path out = work / "out_phases";
        fs::remove_all(out);
        for (auto& [name, rows] : tables) {
            // Each table enters the pak twice: the bytes returned by write_table_file under the
            // Patch folder, and a separate encoding under the Client folder. Seven tables thus
            // give 14 entries.
            auto bytes = qv::datatable::write_table_file(out / (name + ".data"), name, rows).value();
            entries["Quorvale/Content/TableData/Binary/Client/" + name + ".data"] =
                qv::datatable::encode_table_publicmessage(name, rows);
            entries["Quorvale/Content/TableData/Binary/Patch/9.99.99.99/" + name + ".data"] = std::move(bytes);
        }
        phases[2].best = std::min(phases[2].best, ms_since(t));

        t = Clock::now();
        auto summary = qv::pak::write_pak(entries, out / "test.pak").value();
        phases[3].best = std::min(phases[3].best, ms_since(t));

        t = Clock::now();
        // Reading the pak back from disk is part of this phase. The bytes are kept, so the digest
        // below is computed without a second read.
        auto pak_bytes = qv::read_file(out / "test.pak").value();
        auto contents = qv::pak::read_pak_bytes(pak_bytes, "test.pak").value();
        phases[4].best = std::min(phases[4].best, ms_since(t));

        t = Clock::now();
        std::string digest = qv::sha256_hex(pak_bytes);
        std::vector<qv::builder::ManifestFileEntry> files;
        (void)qv::builder::list_build_files(out, out, files);
        phases[5].best = std::min(phases[5].best, ms_since(t));
        if (run == 0)
            std::printf("pak: %llu entries, %.1f MB, sha256 %s...\n", (unsigned long long)summary.entry_count,
                        summary.size_bytes / 1e6, digest.substr(0, 12).c_str());
    }
    // Adds the best time of each phase, which may come from different runs, so the sum can be
    // lower than any single pass took.
    double total = 0;
    for (auto& p : phases) {
        std::printf("  %-22s %8.1f ms\n", p.name, p.best);
        total += p.best;
    }
    std::printf("  %-22s %8.1f ms\n", "sum of phases", total);
    std::printf("  (document reader: read+parse %.1f ms, collect %.1f ms)\n", document_parse, document_collect);

    // The streaming reader must give the document reader's tables on this workspace too.
    bool same = true;
    for (const char* file : {"ws/output/textmap_vi_full.json", "ws/data/raw/textmaps/en.json"}) {
        std::string text = qv::read_file(work / file).value();
        auto map = qv::json::parse_generic(text).value();
        // Both readers get the same rules and speakers, so the replacements are compared along
        // with the parsing. After a mismatch the flag stays false and no further comparison is
        // made. The outcome is printed and does not change the exit code.
        same = same && qv::builder::read_textmap_tables(text, "en", &rules, &speakers).value() ==
                           qv::builder::collect_textmap_tables(map, "en", &rules, &speakers).value();
    }
    std::printf("streaming reader gives the document reader's tables: %s\n", same ? "yes" : "NO");
    fs::remove_all(work);
    return 0;
}
