/*
 * Starts child programs and talks to them through pipes. spawn plans the three standard handles,
 * lets posix_spawn wire them up, and returns a Process that owns the child's id and this side's
 * pipe ends. Every look at the child's end goes through one reap step, which stores the exit code
 * so that later calls never wait on the same id twice. start_detached takes another road: it forks
 * twice and keeps no handle, learning through a close-on-exec pipe whether the program could be
 * started.
 */
#include "platform/process.h"

#include "platform/pipe_buffer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "util/file.h"

extern char** environ;

namespace qv::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kPipeBuffer = 8192;

// Owns one descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    // The source is left at -1, so exactly one object closes the descriptor.
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Moves a new descriptor to 3 or above, close-on-exec, so that it can never be one of the
// standard handles a child is given (dup2 onto itself would keep it close-on-exec).
Result<Fd> above_stdio(int fd) {
    // Ownership is taken at once, so the descriptor is closed on every path but the direct return.
    // If this process runs with its input closed, a new descriptor can be 0: it is then copied to
    // 3 or above, and the 0 is closed when this object goes.
    Fd owned(fd);
    if (fd >= 3) return owned;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return os_error(errno);
    return Fd(moved);
}

Result<Fd> open_cloexec(const char* path, int flags) {
    int fd = ::open(path, flags | O_CLOEXEC, 0666);
    if (fd < 0) return os_error(errno);
    return above_stdio(fd);
}

struct PipePair {
    Fd read_end;
    Fd write_end;
};

Result<PipePair> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return os_error(errno);
    // Both ends are wrapped before either is moved, so a failure on the first still closes the
    // second.
    Fd r(fds[0]), w(fds[1]);
    QV_ASSIGN_OR_RETURN(Fd r2, above_stdio(r.release()));
    QV_ASSIGN_OR_RETURN(Fd w2, above_stdio(w.release()));
    return PipePair{std::move(r2), std::move(w2)};
}

// Follows the shell convention: a normal exit with 3 gives 3, and an end by SIGKILL (9) gives 128
// + 9 = 137. A result of 137 can therefore also be a plain exit with that number.
int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

// The pointers borrow from the given strings, so both arguments must stay alive and unchanged
// until the exec is done. Two arguments give four entries: the program, the two, and the closing
// null that exec needs.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

// ---- WritePipe -------------------------------------------------------------------------------

struct WritePipe::Impl {
    Fd fd;
};

WritePipe::WritePipe() = default;
WritePipe::WritePipe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WritePipe::~WritePipe() = default;
WritePipe::WritePipe(WritePipe&&) noexcept = default;
WritePipe& WritePipe::operator=(WritePipe&&) noexcept = default;

bool WritePipe::is_open() const { return impl_ && impl_->fd.valid(); }

void WritePipe::close() { impl_.reset(); }

Status WritePipe::write(std::string_view bytes) {
    if (!is_open()) return os_error(EBADF);
    // A reader that has gone away raises SIGPIPE, which would end this whole process: keep it
    // blocked in this thread for the write and take away the one the write raised.
    sigset_t pipe_set, old_mask, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
    sigemptyset(&pending);
    sigpending(&pending);
    // Asked before writing, because a SIGPIPE already waiting was not raised by this write and
    // must stay pending for whoever expects it.
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    int err = 0;
    while (!bytes.empty()) {
        ssize_t n = ::write(impl_->fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        // A pipe may take only part of the data: if 4 of 10 bytes go in, the loop comes round with
        // the last 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // This has to happen before the old mask returns, since unblocking with the signal still
    // pending would deliver it. The zero timeout keeps the call from waiting if there is none to
    // take.
    if (err == EPIPE && !was_pending) {
        timespec zero{};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    if (err != 0) return os_error(err);
    return ok_status();
}

// ---- ReadPipe --------------------------------------------------------------------------------

struct ReadPipe::Impl {
    Fd fd;
    std::vector<char> buf = std::vector<char>(kPipeBuffer);
    std::size_t pos = 0;
    std::size_t len = 0;

    // Refills an empty buffer; false at the end of the input.
    Result<bool> fill() {
        // Call this only when the buffered bytes are used up, because the read starts again at the
        // front of the buffer. At the end of input len becomes 0; on an error pos and len keep
        // their old values.
        for (;;) {
            ssize_t n = ::read(fd.get(), buf.data(), buf.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return os_error(errno);
            }
            pos = 0;
            len = static_cast<std::size_t>(n);
            return n > 0;
        }
    }
};

ReadPipe::ReadPipe() = default;
ReadPipe::ReadPipe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ReadPipe::~ReadPipe() = default;
ReadPipe::ReadPipe(ReadPipe&&) noexcept = default;
ReadPipe& ReadPipe::operator=(ReadPipe&&) noexcept = default;

bool ReadPipe::is_open() const { return impl_ && impl_->fd.valid(); }

void ReadPipe::close() { impl_.reset(); }

Result<std::size_t> ReadPipe::read(char* data, std::size_t size) {
    if (!is_open()) return os_error(EBADF);
    return pipe_buffer::read(*impl_, data, size);
}

Result<std::optional<std::string>> ReadPipe::read_line() {
    if (!is_open()) return os_error(EBADF);
    return pipe_buffer::read_line(*impl_);
}

Result<std::string> ReadPipe::read_all() {
    if (!is_open()) return os_error(EBADF);
    return pipe_buffer::read_all(*impl_);
}

// ---- Process ---------------------------------------------------------------------------------

struct Process::Impl {
    pid_t pid = -1;
    bool reaped = false;
    int code = 0;
    WritePipe in;
    ReadPipe out;
    ReadPipe err;

    // One non-blocking (or blocking) look at the child; true once it has been reaped.
    Result<bool> reap(bool block) {
        // A child can be collected only once. Another waitpid on the same id would fail, or could
        // catch a newer child that was given the number, so the stored code answers from here on.
        if (reaped) return true;
        int status = 0;
        for (;;) {
            pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return os_error(errno);
            // Zero comes back only with WNOHANG and means the child has not ended yet.
            if (r == 0) return false;
            reaped = true;
            code = exit_code_of(status);
            return true;
        }
    }
};

Process::Process() = default;
Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&& o) noexcept {
    if (this != &o) {
        // The old child goes through the full destructor here. A defaulted assignment would
        // destroy just the Impl, closing the pipes but never collecting the child.
        Process dropped(std::move(*this));
        impl_ = std::move(o.impl_);
    }
    return *this;
}

Process::~Process() {
    if (!impl_) return;
    // The pipes close before the child is looked at. A child waiting for more input then sees its
    // end and can finish by itself.
    impl_->in.close();
    impl_->out.close();
    impl_->err.close();
    if (impl_->pid <= 0) return;
    auto done = impl_->reap(false);
    if (!done.ok() || *done) return;
    // Still running: like a closed handle on Windows, let it run, but collect it when it ends.
    pid_t pid = impl_->pid;
    try {
        std::thread([pid] {
            int status;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread: the child stays a zombie until this process ends.
    }
}

// Stand in for the pipes of a Process without a child, so the accessors can return a reference in
// every case. They are never open, so reads and writes on them fail with EBADF.
static WritePipe g_closed_write;
static ReadPipe g_closed_read;

WritePipe& Process::stdin_pipe() { return impl_ ? impl_->in : g_closed_write; }
ReadPipe& Process::stdout_pipe() { return impl_ ? impl_->out : g_closed_read; }
ReadPipe& Process::stderr_pipe() { return impl_ ? impl_->err : g_closed_read; }

int Process::id() const { return impl_ ? impl_->pid : -1; }

bool Process::is_running() {
    if (!impl_) return false;
    auto done = impl_->reap(false);
    // A failed waitpid counts as not running, so a loop on this call cannot spin forever on an id
    // that can no longer be waited for.
    return done.ok() && !*done;
}

Result<int> Process::wait() {
    if (!impl_) return os_error(ECHILD);
    // Blocks until the child ends, and returns the same code again when called later. Drain piped
    // output first: a child that has filled its pipe stops in its write, and this wait would then
    // never return.
    QV_TRY(impl_->reap(true));
    return impl_->code;
}

Result<std::optional<int>> Process::wait_for(int timeout_ms) {
    if (!impl_) return os_error(ECHILD);
    using clock = std::chrono::steady_clock;
    // A zero or negative timeout still gives one look at the child. The steady clock keeps the
    // limit right when the system time is changed.
    const auto deadline = clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    auto step = std::chrono::microseconds(500);
    for (;;) {
        QV_ASSIGN_OR_RETURN(bool done, impl_->reap(false));
        if (done) return std::optional<int>(impl_->code);
        auto now = clock::now();
        if (now >= deadline) return std::optional<int>();
        std::this_thread::sleep_for(std::min<clock::duration>(step, deadline - now));
        // The pause doubles from 0.5 ms through 1, 2, 4, 8 and 16 ms and then stays at 20 ms.
        // Short children are noticed quickly, while long waits cost few wakeups.
        step = std::min(step * 2, std::chrono::microseconds(20000));
    }
}

Status Process::terminate() {
    if (!impl_) return os_error(ESRCH);
    // Once reaped, the id may belong to another process by now: never signal it.
    if (impl_->reaped) return ok_status();
    // ESRCH is taken as success, as there is nothing left to end. The killed child still has to be
    // collected by a wait or the destructor.
    if (::kill(impl_->pid, SIGKILL) != 0 && errno != ESRCH) return os_error(errno);
    return ok_status();
}

// ---- spawn -----------------------------------------------------------------------------------

namespace {

// The child's end of one standard handle and the parent's end of its pipe, if any.
struct StdioPlan {
    Fd child;
    Fd parent;
};

// Leaves child empty for an inherited handle, which tells spawn to add no redirection. parent is
// set only for a pipe, and is the opposite end: for the child's input the child reads and this
// process writes.
Result<StdioPlan> plan_stdio(const Stdio& s, bool is_input) {
    StdioPlan plan;
    switch (s.kind) {
        case Stdio::Kind::inherit:
            break;
        case Stdio::Kind::pipe: {
            QV_ASSIGN_OR_RETURN(PipePair p, make_pipe());
            plan.child = std::move(is_input ? p.read_end : p.write_end);
            plan.parent = std::move(is_input ? p.write_end : p.read_end);
            break;
        }
        case Stdio::Kind::null_device: {
            QV_ASSIGN_OR_RETURN(plan.child, open_cloexec("/dev/null", O_RDWR));
            break;
        }
        case Stdio::Kind::file:
        case Stdio::Kind::file_or_null: {
            // An output file is never opened through a link: one planted there would be truncated.
            const int flags = is_input ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
            auto f = open_cloexec(s.path.c_str(), flags);
            if (f.ok()) {
                plan.child = std::move(*f);
            } else if (s.kind == Stdio::Kind::file_or_null) {
                // Any failure to open the file leads here, not just a missing one, so the caller
                // is not told that the data goes nowhere.
                QV_ASSIGN_OR_RETURN(plan.child, open_cloexec("/dev/null", O_RDWR));
            } else {
                return std::move(f).error().with_context("open " + path_text(s.path));
            }
            break;
        }
    }
    return plan;
}

// Owns the spawn attribute objects.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

Result<Process> spawn(const SpawnOptions& options) {
    std::error_code ec;
    // Made absolute before the child changes folder: "bin/tool" is looked up from this process's
    // current folder, even when working_dir is somewhere else.
    const fs::path program = fs::absolute(options.program, ec);
    if (ec) return error_from(ec);
    const std::string program_text = program.string();

    QV_ASSIGN_OR_RETURN(StdioPlan in, plan_stdio(options.in, true));
    QV_ASSIGN_OR_RETURN(StdioPlan out, plan_stdio(options.out, false));
    QV_ASSIGN_OR_RETURN(StdioPlan err, plan_stdio(options.err, false));

    SpawnSetup setup;
    int rc = 0;
    const StdioPlan* plans[3] = {&in, &out, &err};
    // dup2 clears close-on-exec on the copy, so targets 0 to 2 survive the exec while the
    // originals close. As each source is 3 or above, filling one target cannot overwrite the
    // source of a later one.
    for (int target = 0; target < 3 && rc == 0; ++target) {
        if (plans[target]->child.valid())
            rc = posix_spawn_file_actions_adddup2(&setup.actions, plans[target]->child.get(), target);
    }
    std::string dir_text;
    if (rc == 0 && options.working_dir) {
        dir_text = options.working_dir->string();
        rc = posix_spawn_file_actions_addchdir_np(&setup.actions, dir_text.c_str());
    }
    // The child starts with no blocked signals and the default action for every signal, whatever
    // this process (or the thread that spawns) has set up.
    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    // The system does not let these two change their action, so they are left out of the set.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &empty);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &all);
    if (rc == 0) rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The posix_spawn family returns its error number instead of setting errno, so rc is what gets
    // reported, here and after the spawn.
    if (rc != 0) return os_error(rc);

    std::vector<char*> argv = argv_of(program_text, options.args);
    pid_t pid = -1;
    rc = ::posix_spawn(&pid, program_text.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (rc != 0) return os_error(rc);

    auto impl = std::make_unique<Process::Impl>();
    impl->pid = pid;
    if (in.parent.valid())
        impl->in = WritePipe(std::make_unique<WritePipe::Impl>(WritePipe::Impl{std::move(in.parent)}));
    auto reader = [](Fd fd) {
        auto r = std::make_unique<ReadPipe::Impl>();
        r->fd = std::move(fd);
        return ReadPipe(std::move(r));
    };
    if (out.parent.valid()) impl->out = reader(std::move(out.parent));
    if (err.parent.valid()) impl->err = reader(std::move(err.parent));
    // The child's ends close here with the plans, so the parent's reads see the end of output.
    return Process(std::move(impl));
}

// ---- start_detached --------------------------------------------------------------------------

Status start_detached(const fs::path& program, const std::vector<std::string>& args,
                      const std::optional<fs::path>& working_dir, bool /*hide_console_window*/) {
    std::error_code ec;
    const fs::path abs = fs::absolute(program, ec);
    if (ec) return error_from(ec);
    // Everything the children use is made before fork: between fork and exec only
    // async-signal-safe calls are allowed.
    const std::string program_text = abs.string();
    const std::string dir_text = working_dir ? working_dir->string() : std::string();
    const char* dir = working_dir ? dir_text.c_str() : nullptr;
    std::vector<char*> argv = argv_of(program_text, args);
    char** envp = environ;

    QV_ASSIGN_OR_RETURN(PipePair report, make_pipe());
    // Read out before the fork, so both children use a plain number and leave the owning object
    // alone.
    const int report_fd = report.write_end.get();

    pid_t middle = ::fork();
    if (middle < 0) return os_error(errno);
    if (middle == 0) {
        // The middle child: a new session, one more fork, and gone, so the program is adopted
        // by init and never becomes our zombie.
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                int e = errno;
                (void)!::write(report_fd, &e, sizeof e);
            }
            ::_exit(0);
        }
        // A blocked mask and ignored signals pass through exec, so both are reset here. Handlers
        // go first to their default for 1 to 31; the calls for SIGKILL and SIGSTOP fail, which
        // does no harm.
        sigset_t empty;
        sigemptyset(&empty);
        ::sigprocmask(SIG_SETMASK, &empty, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < 32; ++sig) ::sigaction(sig, &dfl, nullptr);
        // execve returns only on failure, and a failed chdir skips it. Either way the next lines
        // see the errno of the step that went wrong.
        if (dir == nullptr || ::chdir(dir) == 0) ::execve(argv[0], argv.data(), envp);
        int e = errno;
        (void)!::write(report_fd, &e, sizeof e);
        ::_exit(127);
    }
    // Our own write end must be closed before the read below; while it is open the pipe cannot
    // reach its end and the read would hang.
    report.write_end.reset();
    int status = 0;
    // Collects the middle child. The wait is short, since that child leaves right after its fork
    // and does not wait for the program.
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // The report pipe is close-on-exec: it reaches its end without data once exec succeeded.
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(report.read_end.get(), &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    // A whole int means a step failed: the second fork, the chdir or the exec. With ENOENT (2),
    // for example, the read returns 4 bytes holding 2, while a successful exec gives 0 bytes.
    if (n == static_cast<ssize_t>(sizeof child_errno)) return os_error(child_errno);
    return ok_status();
}

Status start_detached_command_line(const fs::path&, const std::string&,
                                   const std::vector<std::pair<std::string, std::string>>&, bool,
                                   const std::optional<fs::path>&) {
    return Error("a whole command line is a Windows start (not available on this system)");
}

int current_process_id() { return static_cast<int>(::getpid()); }

}  // namespace qv::platform
