/*
 * Turns the callback completion of a Windows Runtime OCR operation into a blocking wait with a
 * time limit, and wraps the string, factory and error calls around it in the program's own result
 * types. The wait registers a reference-counted handler that owns an event; completion stores the
 * status there and sets the event, and the waiting thread then reads the status. Waiter and
 * operation hold separate references, so the handler outlasts whichever lets go first.
 */
#include "platform/win32/winrt.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/win32/win32_text.h"

namespace qv::platform::win32 {

void HString::reset() {
    if (HSTRING h = std::exchange(h_, nullptr)) WindowsDeleteString(h);
}

Result<HString> HString::from_wide(std::wstring_view text) {
    HString out;
    // The length is passed explicitly, so `text` needs no terminator. An empty text succeeds with
    // a null HSTRING, which is the runtime's empty string and not an error.
    const HRESULT hr = WindowsCreateString(text.data(), static_cast<UINT32>(text.size()), out.put());
    if (FAILED(hr)) return hresult_error(hr);
    return out;
}

Result<HString> HString::from_utf8(std::string_view text) { return from_wide(widen(text)); }

std::string HString::to_utf8() const {
    UINT32 length = 0;
    // The buffer belongs to the HSTRING, so it is converted here and not handed out. A null handle
    // reads as length 0.
    const wchar_t* raw = WindowsGetStringRawBuffer(h_, &length);
    if (raw == nullptr || length == 0) return {};
    return narrow(std::wstring_view(raw, length));
}

Error hresult_error(HRESULT hr) {
    const std::string text = system_message(static_cast<DWORD>(hr));
    char code[32];
    std::snprintf(code, sizeof code, " (HRESULT 0x%08lX)", static_cast<unsigned long>(hr));
    return Error(text + code);
}

void init_apartment() { (void)RoInitialize(RO_INIT_MULTITHREADED); }

Status get_activation_factory(const wchar_t* class_name, const GUID& iid, void** out) {
    *out = nullptr;
    QV_ASSIGN_OR_RETURN(HString name, HString::from_wide(class_name));
    const HRESULT hr = RoGetActivationFactory(name.get(), iid, out);
    if (FAILED(hr)) {
        *out = nullptr;
        return hresult_error(hr);
    }
    return ok_status();
}

namespace {

// The completion handler: records the final status and signals an event. Agile, so the
// operation calls it on whichever thread completes it.
class CompletionSignal final : public abi::OcrResultCompletedHandler {
public:
    // Takes ownership of `event`.
    explicit CompletionSignal(HANDLE event) : event_(event) {}
    CompletionSignal(const CompletionSignal&) = delete;
    CompletionSignal& operator=(const CompletionSignal&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == abi::kIID_IAgileObject || iid == abi::kIID_OcrResultCompletedHandler) {
            AddRef();
            *out = static_cast<abi::OcrResultCompletedHandler*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        // fetch_sub returns the count before the decrement, so a previous count of 1 gives 0 and
        // marks the last holder. `left` is a local because refs_ is gone after the delete.
        const ULONG left = refs_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(abi::OcrResultOperation*, abi::AsyncStatus status) override {
        // Stored before the event is set, so a waiter woken by the event cannot still read
        // `started`.
        status_.store(status);
        SetEvent(event_);
        return S_OK;
    }

    HANDLE event() const { return event_; }
    abi::AsyncStatus status() const { return status_.load(); }

private:
    // The event is closed with the last reference, not at the end of the wait, so a completion
    // that comes after a timeout still signals a live handle.
    ~CompletionSignal() { CloseHandle(event_); }

    std::atomic<ULONG> refs_{1};
    HANDLE event_;
    std::atomic<abi::AsyncStatus> status_{abi::AsyncStatus::started};
};

}  // namespace

AsyncOutcome wait_for_operation(abi::OcrResultOperation* operation, std::chrono::milliseconds limit) {
    if (operation == nullptr) return {AsyncWait::failed, E_POINTER};
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) return {AsyncWait::failed, HRESULT_FROM_WIN32(GetLastError())};
    ComRef<CompletionSignal> signal(new CompletionSignal(event));
    if (const HRESULT hr = operation->put_Completed(signal.get()); FAILED(hr)) return {AsyncWait::failed, hr};

    // A negative limit becomes 0, a mere poll, and the top stops one short of INFINITE so that a
    // huge limit still ends: 5000 stays 5000, -20 becomes 0.
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1);
    const DWORD waited = WaitForSingleObject(signal->event(), static_cast<DWORD>(ms));
    // Read at once, because the QueryInterface call below may overwrite the thread's last error.
    const HRESULT wait_error = waited == WAIT_FAILED ? HRESULT_FROM_WIN32(GetLastError()) : E_FAIL;
    ComRef<abi::IAsyncInfo> info;
    if (FAILED(operation->QueryInterface(abi::kIID_IAsyncInfo, info.put_void()))) info.reset();
    if (waited != WAIT_OBJECT_0) {
        // The operation keeps its own reference to the handler and lets it go when it ends.
        if (info) info->Cancel();
        if (waited == WAIT_TIMEOUT) return {AsyncWait::timed_out, S_OK};
        return {AsyncWait::failed, wait_error};
    }
    switch (signal->status()) {
        case abi::AsyncStatus::completed:
            return {AsyncWait::completed, S_OK};
        case abi::AsyncStatus::canceled:
            return {AsyncWait::canceled, S_OK};
        default: {
            HRESULT code = E_FAIL;
            // `failed` has to carry a failure code, so E_FAIL stands in when there is no
            // IAsyncInfo, when the query fails, or when it reports a success code.
            if (!info || FAILED(info->get_ErrorCode(&code)) || SUCCEEDED(code)) code = E_FAIL;
            return {AsyncWait::failed, code};
        }
    }
}

}  // namespace qv::platform::win32
