/*
 * Starts child processes with CreateProcessW and talks to them through pipes. spawn() builds a
 * quoted command line, plans the three standard handles, and under a global lock creates the child
 * with just the handles it needs; the parent's pipe ends then go into a Process, which reads,
 * writes, waits and terminates. The child's ends must be closed in this process once it has
 * started, or reading its output would never reach an end. The two detached starters share the
 * quoting and path steps but pass on no handles by inheritance and keep none, so their programs
 * cannot be waited for afterwards.
 */
#include "platform/process.h"

#include "platform/pipe_buffer.h"

#include <windows.h>

#include <cwchar>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/win32/win32_text.h"
#include "util/file.h"

namespace qv::platform {
namespace fs = std::filesystem;
namespace {

// Serves both as the size asked for each pipe and as the size of a ReadPipe's own buffer.
constexpr std::size_t kPipeBuffer = 8192;

// Owns one kernel handle.
class Handle {
public:
    Handle() = default;
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, other calls with null. Folding both
    // into null leaves valid() and reset() a single case to test.
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { reset(); }
    // The source is left null, so exactly one object closes the handle.
    Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        // Without this test a move onto itself would close the handle it is meant to keep.
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr; }
    void reset() {
        if (h_ != nullptr) CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

// Handles become inheritable only while one spawn runs under this lock, so a child started at
// the same time from another thread never inherits another child's pipe end (it would hold that
// pipe open, and its reader would never see the end).
std::mutex g_spawn_mutex;

// One argument quoted the way the C runtime's command-line parser reads it back.
void append_quoted(std::wstring& cmd, const std::wstring& arg) {
    // An empty argument has to go through the quoting below and become "", or it would vanish from
    // the child's argument list.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        cmd += arg;
        return;
    }
    cmd += L'"';
    // The loop has no end condition of its own; it leaves when a run of backslashes, possibly of
    // length 0, reaches the end of the argument.
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        // Backslashes are counted first because their meaning depends on what follows: they are
        // plain text unless a double quote comes after them.
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            cmd.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            // Doubles the run and adds one more backslash to escape the quote itself: a\"b c is
            // written as "a\\\"b c" and read back as it was.
            cmd.append(backslashes * 2 + 1, L'\\');
            cmd += L'"';
        } else {
            cmd.append(backslashes, L'\\');
            cmd += arg[i];
        }
    }
    cmd += L'"';
}

// The program comes first because the child's C runtime takes the first word as argv[0].
std::wstring command_line(const fs::path& program, const std::vector<std::string>& args) {
    std::wstring cmd;
    append_quoted(cmd, program.wstring());
    for (const auto& a : args) {
        cmd += L' ';
        append_quoted(cmd, win32::widen(a));
    }
    return cmd;
}

SECURITY_ATTRIBUTES inheritable() {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    return sa;
}

Result<Handle> open_null_device() {
    SECURITY_ATTRIBUTES sa = inheritable();
    HANDLE h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win32::last_error();
    return Handle(h);
}

// The child's end of one standard handle and the parent's end of its pipe, if any.
struct StdioPlan {
    Handle child;
    Handle parent;
};

// Works out one standard handle. `plan.child` is inheritable whenever it is set, and `plan.parent`
// is set only for a pipe. Call it with g_spawn_mutex held, since the handles it makes could
// otherwise slip into another child.
Result<StdioPlan> plan_stdio(const Stdio& s, DWORD which) {
    const bool is_input = which == STD_INPUT_HANDLE;
    StdioPlan plan;
    switch (s.kind) {
        case Stdio::Kind::inherit: {
            // Our own handle, duplicated as an inheritable copy for the child.
            HANDLE own = GetStdHandle(which);
            // A process without a console may have no standard handle; the plan then stays empty
            // and the child gets null for it.
            if (own != nullptr && own != INVALID_HANDLE_VALUE) {
                HANDLE dup = nullptr;
                if (DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &dup, 0, TRUE,
                                    DUPLICATE_SAME_ACCESS))
                    plan.child = Handle(dup);
            }
            break;
        }
        case Stdio::Kind::pipe: {
            // Only the child's end is inheritable: with the parent's end inherited too, the child
            // would hold its own input open and never see the end of it.
            HANDLE r = nullptr, w = nullptr;
            // With null security attributes both ends start out not inheritable, and just the
            // child's is switched on below.
            if (!CreatePipe(&r, &w, nullptr, kPipeBuffer)) return win32::last_error();
            // Owned at once, so that the error return below closes both ends.
            Handle read_end(r), write_end(w);
            // The child reads from its input but writes to its output and error, so the end it
            // gets depends on `which`.
            Handle& child_end = is_input ? read_end : write_end;
            if (!SetHandleInformation(child_end.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
                return win32::last_error();
            plan.child = std::move(child_end);
            plan.parent = std::move(is_input ? write_end : read_end);
            break;
        }
        case Stdio::Kind::null_device: {
            QV_ASSIGN_OR_RETURN(plan.child, open_null_device());
            break;
        }
        case Stdio::Kind::file:
        case Stdio::Kind::file_or_null: {
            SECURITY_ATTRIBUTES sa = inheritable();
            // Input must already exist, while output is created or emptied. The sharing flags let
            // others read, write, rename or delete the file while the child has it open.
            HANDLE h = CreateFileW(s.path.wstring().c_str(), is_input ? GENERIC_READ : GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                                   is_input ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                plan.child = Handle(h);
            } else if (s.kind == Stdio::Kind::file_or_null) {
                // Only file_or_null gets here: a file that cannot be opened is replaced by NUL,
                // and the reason is dropped.
                QV_ASSIGN_OR_RETURN(plan.child, open_null_device());
            } else {
                return win32::last_error().with_context("open " + path_text(s.path));
            }
            break;
        }
    }
    return plan;
}

}  // namespace

// ---- WritePipe -------------------------------------------------------------------------------

struct WritePipe::Impl {
    Handle h;
};

// The special members are defined here, after Impl, because unique_ptr needs the whole type to
// destroy it.
WritePipe::WritePipe() = default;
WritePipe::WritePipe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WritePipe::~WritePipe() = default;
WritePipe::WritePipe(WritePipe&&) noexcept = default;
WritePipe& WritePipe::operator=(WritePipe&&) noexcept = default;

bool WritePipe::is_open() const { return impl_ && impl_->h.valid(); }

// Dropping the handle is what lets the child see the end of its input, once it has read what is
// still in the pipe.
void WritePipe::close() { impl_.reset(); }

// Returns only when all bytes are handed over, so it blocks while the pipe is full and the child
// is not reading.
Status WritePipe::write(std::string_view bytes) {
    if (!is_open()) return win32::win_error(ERROR_INVALID_HANDLE);
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, so a longer text goes in pieces of at most 1 GiB; 2.5
        // GiB takes at least three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(impl_->h.get(), bytes.data(), chunk, &written, nullptr)) return win32::last_error();
        // Moves on by what was really written, which may be less than `chunk`.
        bytes.remove_prefix(written);
    }
    return ok_status();
}

// ---- ReadPipe --------------------------------------------------------------------------------

struct ReadPipe::Impl {
    Handle h;
    std::vector<char> buf = std::vector<char>(kPipeBuffer);
    std::size_t pos = 0;
    std::size_t len = 0;

    // Refills an empty buffer; false at the end of the input.
    Result<bool> fill() {
        DWORD n = 0;
        if (!ReadFile(h.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
            const DWORD e = GetLastError();
            // The writer closed its end: that is the end of the input.
            if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) n = 0;
            else return win32::win_error(e);
        }
        // New bytes go to the front of `buf`, over the old ones, so this may be called only when
        // those have been used up. At the end of the input both values are 0.
        pos = 0;
        len = n;
        return n > 0;
    }
};

ReadPipe::ReadPipe() = default;
ReadPipe::ReadPipe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ReadPipe::~ReadPipe() = default;
ReadPipe::ReadPipe(ReadPipe&&) noexcept = default;
ReadPipe& ReadPipe::operator=(ReadPipe&&) noexcept = default;

bool ReadPipe::is_open() const { return impl_ && impl_->h.valid(); }

void ReadPipe::close() { impl_.reset(); }

// This and the two methods below hand the same Impl to pipe_buffer, so they work on one shared
// buffer and position.
Result<std::size_t> ReadPipe::read(char* data, std::size_t size) {
    if (!is_open()) return win32::win_error(ERROR_INVALID_HANDLE);
    return pipe_buffer::read(*impl_, data, size);
}

Result<std::optional<std::string>> ReadPipe::read_line() {
    if (!is_open()) return win32::win_error(ERROR_INVALID_HANDLE);
    return pipe_buffer::read_line(*impl_);
}

Result<std::string> ReadPipe::read_all() {
    if (!is_open()) return win32::win_error(ERROR_INVALID_HANDLE);
    return pipe_buffer::read_all(*impl_);
}

// ---- Process ---------------------------------------------------------------------------------

struct Process::Impl {
    Handle process;
    DWORD pid = 0;
    WritePipe in;
    ReadPipe out;
    ReadPipe err;

    // Waits up to `ms`; the exit code once the child has ended.
    Result<std::optional<int>> look(DWORD ms) {
        // The wait decides whether the child has ended, not the exit code: a running process
        // reports 259, which a program may also return itself.
        const DWORD r = WaitForSingleObject(process.get(), ms);
        if (r == WAIT_TIMEOUT) return std::optional<int>();
        if (r != WAIT_OBJECT_0) return win32::last_error();
        DWORD code = 0;
        if (!GetExitCodeProcess(process.get(), &code)) return win32::last_error();
        // Exit codes are unsigned in Windows, so large ones come out negative: 0xC0000005 becomes
        // -1073741819.
        return std::optional<int>(static_cast<int>(code));
    }
};

Process::Process() = default;
Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&& o) noexcept {
    if (this != &o) {
        // Takes over the old state and closes its handles at the end of this block. A child that
        // was still running goes on.
        Process dropped(std::move(*this));
        impl_ = std::move(o.impl_);
    }
    return *this;
}

// Closing the handles leaves a running child running; the system frees it when it ends.
Process::~Process() = default;

// Stand for the pipes of a Process that holds no child. The accessors return references and need
// some object, and these are never open, so using them gives ERROR_INVALID_HANDLE.
static WritePipe g_closed_write;
static ReadPipe g_closed_read;

WritePipe& Process::stdin_pipe() { return impl_ ? impl_->in : g_closed_write; }
ReadPipe& Process::stdout_pipe() { return impl_ ? impl_->out : g_closed_read; }
ReadPipe& Process::stderr_pipe() { return impl_ ? impl_->err : g_closed_read; }

int Process::id() const { return impl_ ? static_cast<int>(impl_->pid) : -1; }

bool Process::is_running() {
    if (!impl_) return false;
    // A zero timeout only looks and does not wait. A wait that fails counts as not running.
    return WaitForSingleObject(impl_->process.get(), 0) == WAIT_TIMEOUT;
}

// A child blocks when its output pipe is full, so a caller that piped the output should read it to
// the end before waiting, or both may wait for ever.
Result<int> Process::wait() {
    if (!impl_) return win32::win_error(ERROR_INVALID_HANDLE);
    QV_ASSIGN_OR_RETURN(std::optional<int> code, impl_->look(INFINITE));
    if (!code) return win32::win_error(WAIT_TIMEOUT);
    return *code;
}

Result<std::optional<int>> Process::wait_for(int timeout_ms) {
    if (!impl_) return win32::win_error(ERROR_INVALID_HANDLE);
    // Negative times become 0, a mere look. Without that, -1 would turn into 0xFFFFFFFF, which is
    // INFINITE.
    return impl_->look(static_cast<DWORD>(std::max(timeout_ms, 0)));
}

// A child that has already ended counts as success. Success only means that the end was asked for:
// call wait() to be sure that the child is gone.
Status Process::terminate() {
    if (!impl_) return win32::win_error(ERROR_INVALID_HANDLE);
    if (WaitForSingleObject(impl_->process.get(), 0) == WAIT_OBJECT_0) return ok_status();
    if (!TerminateProcess(impl_->process.get(), 1)) {
        // Saved before the next wait, which could overwrite the last error.
        const DWORD e = GetLastError();
        // It may have ended between the look and the call.
        if (WaitForSingleObject(impl_->process.get(), 0) == WAIT_OBJECT_0) return ok_status();
        return win32::win_error(e);
    }
    return ok_status();
}

// ---- spawn -----------------------------------------------------------------------------------

namespace {

// A relative path is resolved against this process's current folder, not the child's working
// folder, and PATH is not searched.
Result<fs::path> absolute_program(const fs::path& program) {
    std::error_code ec;
    fs::path abs = fs::absolute(program, ec);
    if (ec) return error_from(ec);
    return abs;
}

// The attribute list that limits what a child inherits.
class AttributeList {
public:
    AttributeList() = default;
    ~AttributeList() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    // A copy would have a `list_` that points into the other object's storage and would delete the
    // same list twice.
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;

    // `handles` must outlive the list's use.
    bool set_handle_list(std::vector<HANDLE>& handles) {
        SIZE_T size = 0;
        // This first call is expected to fail; it is made only to learn the size, which has to be
        // known before the storage is made.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0) return false;
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
        // Set only once the list is initialized, so the destructor never deletes raw storage, yet
        // still cleans up if the update below fails.
        list_ = list;
        return UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                         handles.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE;
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The Unicode flag matters only when an environment block is passed; with a null block the child
// gets a copy of ours.
DWORD creation_flags(bool hide_console_window) {
    return CREATE_UNICODE_ENVIRONMENT | (hide_console_window ? CREATE_NO_WINDOW : 0);
}

}  // namespace

// Errors before or in CreateProcessW return early, and the Handle members of the plans then close
// every pipe end and file opened so far.
Result<Process> spawn(const SpawnOptions& options) {
    QV_ASSIGN_OR_RETURN(fs::path program, absolute_program(options.program));
    std::wstring cmd = command_line(program, options.args);
    const std::wstring app = program.wstring();
    const std::wstring dir = options.working_dir ? options.working_dir->wstring() : std::wstring();

    PROCESS_INFORMATION pi{};
    // Declared outside the locked block because the parent's ends are still needed after it.
    StdioPlan in, out, err;
    {
        // Held from the making of the first inheritable handle until the child's ends are closed
        // again.
        std::lock_guard lock(g_spawn_mutex);
        QV_ASSIGN_OR_RETURN(in, plan_stdio(options.in, STD_INPUT_HANDLE));
        QV_ASSIGN_OR_RETURN(out, plan_stdio(options.out, STD_OUTPUT_HANDLE));
        QV_ASSIGN_OR_RETURN(err, plan_stdio(options.err, STD_ERROR_HANDLE));

        STARTUPINFOEXW si{};
        si.StartupInfo.cb = sizeof si;
        DWORD flags = creation_flags(options.hide_console_window);
        AttributeList attributes;
        std::vector<HANDLE> handles;
        // With all three inherited there is nothing to redirect, so the child takes the standard
        // handles as the system passes them on, with no handle list.
        const bool all_inherited = options.in.kind == Stdio::Kind::inherit &&
                                   options.out.kind == Stdio::Kind::inherit &&
                                   options.err.kind == Stdio::Kind::inherit;
        if (!all_inherited) {
            si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
            si.StartupInfo.hStdInput = in.child.get();
            si.StartupInfo.hStdOutput = out.child.get();
            si.StartupInfo.hStdError = err.child.get();
            // Null entries, from an inherited stream that has no handle, are left out, as is a
            // handle already listed.
            for (HANDLE h : {in.child.get(), out.child.get(), err.child.get()})
                if (h != nullptr && std::find(handles.begin(), handles.end(), h) == handles.end()) handles.push_back(h);
            // The child inherits its three handles and nothing else of ours (not the handles
            // this process was given, nor any other). Without the list, the lock above still
            // keeps other children's pipe ends out.
            if (!handles.empty() && attributes.set_handle_list(handles)) {
                si.lpAttributeList = attributes.get();
                flags |= EXTENDED_STARTUPINFO_PRESENT;
            }
        }
        // The inherit flag has to be true for a handle list to work; it is false only when there
        // is redirection but no handle to pass. `cmd` is not const because CreateProcessW may
        // write into its buffer.
        if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, all_inherited || !handles.empty(), flags,
                            nullptr, options.working_dir ? dir.c_str() : nullptr, &si.StartupInfo, &pi))
            return win32::last_error();
        // The child's ends close here, so the parent's reads see the end of the child's output.
        in.child.reset();
        out.child.reset();
        err.child.reset();
    }
    CloseHandle(pi.hThread);

    auto impl = std::make_unique<Process::Impl>();
    impl->process = Handle(pi.hProcess);
    impl->pid = pi.dwProcessId;
    // A stream that was not piped keeps its default, closed pipe object, so using it gives an
    // error and no crash.
    if (in.parent.valid())
        impl->in = WritePipe(std::make_unique<WritePipe::Impl>(WritePipe::Impl{std::move(in.parent)}));
    auto reader = [](Handle h) {
        auto r = std::make_unique<ReadPipe::Impl>();
        r->h = std::move(h);
        return ReadPipe(std::move(r));
    };
    if (out.parent.valid()) impl->out = reader(std::move(out.parent));
    if (err.parent.valid()) impl->err = reader(std::move(err.parent));
    return Process(std::move(impl));
}

// ---- start_detached --------------------------------------------------------------------------

Status start_detached(const fs::path& program, const std::vector<std::string>& args,
                      const std::optional<fs::path>& working_dir, bool hide_console_window) {
    // No spawn lock is taken here: the inherit flag below is FALSE, so an inheritable handle made
    // by a spawn() in another thread is not passed on.
    QV_ASSIGN_OR_RETURN(fs::path abs, absolute_program(program));
    std::wstring cmd = command_line(abs, args);
    const std::wstring app = abs.wstring();
    const std::wstring dir = working_dir ? working_dir->wstring() : std::wstring();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Nothing is inherited but what the system passes on by itself (the console's handles), so
    // the started program holds none of our pipes open.
    if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                        creation_flags(hide_console_window) | CREATE_NEW_PROCESS_GROUP, nullptr,
                        working_dir ? dir.c_str() : nullptr, &si, &pi))
        return win32::last_error();
    // Closing both handles does not stop the program. From here on its exit code is out of reach,
    // and only a failure to start is reported.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return ok_status();
}

namespace {

// Folds a to z only; other letters must match exactly, so names that differ in the case of an
// accented letter count as different.
wchar_t upper_ascii(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool same_name(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper_ascii(a[i]) != upper_ascii(b[i])) return false;
    return true;
}

// This process's environment with `added` put in place of variables of the same name, as a
// block of NUL-ended "name=value" texts ended by one more NUL.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& added) {
    std::vector<std::pair<std::wstring, std::wstring>> wide;
    for (const auto& [name, value] : added) wide.emplace_back(win32::widen(name), win32::widen(value));
    std::wstring block;
    if (wchar_t* env = GetEnvironmentStringsW()) {
        // Each entry ends with a NUL, and an empty entry marks the end of the block.
        for (const wchar_t* p = env; *p != L'\0'; p += std::wcslen(p) + 1) {
            const std::wstring_view entry(p);
            // Entries such as "=C:=C:\x" keep their leading "=" in the name.
            const std::size_t eq = entry.find(L'=', 1);
            // For "Path=C:\x" the name is "Path"; an entry without a later "=" is taken whole.
            const std::wstring_view name = entry.substr(0, eq);
            bool replaced = false;
            for (const auto& a : wide) replaced = replaced || same_name(name, a.first);
            if (!replaced) block.append(entry).push_back(L'\0');
        }
        FreeEnvironmentStringsW(env);
    }
    // Added variables follow the kept ones. With only A=1 and B=2 the block is "A=1", NUL, "B=2",
    // NUL, and the last NUL below.
    for (const auto& [name, value] : wide) block.append(name + L"=" + value).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

}  // namespace

Status start_detached_command_line(const fs::path& program, const std::string& arguments,
                                   const std::vector<std::pair<std::string, std::string>>& environment,
                                   bool hide_console_window, const std::optional<fs::path>& working_dir) {
    QV_ASSIGN_OR_RETURN(fs::path abs, absolute_program(program));
    // Only the program is quoted here. `arguments` goes in as written, so the caller must already
    // have quoted any part that holds spaces.
    std::wstring cmd;
    append_quoted(cmd, abs.wstring());
    cmd += L' ';
    cmd += win32::widen(arguments);
    const std::wstring app = abs.wstring();
    std::wstring env = environment_block(environment);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // creation_flags says CREATE_UNICODE_ENVIRONMENT: the block is UTF-16.
    const std::wstring dir = working_dir ? working_dir->wstring() : std::wstring();
    if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                        creation_flags(hide_console_window) | CREATE_NEW_PROCESS_GROUP, env.data(),
                        working_dir ? dir.c_str() : nullptr, &si, &pi))
        return win32::last_error();
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return ok_status();
}

int current_process_id() { return static_cast<int>(GetCurrentProcessId()); }

}  // namespace qv::platform
