// Idle cost of the windows on a private X server: the main window on setup step 1 and on the
// home page, and the overlay child showing a line, each left alone for 20 s (or the seconds given
// as the first argument). Prints the share of one core each used, read from /proc/<pid>/stat.
// Linux only.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "config/app_config.h"
#include "config/settings_file.h"
#include "platform/process.h"
#include "support/ui_fonts.h"
#include "ui/overlay_window/overlay_frame.h"

#ifndef QV_EXE_PATH
#define QV_EXE_PATH ""
#endif

namespace fs = std::filesystem;
using namespace qv;

#ifdef _WIN32
int main() {
    std::puts("idle_cpu_bench: Linux only");
    return 0;
}
#else

namespace {

// User plus system time of a process in clock ticks; none when it is gone.
std::optional<unsigned long long> cpu_ticks(int pid) {
    // Files of /proc report no size; read them as a stream.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::optional<std::string> text;
    if (in) text = std::string(std::istreambuf_iterator<char>(in), {});
    if (!text || text->empty()) return std::nullopt;
    // Fields after the parenthesised name: state is field 3, utime 14, stime 15.
    const std::size_t close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < text->size()) {
        std::size_t end = text->find(' ', at);
        if (end == std::string::npos) end = text->size();
        fields.push_back(text->substr(at, end - at));
        at = end + 1;
    }
    if (fields.size() < 13 || fields[0] == "Z" || fields[0] == "X") return std::nullopt;  // ended
    return std::stoull(fields[11]) + std::stoull(fields[12]);
}

struct Watched {
    const char* name;
    platform::Process process;
    unsigned long long start = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const fs::path exe = argc > 2 ? fs::path(argv[2]) : fs::path(QV_EXE_PATH);
    if (exe.empty() || !fs::exists(exe)) {
        std::fprintf(stderr, "idle_cpu_bench: program not found: %s\n", exe.string().c_str());
        return 1;
    }
    const fs::path home = fs::temp_directory_path() / ("qv-idle-bench-" + std::to_string(::getpid()));
    fs::create_directories(home);
    test::fill_font_folder(home / "fonts");

    platform::SpawnOptions x;
    x.program = "/usr/bin/Xvfb";
    x.args = {"-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp", "-noreset"};
    x.in = platform::Stdio::null_device();
    x.out = platform::Stdio::pipe();
    x.err = platform::Stdio::null_device();
    auto server = platform::spawn(x);
    if (!server.ok()) {
        std::fprintf(stderr, "idle_cpu_bench: start Xvfb: %s\n", server.error().to_string().c_str());
        return 1;
    }
    auto display = server->stdout_pipe().read_line();
    if (!display.ok() || !*display) {
        std::fprintf(stderr, "idle_cpu_bench: Xvfb reported no display\n");
        (void)server->terminate();
        return 1;
    }
    ::setenv("DISPLAY", (":" + **display).c_str(), 1);
    ::setenv("QVVI_FONTS_DIR", (home / "fonts").c_str(), 1);
    ::unsetenv("QVVI_APP_LOG");
    ::unsetenv("QVVI_AUTOCALIB");

    // Each main window has its own settings folder and instance guard.
    auto start_main = [&](const char* name, bool setup_done) -> std::optional<Watched> {
        const fs::path appdata = home / name;
        config::AppConfig settings = config::default_app_config();
        settings.setup_done = setup_done;
        settings.update.auto_check_on_start = false;
        if (!config::save_config_in(appdata / "QuorvaleViTools", settings).ok()) return std::nullopt;
        ::setenv("LOCALAPPDATA", appdata.c_str(), 1);
        ::setenv("QVVI_INSTANCE_GUARD", (std::string("idle-bench-") + name + std::to_string(::getpid())).c_str(), 1);
        platform::SpawnOptions o;
        o.program = exe;
        o.working_dir = appdata;
        o.in = platform::Stdio::null_device();
        o.out = platform::Stdio::null_device();
        o.err = platform::Stdio::null_device();
        auto p = platform::spawn(o);
        if (!p.ok()) return std::nullopt;
        return Watched{name, std::move(*p)};
    };
    std::vector<Watched> watched;
    if (auto w = start_main("setup-step-1", false)) watched.push_back(std::move(*w));
    if (auto w = start_main("home", true)) watched.push_back(std::move(*w));

    platform::SpawnOptions o;
    o.program = exe;
    o.args = {"--overlay"};
    o.in = platform::Stdio::pipe();
    o.out = platform::Stdio::null_device();
    o.err = platform::Stdio::null_device();
    if (auto p = platform::spawn(o); p.ok()) {
        overlay_window::OverlayFrame frame = overlay_window::initial_overlay_frame();
        frame.translated_vi = "Thám tử, đêm nay hãy bảo vệ lõi Vaelium.";
        frame.speaker = "Maravelle";
        std::string line;
        overlay_window::serialize_overlay_frame(frame, line);
        (void)p->stdin_pipe().write(line + "\n");
        watched.push_back({"overlay", std::move(*p)});
    }

    // Start-up (fonts, corpus, first frames) is not idle time.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    for (Watched& w : watched) w.start = cpu_ticks(w.process.id()).value_or(0);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    int code = 0;
    for (Watched& w : watched) {
        const auto end = cpu_ticks(w.process.id());
        if (!end) {
            std::printf("%-14s ended before the measurement finished\n", w.name);
            code = 1;
            continue;
        }
        const double share = 100.0 * static_cast<double>(*end - w.start) / hz / wall;
        std::printf("%-14s idle %.0f s: %.2f%% of a core\n", w.name, wall, share);
    }
    for (Watched& w : watched) {
        (void)w.process.terminate();
        (void)w.process.wait();
    }
    (void)server->terminate();
    (void)server->wait();
    std::error_code ec;
    fs::remove("/tmp/.X" + **display + "-lock", ec);
    fs::remove("/tmp/.X11-unix/X" + **display, ec);
    fs::remove_all(home, ec);
    return code;
}

#endif
