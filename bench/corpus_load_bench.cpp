// The first load and index of a translation workspace as the player meets it: each run is a
// fresh process that finds the data files, reads the scene speakers and loads the corpus index
// once, cold (no earlier load in that process warmed its allocator, its threads or its tables).
//
//   corpus_load_bench [workspace folder] [runs]
//
// Without a folder the full-size synthetic workspace (37,720 strings) is written to a temp
// folder first. Aim: at most 100 ms for the first load.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "data_files/data_files.h"
#include "overlay/matcher/corpus_index.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/workspace_gen.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// One cold load in this process; prints "COLD total_ms corpus_ms entries".
int cold_once(const fs::path& workspace) {
    const auto t0 = Clock::now();
    const qv::data_files::DataPaths paths =
        qv::data_files::discover_data_paths_in(workspace / ".no-user-data", std::nullopt, workspace);
    const qv::data_files::SceneSpeakerMap speakers = qv::data_files::load_scene_speakers(paths.scenes);
    const auto t1 = Clock::now();
    auto m = qv::matcher::load_corpus_matcher(paths.en_json, paths.textmap_vi_full, speakers);
    const auto t2 = Clock::now();
    if (!m.ok()) {
        std::fprintf(stderr, "load corpus: %s\n", m.error().to_string().c_str());
        return 101;
    }
    std::printf("COLD %.2f %.2f %zu\n", ms_between(t0, t2), ms_between(t1, t2), m->size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--cold") return cold_once(argv[2]);

    fs::path workspace;
    bool generated = false;
    if (argc >= 2) {
        workspace = argv[1];
    } else {
        workspace = qv::platform::temp_dir() / "qv_corpus_load_bench";
        fs::remove_all(workspace);
        const auto stats = qv::bench::generate_workspace(workspace);
        std::printf("workspace %s: %llu strings, textmap %llu bytes\n", workspace.string().c_str(),
                    static_cast<unsigned long long>(stats.strings),
                    static_cast<unsigned long long>(stats.textmap_bytes));
        generated = true;
    }
    const int runs = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 7;
    auto self = qv::platform::executable_path();
    if (!self.ok()) {
        std::fprintf(stderr, "executable path: %s\n", self.error().to_string().c_str());
        return 101;
    }

    std::printf("== first load and index, one fresh process a run (aim: at most 100 ms)\n");
    std::vector<double> totals;
    for (int r = 0; r < runs; ++r) {
        qv::platform::SpawnOptions o;
        o.program = *self;
        o.args = {"--cold", fs::absolute(workspace).string()};
        o.out = qv::platform::Stdio::pipe();
        auto p = qv::platform::spawn(o);
        if (!p.ok()) {
            std::fprintf(stderr, "spawn: %s\n", p.error().to_string().c_str());
            return 101;
        }
        auto out = p->stdout_pipe().read_all();
        auto code = p->wait();
        double total = 0, corpus = 0;
        std::size_t entries = 0;
        if (!out.ok() || !code.ok() || *code != 0 ||
            std::sscanf(out->c_str(), "COLD %lf %lf %zu", &total, &corpus, &entries) != 3) {
            std::fprintf(stderr, "run %d failed\n", r + 1);
            return 101;
        }
        std::printf("  run %d: %.1f ms (corpus index %.1f ms, %zu entries)%s\n", r + 1, total, corpus, entries,
                    r == 0 ? "  <- the first start after the files were written" : "");
        totals.push_back(total);
    }
    std::vector<double> sorted = totals;
    std::sort(sorted.begin(), sorted.end());
    std::printf("  cold first load: first run %.1f ms, median %.1f ms, slowest %.1f ms over %d runs\n", totals[0],
                sorted[sorted.size() / 2], sorted.back(), runs);
    if (generated && !std::getenv("QV_BENCH_KEEP")) fs::remove_all(workspace);
    return 0;
}
