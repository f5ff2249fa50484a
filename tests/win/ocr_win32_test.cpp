// The Windows Runtime OCR layer, run under wine in the cross build: HSTRING and reference
// holding, the time-limited wait for an asynchronous recognition (against operations of the
// test's own that complete, fail, or never end), and what the OCR, the overlay's engine and the
// program's --ocr-test give where Windows.Media.Ocr is not there.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "overlay/ocr/win_ocr.h"
#include "platform/ocr.h"
#include "platform/win32/winrt.h"
#include "platform/win32/wine.h"
#include "support/test_support.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;
using win32::AsyncWait;
using win32::ComRef;
using win32::HString;
namespace abi = win32::abi;

TEST(WinRtHolders, HStringRoundTripAndMove) {
    auto h = HString::from_utf8("Tiếng Việt — OCR");
    ASSERT_TRUE(h.ok()) << h.error().to_string();
    EXPECT_EQ(h->to_utf8(), "Tiếng Việt — OCR");
    HString moved = std::move(*h);
    EXPECT_EQ(moved.to_utf8(), "Tiếng Việt — OCR");
    // Reading h after the move is intended: the handle must have gone over to the new holder, or
    // both would release it. The null left behind reads as an empty string.
    EXPECT_EQ(h->get(), nullptr);
    EXPECT_EQ(h->to_utf8(), "");

    // Windows represents an empty HSTRING as a null handle, so null must not be taken for a failed
    // creation.
    auto empty = HString::from_utf8("");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->to_utf8(), "");
}

TEST(WinRtHolders, HResultErrorNamesTheCode) {
    // The literal is too large for the signed HRESULT; the cast keeps its bits, and the message
    // must show them as the same eight hex digits.
    const Error e = win32::hresult_error(static_cast<HRESULT>(0x80040154));
    EXPECT_NE(e.message.find("(HRESULT 0x80040154)"), std::string::npos) << e.message;
    // The suffix alone has 21 characters, so a longer message holds other text as well.
    EXPECT_GT(e.message.size(), std::string(" (HRESULT 0x80040154)").size()) << "the system's text comes first";
}

// An asynchronous recognition of the test's own: completes when told to (on another thread, or
// at once when its handler is set), fails, or never ends. Counts its references and what was
// asked of it.
class FakeOperation final : public abi::OcrResultOperation, public abi::IAsyncInfo {
public:
    // at_once and fails finish inside put_Completed, on the caller's thread; later finishes on a
    // thread of its own after 30 ms; never stays started until Cancel is called.
    enum class Mode { never, at_once, later, fails };

    // `handler_left`: where the count of references left on the handler goes when the
    // operation lets it go.
    FakeOperation(Mode mode, ULONG* handler_left = nullptr) : mode_(mode), handler_left_(handler_left) {}
    // The thread is joined first because it still calls the handler; only then is the reference
    // given up. Release returns the count that remains, so 0 means the operation held the last
    // one.
    ~FakeOperation() {
        if (later_.joinable()) later_.join();
        if (handler_) {
            const ULONG left = handler_->Release();
            if (handler_left_) *handler_left_ = left;
        }
    }

    // IUnknown, for both interfaces.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // Both bases derive from IUnknown, so one has to be chosen, and it must be the same one
        // each time: COM compares IUnknown pointers to tell whether two interfaces belong to one
        // object.
        if (iid == IID_IUnknown || iid == abi::kIID_OcrResultOperation) {
            *out = static_cast<abi::OcrResultOperation*>(this);
        } else if (iid == abi::kIID_IAsyncInfo) {
            *out = static_cast<abi::IAsyncInfo*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // A pointer handed out carries a reference that the caller must release. The tests' check
        // for a final count of 1 relies on this.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the test's stack
    HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }

    // IAsyncOperation<OcrResult>.
    HRESULT STDMETHODCALLTYPE put_Completed(abi::OcrResultCompletedHandler* handler) override {
        // The handler may be called long after this method returns, by the thread or by Cancel, so
        // the operation keeps a reference of its own until its destructor.
        handler->AddRef();
        handler_ = handler;
        switch (mode_) {
            case Mode::never:
                break;
            case Mode::at_once:
                // The handler runs before put_Completed returns, so the wait must also notice a
                // completion that comes before it has begun to wait.
                finish(abi::AsyncStatus::completed);
                break;
            case Mode::fails:
                finish(abi::AsyncStatus::error);
                break;
            case Mode::later:
                later_ = std::thread([this] {
                    // Gives put_Completed time to return first, so that the completion normally
                    // meets a wait already in progress.
                    std::this_thread::sleep_for(30ms);
                    finish(abi::AsyncStatus::completed);
                });
                break;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Completed(abi::OcrResultCompletedHandler**) override { return E_NOTIMPL; }
    // No result can be fetched from this operation; the tests judge only the state and the error
    // of the wait.
    HRESULT STDMETHODCALLTYPE GetResults(abi::IOcrResult**) override { return E_NOTIMPL; }

    // IAsyncInfo.
    HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) override {
        *id = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Status(abi::AsyncStatus* status) override {
        *status = status_;
        return S_OK;
    }
    // Gives a failure code only after the operation has ended in error; a cancelled one still
    // reports S_OK.
    HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) override {
        *code = status_ == abi::AsyncStatus::error ? E_OUTOFMEMORY : S_OK;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Cancel() override {
        // Counted even when the operation has already ended. The check below then keeps the
        // handler from being invoked a second time.
        ++cancels;
        // As the system does: a cancelled operation still completes, as cancelled.
        if (status_ == abi::AsyncStatus::started) finish(abi::AsyncStatus::canceled);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

    // Starts at 1 for the test's own hold on the object, so a count of 1 after a wait means that
    // every reference taken has been given back.
    std::atomic<ULONG> refs{1};
    std::atomic<int> cancels{0};

private:
    // Expects put_Completed to have stored the handler. The status is set before the call, so a
    // handler that asks get_Status sees the final state.
    void finish(abi::AsyncStatus status) {
        status_ = status;
        handler_->Invoke(this, status);
    }

    Mode mode_;
    ULONG* handler_left_;
    abi::AsyncStatus status_ = abi::AsyncStatus::started;
    // Holds one counted reference from put_Completed until the destructor.
    abi::OcrResultCompletedHandler* handler_ = nullptr;
    std::thread later_;
};

TEST(WinRtWait, OutcomesOfTheOperation) {
    struct Case {
        FakeOperation::Mode mode;
        AsyncWait want;
        // Compared only where the wait is expected to fail.
        HRESULT want_error;
    };
    const Case cases[] = {
        {FakeOperation::Mode::at_once, AsyncWait::completed, S_OK},
        {FakeOperation::Mode::later, AsyncWait::completed, S_OK},
        {FakeOperation::Mode::fails, AsyncWait::failed, E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        // A marker that no real count here reaches: if the destructor never released a handler, 99
        // would remain and the last check would fail.
        ULONG handler_left = 99;
        {
            // Lives in an inner scope so that its destructor has written handler_left before the
            // check after the scope reads it.
            FakeOperation op(c.mode, &handler_left);
            // The limit is far above the 30 ms of the slowest case, so running into it means the
            // completion was missed.
            const win32::AsyncOutcome out = win32::wait_for_operation(&op, 10s);
            EXPECT_EQ(out.state, c.want) << static_cast<int>(c.mode);
            if (c.want == AsyncWait::failed) {
                EXPECT_EQ(out.error, c.want_error);
            }
            // An operation that ended by itself must not be cancelled afterwards.
            EXPECT_EQ(op.cancels.load(), 0);
            EXPECT_EQ(op.refs.load(), 1u) << "the wait keeps no reference of its own";
        }
        EXPECT_EQ(handler_left, 0u) << "the handler is gone with the operation";
    }
}

TEST(WinRtWait, AStuckOperationIsCancelledAtTheLimit) {
    ULONG handler_left = 99;
    {
        FakeOperation op(FakeOperation::Mode::never, &handler_left);
        const auto start = std::chrono::steady_clock::now();
        // Cancel makes this operation invoke its handler with canceled, yet the outcome must still
        // be timed_out: the late completion may not replace the reason the wait ended.
        const win32::AsyncOutcome out = win32::wait_for_operation(&op, 150ms);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(out.state, AsyncWait::timed_out);
        EXPECT_EQ(op.cancels.load(), 1);
        // 10 ms below the limit, to allow for coarse timers; the upper bound only shows that the
        // wait does not hang.
        EXPECT_GE(took, 140ms);
        EXPECT_LT(took, 5s);
        EXPECT_EQ(op.refs.load(), 1u);
    }
    EXPECT_EQ(handler_left, 0u) << "the handler outlives the wait only as long as the operation";
}

TEST(WinRtWait, NoOperation) {
    // A null operation counts as failed, not as timed out.
    EXPECT_EQ(win32::wait_for_operation(nullptr, 1s).state, AsyncWait::failed);
}

// Wine has no Windows.Media.Ocr: every road ends in an error or an empty answer, at once.
TEST(WinRtOcr, WithoutTheOcrRuntime) {
    if (!win32::running_under_wine()) GTEST_SKIP() << "Windows.Media.Ocr is there outside wine";
    const auto start = std::chrono::steady_clock::now();
    auto tagged = open_ocr_recognizer("en-US");
    ASSERT_FALSE(tagged.ok());
    auto profile = open_profile_ocr_recognizer();
    ASSERT_FALSE(profile.ok());
    EXPECT_FALSE(profile.error().message.empty());
    EXPECT_TRUE(installed_ocr_languages().empty());
    // An unknown limit is an absent value, not a number such as 0.
    EXPECT_FALSE(ocr_max_image_dimension().has_value());

    // What the overlay engine, the console test mode and the setup pages see.
    EXPECT_TRUE(ocr::list_ocr_languages().empty());
    // A plain tag, one padded with spaces and an empty one must all end in the same error.
    for (const char* tag : {"en-US", " en-US ", ""}) {
        auto engine = ocr::create_ocr_engine(tag);
        ASSERT_FALSE(engine.ok()) << tag;
        // Compares the whole list, so a second context added on the way would fail too.
        EXPECT_EQ(engine.error().context, std::vector<std::string>{std::string(ocr::kNoOcrEngineContext)}) << tag;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(WinRtOcr, OcrTestModeEndsWithTheInitStepUnderWine) {
    if (!win32::running_under_wine()) GTEST_SKIP() << "Windows.Media.Ocr is there outside wine";
    test::TempDir user;
    // Points the per-user folder at an empty temporary one while the program runs, so that this
    // PC's own files play no part.
    test::ScopedEnv local("LOCALAPPDATA", user.path().string());
    const std::filesystem::path image = std::filesystem::path(QV_FIXTURES_DIR) / "ocr" / "subtitle_two_lines.png";
    const auto start = std::chrono::steady_clock::now();
    const test::RunResult r = test::run_program(QV_EXE_PATH, {"--ocr-test", image.string()});
    EXPECT_EQ(r.exit_code, 101) << r.err;
    // The failure is reported on the error stream alone; standard output stays empty for
    // recognized text.
    EXPECT_EQ(r.out, "");
    // The message names the step, then the context, then the cause. The cause is left open, so
    // only the start is compared.
    EXPECT_TRUE(r.err.starts_with("init WinRT OCR: " + std::string(ocr::kNoOcrEngineContext) + ": ")) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

}  // namespace
}  // namespace qv::platform
