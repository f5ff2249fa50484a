// Shared helpers of the test suite: temporary folders and environment overrides.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

// A fresh folder under the system temp folder, removed with everything in it at scope end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Sets (or with nullopt unsets) an environment variable for the scope, then restores it.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// What a finished child process printed and returned.
struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};
// Runs a program to its end (it inherits the environment), standard input the null device. On
// Windows the CR LF line ends of its output come back as LF.
RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::optional<std::filesystem::path>& working_dir = std::nullopt);

// Runs `fn` on a new thread with a stack of `stack_bytes` (the Windows main thread has 1 MB) and
// waits for it.
void run_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

// Whether this system lets the tests make symbolic links (wine makes none, nor does Windows
// without the developer mode); tests whose point is a link skip without them.
bool can_make_links();

// Writes a whole file, creating its folders.
void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

}  // namespace qv::test
