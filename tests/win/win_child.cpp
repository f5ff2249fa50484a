// Test helper of the Windows process tests: a small console program whose first argument says
// what it does. Wide entry point, so Vietnamese arguments and folders arrive whole.
//   lines       echo each input line as "got <line>", then "count <n>"; exit 0 at end of input
//   exit <n>    exit with the 32-bit code n
//   args        print each further argument on a line of its own, then the working folder
//   outerr      copy the input to the output, then "to-out" on the output and "to-err" on errors
//   sleep       print "ready", then sleep 30 seconds
//   touch <f>   write the working folder into file f (via a temporary name), then exit 0
//   hold <f> <how>
//               open file f as another program would hold it (how: none, read or readwrite
//               sharing, or lock: fully shared with the whole file locked), print "ready", and
//               keep it until the end of input
//   copy <f>    copy the input into file f line by line, each line flushed; exit 0 at its end
//   calib <v> --frame-editor <kind> <x> <y> <w> <h>
//               a frame-editor stand-in for the calibration tests: print "RECT x y w h", then as
//               variant v says (flow, ends, echo), then wait for the end of input
//   (none)      a game stand-in: wait up to 5 s for ../../go, then write the working folder and
//               the program's own name into ../../cwd.txt (via a temporary name)
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

std::string utf8(const std::filesystem::path& p) {
    auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

std::string utf8(const wchar_t* w) { return utf8(std::filesystem::path(w)); }

void put(std::FILE* f, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
    std::fflush(f);
}

// printf's escapes as the calibration tests use them: only "\\n".
std::string unescape(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (p[0] == '\\' && p[1] == 'n') {
            out += '\n';
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

int frame_editor_standin(int argc, wchar_t** argv) {
    if (argc < 9) return 100;
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const std::string variant = utf8(argv[2]), kind = utf8(argv[4]);
    put(stdout, "RECT " + utf8(argv[5]) + " " + utf8(argv[6]) + " " + utf8(argv[7]) + " " + utf8(argv[8]));
    if (variant == "flow") {
        if (kind == "roi") {
            put(stdout, "RECT 96 540 960 270");
        } else {
            put(stdout, "RECT 150 300 600 150");
            const char* go = std::getenv("QV_GO");
            while (go && !std::filesystem::exists(std::filesystem::u8path(go)))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::string last = unescape(std::getenv("QV_LAST"));
            std::fwrite(last.data(), 1, last.size(), stdout);
            std::fflush(stdout);
        }
    } else if (variant == "ends") {
        put(stderr, "editor log line");
        if (kind == "roi") {
            put(stdout, "RECT 1 2 300 300");
            return 0;
        }
    } else if (variant == "echo") {
        put(stderr, utf8(argv[3]) + " " + kind);
    }
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::string mode = argc > 1 ? utf8(argv[1]) : "";
    if (mode == "lines") {
        int count = 0;
        std::string line;
        while (std::getline(std::cin, line)) {
            put(stdout, "got " + line);
            ++count;
        }
        put(stdout, "count " + std::to_string(count));
        return 0;
    }
    if (mode == "calib") return frame_editor_standin(argc, argv);
    if (mode == "exit" && argc > 2) return static_cast<int>(std::stoul(utf8(argv[2])));
    if (mode == "args") {
        for (int i = 2; i < argc; ++i) put(stdout, utf8(argv[i]));
        put(stdout, utf8(std::filesystem::current_path()));
        return 0;
    }
    if (mode == "outerr") {
        std::string line;
        while (std::getline(std::cin, line)) put(stdout, line);
        put(stdout, "to-out");
        put(stderr, "to-err");
        return 0;
    }
    if (mode == "sleep") {
        put(stdout, "ready");
        std::this_thread::sleep_for(std::chrono::seconds(30));
        return 0;
    }
    if (mode == "copy" && argc > 2) {
        std::ofstream out(std::filesystem::path(argv[2]), std::ios::binary);
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            out << line << '\n' << std::flush;
        }
        return 0;
    }
    if (mode == "touch" && argc > 2) {
        const std::filesystem::path target(argv[2]);
        std::filesystem::path tmp = target;
        tmp += ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary);
            out << utf8(std::filesystem::current_path());
        }
        std::filesystem::rename(tmp, target);
        return 0;
    }
    if (mode == "hold" && argc > 3) {
        const std::string how = utf8(argv[3]);
        DWORD share = 0;
        if (how == "read") share = FILE_SHARE_READ;
        else if (how == "readwrite") share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        else if (how == "lock") share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        HANDLE h = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return 101;
        OVERLAPPED at{};
        if (how == "lock" && !LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at))
            return 102;
        put(stdout, "ready");
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        CloseHandle(h);
        return 0;
    }
    if (argc == 1) {
        for (int i = 0; i < 100 && !std::filesystem::exists("../../go"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        {
            std::ofstream out("../../cwd.txt.part", std::ios::binary);
            out << utf8(std::filesystem::current_path()) << "\n"
                << utf8(std::filesystem::path(argv[0]).stem()) << "\n";
        }
        std::filesystem::rename("../../cwd.txt.part", "../../cwd.txt");
        return 0;
    }
    return 100;
}
