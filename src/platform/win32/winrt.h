// Holding Windows Runtime objects and strings: a counted reference that releases itself, an
// HSTRING that deletes itself, the Error of an HRESULT, activation factories, and the wait for an
// asynchronous OCR operation with a time limit. Included by src/platform/win32/ and the Windows
// tests only.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "platform/win32/winrt_abi.h"
#include "util/error.h"

namespace qv::platform::win32 {

// One counted reference to a COM or Windows Runtime object; released when dropped.
template <class T>
class ComRef {
public:
    ComRef() = default;
    // Takes over a reference the caller already holds.
    explicit ComRef(T* adopted) : p_(adopted) {}
    ComRef(const ComRef& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComRef& operator=(ComRef other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComRef() { reset(); }

    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For an out parameter: drops what is held first.
    T** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

    // The object's interface `iid`, or an empty reference when it has none.
    template <class U>
    ComRef<U> query(const GUID& iid) const {
        ComRef<U> out;
        if (p_ && FAILED(p_->QueryInterface(iid, out.put_void()))) out.reset();
        return out;
    }

private:
    T* p_ = nullptr;
};

// An HSTRING owned by this value; deleted when dropped.
class HString {
public:
    HString() = default;
    HString(const HString&) = delete;
    HString& operator=(const HString&) = delete;
    HString(HString&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    HString& operator=(HString&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = std::exchange(other.h_, nullptr);
        }
        return *this;
    }
    ~HString() { reset(); }

    static Result<HString> from_wide(std::wstring_view text);
    static Result<HString> from_utf8(std::string_view text);

    void reset();
    HSTRING get() const { return h_; }
    // For an out parameter: drops what is held first.
    HSTRING* put() {
        reset();
        return &h_;
    }
    std::string to_utf8() const;

private:
    HSTRING h_ = nullptr;
};

// "<system message> (HRESULT 0x8XXXXXXX)".
Error hresult_error(HRESULT hr);

// The calling thread joins the multithreaded apartment; a thread already in another apartment
// stays there (the failure is of no consequence to the callers).
void init_apartment();

// The activation factory (or statics) of a runtime class as the interface `iid`, into `out`.
Status get_activation_factory(const wchar_t* class_name, const GUID& iid, void** out);

template <class T>
Result<ComRef<T>> activation_factory(const wchar_t* class_name, const GUID& iid) {
    ComRef<T> out;
    QV_TRY(get_activation_factory(class_name, iid, out.put_void()));
    if (!out) return Error("no activation factory");
    return out;
}

// How the wait for an asynchronous operation ended.
enum class AsyncWait { completed, failed, canceled, timed_out };

struct AsyncOutcome {
    AsyncWait state = AsyncWait::failed;
    HRESULT error = S_OK;  // for `failed`
};

// Blocks until `operation` completes, at most `limit`; past it the operation is cancelled and the
// outcome is `timed_out`. The completion handler it registers answers for itself even after the
// wait has given up, and is released with the operation.
AsyncOutcome wait_for_operation(abi::OcrResultOperation* operation, std::chrono::milliseconds limit);

}  // namespace qv::platform::win32
