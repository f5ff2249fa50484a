#include "platform/win32/wine.h"

#include <windows.h>

namespace qv::platform::win32 {

bool running_under_wine() {
    // Wine's ntdll exports its version; the system's does not.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace qv::platform::win32
