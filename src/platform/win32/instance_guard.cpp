#include "platform/instance_guard.h"

#include <windows.h>

#include "platform/win32/win32_text.h"

namespace qv::platform {
namespace {

// A named mutex in the session's namespace: the system drops it with the last handle, so an
// instance that crashed never leaves a stale guard.
class MutexGuard : public InstanceGuard {
public:
    explicit MutexGuard(HANDLE h) : h_(h) {}
    ~MutexGuard() override { CloseHandle(h_); }

private:
    HANDLE h_;
};

}  // namespace

std::unique_ptr<InstanceGuard> acquire_instance_guard() {
    std::wstring name = win32::widen(kInstanceGuardName);
    const DWORD n = GetEnvironmentVariableW(win32::widen(kInstanceGuardSuffixEnv).c_str(), nullptr, 0);
    if (n > 1) {
        std::wstring suffix(n, L'\0');
        const DWORD got = GetEnvironmentVariableW(win32::widen(kInstanceGuardSuffixEnv).c_str(), suffix.data(), n);
        suffix.resize(got);
        if (!suffix.empty()) name += L"-" + suffix;
    }
    HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    if (h == nullptr) return nullptr;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        return nullptr;
    }
    return std::make_unique<MutexGuard>(h);
}

}  // namespace qv::platform
