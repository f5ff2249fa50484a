// Idle cost of the windows on a private X server: the main window on every page (the three setup
// steps, the home page, each tab of the advanced settings, and a focused text field with its
// blinking caret), reached by clicks as a player makes them, each left alone for 10 s (or the
// seconds given as the first argument), and the overlay child showing a line over the whole run.
// Prints the share of one core each used, read from /proc/<pid>/stat. Linux only; needs xdotool.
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
#include "platform/window_style.h"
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
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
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
        settings.active_mode = config::ActiveMode::native;
        settings.game_dir = (fs::path(QV_SOURCE_DIR) / "examples" / "sample_game").string();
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
    auto xdotool = [](std::vector<std::string> args) {
        platform::SpawnOptions o;
        o.program = "/usr/bin/xdotool";
        o.args = std::move(args);
        o.in = platform::Stdio::null_device();
        o.out = platform::Stdio::null_device();
        o.err = platform::Stdio::null_device();
        if (auto p = platform::spawn(o); p.ok()) (void)p->wait();
    };
    // The main window's client rectangle on the screen, once it is up.
    auto main_window_rect = [&]() -> std::optional<platform::ScreenRect> {
        auto control = platform::WindowControl::open();
        if (!control.ok()) return std::nullopt;
        for (int i = 0; i < 200; ++i) {
            auto f = control->find_by_title("Quorvale Tools — Việt Hóa");
            if (f.ok() && *f)
                if (auto r = control->client_rect(**f); r.ok() && r->width > 0) return *r;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    };
    const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    int code = 0;
    // The share of a core a process used while the caller slept for `span`.
    auto measure = [&](Watched& w, int span) -> std::optional<double> {
        const auto c0 = cpu_ticks(w.process.id());
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(span));
        const auto c1 = cpu_ticks(w.process.id());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!c0 || !c1) return std::nullopt;
        return 100.0 * static_cast<double>(*c1 - *c0) / hz / wall;
    };

    platform::SpawnOptions o;
    o.program = exe;
    o.args = {"--overlay"};
    o.in = platform::Stdio::pipe();
    o.out = platform::Stdio::null_device();
    o.err = platform::Stdio::null_device();
    std::optional<Watched> overlay;
    if (auto p = platform::spawn(o); p.ok()) {
        overlay_window::OverlayFrame frame = overlay_window::initial_overlay_frame();
        frame.translated_vi = "Thám tử, đêm nay hãy bảo vệ lõi Vaelium.";
        frame.speaker = "Maravelle";
        std::string line;
        overlay_window::serialize_overlay_frame(frame, line);
        (void)p->stdin_pipe().write(line + "\n");
        overlay.emplace(Watched{"overlay", std::move(*p)});
    }
    auto overlay_t0 = std::chrono::steady_clock::now();
    unsigned long long overlay_c0 = 0;
    bool overlay_started = false;

    // A page: where to click in the window to get there from the page before (none: where the
    // window opens), and how long to wait before the measurement (the setup step 3 checklist runs
    // 3.6 s).
    struct Page {
        const char* name;
        std::vector<std::pair<int, int>> clicks;  // from the window's bottom-right corner when negative
        int settle_s = 2;
    };
    struct Run {
        const char* name;
        bool setup_done;
        std::vector<Page> pages;
    };
    const Run runs[] = {
        {"setup", false,
         {{"step 1", {}, 4}, {"step 2", {{-60, -34}}}, {"step 3", {{-59, -34}}, 5}}},
        {"home", true,
         {{"home", {}, 4},
          {"settings: font", {{183, 128}}},
          {"settings: glossary", {{162, 209}}},
          {"settings: pronouns", {{268, 209}}},
          {"settings: OCR", {{382, 209}}},
          {"settings: mod", {{476, 209}}},
          {"settings: updates", {{556, 209}}},
          {"settings: log", {{634, 209}}},
          {"focused text field", {{77, 209}, {220, 408}}}}},
    };
    for (const Run& run : runs) {
        auto w = start_main(run.name, run.setup_done);
        if (!w) {
            std::printf("%-22s did not start\n", run.name);
            code = 1;
            continue;
        }
        const auto rect = main_window_rect();
        if (!rect) {
            std::printf("%-22s no window\n", run.name);
            code = 1;
        }
        for (const Page& page : run.pages) {
            if (!rect) break;
            for (auto [x, y] : page.clicks) {
                const int sx = rect->x + (x < 0 ? rect->width + x : x), sy = rect->y + (y < 0 ? rect->height + y : y);
                xdotool({"mousemove", std::to_string(sx), std::to_string(sy)});
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                xdotool({"click", "1"});
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            std::this_thread::sleep_for(std::chrono::seconds(page.settle_s));
            if (overlay && !overlay_started) {
                overlay_c0 = cpu_ticks(overlay->process.id()).value_or(0);
                overlay_t0 = std::chrono::steady_clock::now();
                overlay_started = true;
            }
            const auto share = measure(*w, seconds);
            if (!share) {
                std::printf("main window, %-22s ended before the measurement finished\n", page.name);
                code = 1;
                break;
            }
            std::printf("main window, %-22s idle %d s: %.2f%% of a core\n", page.name, seconds, *share);
        }
        (void)w->process.terminate();
        (void)w->process.wait();
    }
    if (overlay) {
        const auto end = cpu_ticks(overlay->process.id());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - overlay_t0).count();
        if (!end || !overlay_started) {
            std::printf("overlay ended before the measurement finished\n");
            code = 1;
        } else {
            std::printf("overlay child, showing a line, idle %.0f s: %.2f%% of a core\n", wall,
                        100.0 * static_cast<double>(*end - overlay_c0) / hz / wall);
        }
        (void)overlay->process.terminate();
        (void)overlay->process.wait();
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
