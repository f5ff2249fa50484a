/*
 * Gives tests folders and environment values that last for a scope, runs child programs and
 * captures their output, and reads and writes whole files. The two scope classes do their work in
 * the constructor and undo it in the destructor, so nested overrides of one variable unwind in
 * reverse order. Failures to make a folder, spawn a program or start a thread are thrown as
 * std::runtime_error, while cleanup goes on quietly past errors.
 */
#include "support/test_support.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <pthread.h>

#include "platform/process.h"

namespace qv::test {

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The random number keeps processes apart, the counter keeps folders within one process
        // apart.
        auto candidate = base / ("qv-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
        std::error_code ec;
        // False also when the folder already exists, so a name is taken only by the object that
        // created it; otherwise the next attempt draws a new one.
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore permissions a test may have taken away, so the folder can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator enters a folder on the next increment, so its permissions are back before
        // it is opened. Links are left out because permissions() follows them and would change a
        // target outside this folder.
        std::error_code ignored;
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    // The walk visits what is inside path_, not path_ itself.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

#ifdef _WIN32
namespace {

// The wide C runtime calls, so that UTF-8 names and values survive (the narrow ones go through
// the ANSI code page). An empty value removes the variable there.
std::wstring wide(const std::string& utf8) {
    // A path built from char8_t text is decoded as UTF-8, whatever the code page.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

std::optional<std::string> wide_getenv(const std::string& name) {
    const wchar_t* v = _wgetenv(wide(name).c_str());
    if (v == nullptr) return std::nullopt;
    auto u8 = std::filesystem::path(v).u8string();
    return std::string(u8.begin(), u8.end());
}

}  // namespace
#endif

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
#ifdef _WIN32
    old_ = wide_getenv(name_);
    _wputenv_s(wide(name_).c_str(), value ? wide(*value).c_str() : L"");
#else
    // Copied at once, as the call below may overwrite the text getenv points to. An unset variable
    // leaves old_ empty, which the destructor tells apart from one set to "".
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
#endif
}

ScopedEnv::~ScopedEnv() {
#ifdef _WIN32
    _wputenv_s(wide(name_).c_str(), old_ ? wide(*old_).c_str() : L"");
#else
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
#endif
}

RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::optional<std::filesystem::path>& working_dir) {
    platform::SpawnOptions opts;
    opts.program = program;
    opts.args = args;
    opts.working_dir = working_dir;
    opts.in = platform::Stdio::null_device();
    opts.out = platform::Stdio::pipe();
    opts.err = platform::Stdio::pipe();
    auto proc = platform::spawn(opts);
    if (!proc.ok()) throw std::runtime_error("spawn: " + proc.error().to_string());
    RunResult result;
    // Read both streams at once so that neither pipe can fill up and stall the child.
    std::thread err_reader([&] {
        auto e = proc->stderr_pipe().read_all();
        if (e.ok()) result.err = std::move(*e);
    });
    auto o = proc->stdout_pipe().read_all();
    if (o.ok()) result.out = std::move(*o);
    // The other thread writes result.err, so it must finish before result is used or returned.
    err_reader.join();
    auto code = proc->wait();
    // -1 stands for a wait that failed, not for a code the program returned.
    result.exit_code = code.ok() ? *code : -1;
#ifdef _WIN32
    // Console lines end in CR LF on Windows; the tests compare lines.
    for (std::string* text : {&result.out, &result.err}) {
        // Drops a CR only right before an LF: "a\r\nb\rc" becomes "a\nb\rc".
        std::string lf;
        lf.reserve(text->size());
        for (std::size_t i = 0; i < text->size(); ++i)
            if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n')) lf += (*text)[i];
        *text = std::move(lf);
    }
#endif
    return result;
}

bool can_make_links() {
    // Tried once per process with a real folder link; later calls reuse the answer.
    static const bool can = [] {
        TempDir dir;
        std::error_code ec;
        std::filesystem::create_directory_symlink(dir.path(), dir.path() / "link", ec);
        return !ec;
    }();
    return can;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    // A bare file name has no parent, so there is no folder to create.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps "\n" from turning into CR LF on Windows.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

void run_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    // Without captures the lambda converts to the plain function pointer pthread_create takes, so
    // `fn` travels as the argument. Passing its address is enough because the join below outlasts
    // the call. `fn` must not throw: an exception cannot cross to the waiting thread.
    auto call = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    int rc = pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&fn));
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start a thread");
    pthread_join(thread, nullptr);
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace qv::test
