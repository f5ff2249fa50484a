// The shell helpers on Windows: the common item dialog (IFileOpenDialog) for folders and files,
// and the system programs started from the system folder itself, never through PATH.
#include "platform/shell.h"

#include <windows.h>

#include <shobjidl.h>

#include <utility>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/win32/win32_text.h"

namespace qv::platform {

namespace {

namespace fs = std::filesystem;

// COM for this thread as long as the picker runs; left as it was found when another part of the
// program set it up in another mode already.
class ComApartment {
public:
    ComApartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        if (SUCCEEDED(hr_)) CoUninitialize();  // S_OK and S_FALSE each take one reference
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return hr_; }

private:
    HRESULT hr_;
};

template <class T>
class Com {
public:
    Com() = default;
    ~Com() {
        if (p_) p_->Release();
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** put() {
        if (p_) std::exchange(p_, nullptr)->Release();
        return &p_;
    }

private:
    T* p_ = nullptr;
};

// Text the shell allocated with CoTaskMemAlloc.
class TaskText {
public:
    TaskText() = default;
    ~TaskText() { CoTaskMemFree(p_); }
    TaskText(const TaskText&) = delete;
    TaskText& operator=(const TaskText&) = delete;
    PWSTR* put() { return &p_; }
    const wchar_t* get() const { return p_; }

private:
    PWSTR p_ = nullptr;
};

Error hr_error(HRESULT hr, const std::string& what) {
    return win32::win_error(static_cast<unsigned long>(hr)).with_context(what);
}

// Shows the dialog made ready by `prepare` and gives the chosen item's file-system path.
template <class Prepare>
Result<std::optional<fs::path>> run_open_dialog(const std::string& what, Prepare&& prepare) {
    ComApartment com;
    if (!com.usable()) return hr_error(com.result(), what);
    Com<IFileOpenDialog> dialog;
    HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(dialog.put()));
    if (FAILED(hr) || !dialog) return hr_error(hr, what);
    FILEOPENDIALOGOPTIONS options = 0;
    if (FAILED(hr = dialog->GetOptions(&options))) return hr_error(hr, what);
    if (FAILED(hr = prepare(dialog.get(), options))) return hr_error(hr, what);
    // Modal to our window when one of ours is active.
    hr = dialog->Show(GetActiveWindow());
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<fs::path>();
    if (FAILED(hr)) return hr_error(hr, what);
    Com<IShellItem> item;
    if (FAILED(hr = dialog->GetResult(item.put())) || !item) return hr_error(hr, what);
    TaskText path;
    if (FAILED(hr = item->GetDisplayName(SIGDN_FILESYSPATH, path.put())) || !path.get()) return hr_error(hr, what);
    return std::optional<fs::path>(fs::path(std::wstring(path.get())));
}

}  // namespace

Result<std::optional<fs::path>> pick_folder() {
    return run_open_dialog("pick a folder", [](IFileOpenDialog* d, FILEOPENDIALOGOPTIONS options) {
        return d->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    });
}

Result<std::optional<fs::path>> pick_file(std::string_view filter_label, const std::vector<std::string>& extensions) {
    std::wstring label = win32::widen(filter_label);
    std::wstring pattern;
    for (const auto& e : extensions) {
        if (e.empty()) continue;
        if (!pattern.empty()) pattern += L';';
        pattern += L"*." + win32::widen(e);
    }
    if (pattern.empty()) pattern = L"*.*";
    return run_open_dialog("pick a file", [&](IFileOpenDialog* d, FILEOPENDIALOGOPTIONS options) {
        const COMDLG_FILTERSPEC spec{label.c_str(), pattern.c_str()};
        HRESULT hr = d->SetFileTypes(1, &spec);
        if (FAILED(hr)) return hr;
        return d->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST);
    });
}

Status start_system_program(std::string_view program, const std::vector<std::string>& args) {
    const std::string what = "start " + std::string(program);
    fs::path relative;
    if (program == "cmd") {
        relative = L"cmd.exe";
        // cmd reads its command line again itself: a quote ends our quoting and % expands a
        // variable even inside quotes, so such an argument could run something else.
        for (const auto& a : args)
            if (a.find_first_of("\"%\r\n") != std::string::npos)
                return Error("argument with a quote, % or line break refused for cmd: " + a).with_context(what);
    } else if (program == "powershell") {
        relative = fs::path(L"WindowsPowerShell") / L"v1.0" / L"powershell.exe";
    } else {
        return Error("not a known system program").with_context(what);
    }
    QV_ASSIGN_OR_RETURN(fs::path folder, system_folder().context(what));
    SpawnOptions o;
    o.program = folder / relative;
    o.args = args;
    o.hide_console_window = true;  // CREATE_NO_WINDOW
    auto started = spawn(o);
    if (!started.ok()) return std::move(started).error().with_context(what);
    return Status();  // dropping the Process closes its handles and leaves it running
}

}  // namespace qv::platform
