// Child processes: spawn with each standard handle inherited, a pipe, a file or the null device;
// pipe reads and writes; waits, exit codes and termination; detached starts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace qv::platform {

// The writing end of a pipe. Movable; an empty or closed pipe fails every write. Closing it (or
// dropping it) makes the reader see the end of its input.
class WritePipe {
public:
    WritePipe();
    ~WritePipe();
    WritePipe(WritePipe&&) noexcept;
    WritePipe& operator=(WritePipe&&) noexcept;

    bool is_open() const;
    // Writes all bytes, or fails (a reader that has gone away is an error, never a signal).
    Status write(std::string_view bytes);
    void close();

    struct Impl;
    explicit WritePipe(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// The reading end of a pipe, with its own buffer of 8192 bytes. Movable, so a reader thread can
// own it while the process handle stays with its owner.
class ReadPipe {
public:
    ReadPipe();
    ~ReadPipe();
    ReadPipe(ReadPipe&&) noexcept;
    ReadPipe& operator=(ReadPipe&&) noexcept;

    bool is_open() const;
    // Up to `size` bytes; 0 at the end of the input. Blocks until data or end.
    Result<std::size_t> read(char* data, std::size_t size);
    // The next line without its line feed and one carriage return before it; text after the last
    // line feed comes as a last line; nullopt at the end. Bytes are passed on unchecked.
    Result<std::optional<std::string>> read_line();
    // Everything up to the end of the input.
    Result<std::string> read_all();
    void close();

    struct Impl;
    explicit ReadPipe(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// What a child's standard handle is connected to.
struct Stdio {
    enum class Kind { inherit, pipe, null_device, file, file_or_null };
    Kind kind = Kind::inherit;
    std::filesystem::path path;  // for file kinds: created anew or truncated; a link there is refused on Linux

    static Stdio inherit() { return {Kind::inherit, {}}; }
    static Stdio pipe() { return {Kind::pipe, {}}; }
    static Stdio null_device() { return {Kind::null_device, {}}; }
    // Opening the file fails the spawn.
    static Stdio file(std::filesystem::path p) { return {Kind::file, std::move(p)}; }
    // The null device instead when the file cannot be created.
    static Stdio file_or_null(std::filesystem::path p) { return {Kind::file_or_null, std::move(p)}; }
};

struct SpawnOptions {
    std::filesystem::path program;  // the executable itself; PATH is not searched
    std::vector<std::string> args;  // UTF-8 arguments after the program name
    std::optional<std::filesystem::path> working_dir;  // else the parent's
    Stdio in = Stdio::inherit();
    Stdio out = Stdio::inherit();
    Stdio err = Stdio::inherit();
    // Windows: start a console program without a console window. No effect on Linux.
    bool hide_console_window = false;
};

// A started child. Owned by one thread at a time; its pipes can be moved out to other threads.
// Dropping it closes the parent's pipe ends and never kills the child (a child still running is
// reaped in the background on Linux, so it leaves no zombie).
class Process {
public:
    Process();
    ~Process();
    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;

    // The parent's ends of the pipes asked for; closed (empty) pipes for the other kinds.
    WritePipe& stdin_pipe();
    ReadPipe& stdout_pipe();
    ReadPipe& stderr_pipe();

    // The operating system's process id.
    int id() const;
    // True until the child has ended (false too when its state cannot be read).
    bool is_running();
    // Blocks until the child ends; its exit code. A child ended by a signal on Linux gives
    // 128 + the signal number; on Windows the 32-bit code comes bit for bit (cast it back to
    // uint32_t to show it). Later calls give the same code.
    Result<int> wait();
    // The exit code when the child ends within `timeout_ms` (0: just look), else nullopt.
    Result<std::optional<int>> wait_for(int timeout_ms);
    // Kills the child at once (exit code 1 on Windows, SIGKILL on Linux). A child that has
    // already ended counts as success. Does not wait.
    Status terminate();

    struct Impl;
    explicit Process(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// Starts a child as the options say. Errors carry the operating system's message; callers add
// their context.
Result<Process> spawn(const SpawnOptions& options);

// Starts a program that the caller never waits for or observes, with the standard handles
// inherited: returns once it is started (or failed to start) and leaves no zombie behind.
Status start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::optional<std::filesystem::path>& working_dir,
                      bool hide_console_window = false);

// Like start_detached, with the argument text given whole after the program's quoted path, for
// a program that reads its command line itself (cmd), these variables added to (or replaced in)
// the environment it gets, and the working folder (else the parent's). Windows only; elsewhere a
// "not available on this system" error.
Status start_detached_command_line(const std::filesystem::path& program, const std::string& arguments,
                                   const std::vector<std::pair<std::string, std::string>>& environment,
                                   bool hide_console_window,
                                   const std::optional<std::filesystem::path>& working_dir = std::nullopt);

// The operating system's id of the running process.
int current_process_id();

}  // namespace qv::platform
