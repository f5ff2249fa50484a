// Text recognition on Windows with the Windows Runtime OCR (Windows.Media.Ocr), which reads with
// the OCR language packs installed in the system's language settings. Every object and string is
// held by ComRef or HString, so each early return releases what was made before it.
#include "platform/ocr.h"

#include <utility>

#include "platform/win32/winrt.h"

namespace qv::platform {

namespace {

using win32::ComRef;
using win32::HString;
using win32::hresult_error;
namespace abi = win32::abi;

Result<ComRef<abi::IOcrEngineStatics>> ocr_engine_statics() {
    return win32::activation_factory<abi::IOcrEngineStatics>(abi::kOcrEngineClass, abi::kIID_IOcrEngineStatics);
}

// Turns a tag such as "en-US" into a WinRT language object. A factory or string error goes
// straight to the caller, and a call that succeeds without filling `language` gets its own
// message, so a returned reference is never null.
Result<ComRef<abi::ILanguage>> make_language(std::string_view tag) {
    QV_ASSIGN_OR_RETURN(auto factory,
                        win32::activation_factory<abi::ILanguageFactory>(abi::kLanguageClass, abi::kIID_ILanguageFactory));
    QV_ASSIGN_OR_RETURN(HString text, HString::from_utf8(tag));
    ComRef<abi::ILanguage> language;
    if (const HRESULT hr = factory->CreateLanguage(text.get(), language.put()); FAILED(hr)) return hresult_error(hr);
    if (!language) return Error("no language made for \"" + std::string(tag) + "\"");
    return language;
}

// A string property read through `getter`; none when the call fails.
template <class Getter>
std::optional<std::string> read_string(Getter&& getter) {
    // The getter writes its string into `value`, which releases it after the UTF-8 copy is made.
    HString value;
    if (FAILED(getter(value.put()))) return std::nullopt;
    return value.to_utf8();
}

// Holds one engine and runs each image through a chain of WinRT objects: byte buffer, bitmap,
// asynchronous operation, result. A failure in the chain returns at once, with the name of the
// step or a text prefix in the message.
class WinRtRecognizer final : public OcrRecognizer {
public:
    // The engine must not be null, as the methods use it untested; both open functions check it
    // before they come here.
    explicit WinRtRecognizer(ComRef<abi::IOcrEngine> engine) : engine_(std::move(engine)) {}

    // The tag is that of the language the engine reads with, asked anew at each call. An empty
    // string stands for a failure.
    std::string language_tag() const override {
        ComRef<abi::ILanguage> language;
        if (FAILED(engine_->get_RecognizerLanguage(language.put())) || !language) return {};
        return read_string([&](HSTRING* out) { return language->get_LanguageTag(out); }).value_or("");
    }

    // Blocks the calling thread until the recognition ends or `time_limit` runs out. The limit
    // covers only the wait, not the copying of the pixels before it.
    Result<OcrPage> recognize(const BgraImage& image, std::chrono::milliseconds time_limit) override {
        // The pixels must be packed at 4 bytes each with no row padding: a 100 x 50 image needs
        // exactly 20000 bytes. The sign test comes first because a negative width would turn into
        // a huge std::size_t, and the cast keeps the product out of int arithmetic.
        if (image.width <= 0 || image.height <= 0 ||
            image.bytes.size() != static_cast<std::size_t>(image.width) * image.height * 4)
            return Error("image size does not match its pixels");

        // Declared outside the block so that it outlives the factory, which is released at the
        // closing brace.
        ComRef<abi::IBuffer> buffer;
        {
            auto statics = win32::activation_factory<abi::ICryptographicBufferStatics>(
                abi::kCryptographicBufferClass, abi::kIID_ICryptographicBufferStatics);
            if (!statics.ok()) return std::move(statics).error().with_context("CryptographicBuffer::CreateFromByteArray");
            // The call copies the bytes; it only reads them.
            const HRESULT hr = (*statics)->CreateFromByteArray(static_cast<UINT32>(image.bytes.size()),
                                                               const_cast<BYTE*>(image.bytes.data()), buffer.put());
            // A success code with no object would give an error without a cause, so E_POINTER
            // takes its place.
            if (FAILED(hr) || !buffer)
                return hresult_error(FAILED(hr) ? hr : E_POINTER).with_context("CryptographicBuffer::CreateFromByteArray");
        }

        ComRef<abi::ISoftwareBitmap> bitmap;
        {
            auto statics = win32::activation_factory<abi::ISoftwareBitmapStatics>(abi::kSoftwareBitmapClass,
                                                                                  abi::kIID_ISoftwareBitmapStatics);
            if (!statics.ok())
                return std::move(statics).error().with_context("SoftwareBitmap::CreateCopyWithAlphaFromBuffer");
            // Width and height are in pixels, and the format must agree with the 4-byte BGRA
            // layout checked above. The bitmap is a copy, so it does not lean on the memory of
            // `buffer` afterwards.
            const HRESULT hr = (*statics)->CreateCopyWithAlphaFromBuffer(buffer.get(), abi::kBitmapPixelFormatBgra8,
                                                                         image.width, image.height,
                                                                         abi::kBitmapAlphaModePremultiplied, bitmap.put());
            if (FAILED(hr) || !bitmap)
                return hresult_error(FAILED(hr) ? hr : E_POINTER)
                    .with_context("SoftwareBitmap::CreateCopyWithAlphaFromBuffer");
        }

        ComRef<abi::OcrResultOperation> operation;
        // This only starts the work; success here says nothing yet about the recognition itself.
        if (const HRESULT hr = engine_->RecognizeAsync(bitmap.get(), operation.put()); FAILED(hr) || !operation)
            return hresult_error(FAILED(hr) ? hr : E_POINTER).with_context(std::string(kRecognizeContext));

        const win32::AsyncOutcome waited = win32::wait_for_operation(operation.get(), time_limit);
        // Only `completed` leaves the switch and goes on, since GetResults may be called only on
        // an operation that has finished.
        switch (waited.state) {
            case win32::AsyncWait::completed:
                break;
            case win32::AsyncWait::timed_out:
                return Error("recognition did not finish within " + std::to_string(time_limit.count()) +
                             " ms and was cancelled")
                    .with_context(std::string(kRecognizeContext));
            // A cancellation that did not come from the time limit, so it has a message of its
            // own.
            case win32::AsyncWait::canceled:
                return Error("OCR get error: the recognition was cancelled");
            case win32::AsyncWait::failed:
                return Error("OCR get error: " + hresult_error(waited.error).message);
        }
        ComRef<abi::IOcrResult> result;
        if (const HRESULT hr = operation->GetResults(result.put()); FAILED(hr) || !result)
            return Error("OCR get error: " + hresult_error(FAILED(hr) ? hr : E_POINTER).message);

        OcrPage page;
        // A failure while walking the lines ends the walk with the lines read so far.
        ComRef<abi::IVectorView<abi::IOcrLine*>> lines;
        // Stays 0 unless the size is read, and the loop then does nothing.
        UINT32 count = 0;
        if (SUCCEEDED(result->get_Lines(lines.put())) && lines && SUCCEEDED(lines->get_Size(&count))) {
            for (UINT32 i = 0; i < count; ++i) {
                ComRef<abi::IOcrLine> line;
                if (FAILED(lines->GetAt(i, line.put())) || !line) break;
                auto text = read_string([&](HSTRING* out) { return line->get_Text(out); });
                if (!text) break;
                page.lines.push_back(std::move(*text));
            }
        }
        // The whole text is read from the result, not joined from the lines, so it can be complete
        // even when the walk stopped early. If it cannot be read it is left empty and the page
        // still counts as a success.
        page.text = read_string([&](HSTRING* out) { return result->get_Text(out); }).value_or("");
        return page;
    }

private:
    ComRef<abi::IOcrEngine> engine_;
};

std::unique_ptr<OcrRecognizer> recognizer_of(ComRef<abi::IOcrEngine> engine) {
    return std::make_unique<WinRtRecognizer>(std::move(engine));
}

}  // namespace

// The apartment is joined before the first factory is asked for, as WinRT activation needs it. The
// language is then made, tested for support and only then used to create the engine, so each cause
// of failure has its own message.
Result<std::unique_ptr<OcrRecognizer>> open_ocr_recognizer(std::string_view tag) {
    win32::init_apartment();
    QV_ASSIGN_OR_RETURN(auto language, make_language(tag));
    QV_ASSIGN_OR_RETURN(auto statics, ocr_engine_statics());
    boolean supported = 0;
    if (const HRESULT hr = statics->IsLanguageSupported(language.get(), &supported); FAILED(hr))
        return hresult_error(hr);
    // A missing language pack is no failed call: `hr` is a success and only the flag tells.
    if (!supported) return Error("no OCR recognizer installed for \"" + std::string(tag) + "\"");
    ComRef<abi::IOcrEngine> engine;
    if (const HRESULT hr = statics->TryCreateFromLanguage(language.get(), engine.put()); FAILED(hr))
        return hresult_error(hr);
    // TryCreateFromLanguage can succeed and still give no engine, so the pointer is tested as well
    // as `hr`.
    if (!engine) return Error("no OCR engine made for \"" + std::string(tag) + "\"");
    return recognizer_of(std::move(engine));
}

// Leaves the choice to Windows, which picks the first of the user's profile languages that has a
// recognizer. A null engine with a success code means that none has one.
Result<std::unique_ptr<OcrRecognizer>> open_profile_ocr_recognizer() {
    win32::init_apartment();
    QV_ASSIGN_OR_RETURN(auto statics, ocr_engine_statics());
    ComRef<abi::IOcrEngine> engine;
    if (const HRESULT hr = statics->TryCreateFromUserProfileLanguages(engine.put()); FAILED(hr))
        return hresult_error(hr);
    if (!engine) return Error("no OCR recognizer installed for the user's profile languages");
    return recognizer_of(std::move(engine));
}

// Reports no errors: a failure before the walk gives an empty list, which looks the same to the
// caller as no languages installed.
std::vector<OcrLanguage> installed_ocr_languages() {
    win32::init_apartment();
    std::vector<OcrLanguage> out;
    auto statics = ocr_engine_statics();
    if (!statics.ok()) return out;
    ComRef<abi::IVectorView<abi::ILanguage*>> languages;
    UINT32 count = 0;
    if (FAILED((*statics)->get_AvailableRecognizerLanguages(languages.put())) || !languages ||
        FAILED(languages->get_Size(&count)))
        return out;
    for (UINT32 i = 0; i < count; ++i) {
        ComRef<abi::ILanguage> language;
        // An entry that cannot be fetched ends the walk, while one that lacks its tag or name is
        // only left out and the next is tried.
        if (FAILED(languages->GetAt(i, language.put())) || !language) break;
        auto tag = read_string([&](HSTRING* v) { return language->get_LanguageTag(v); });
        auto name = read_string([&](HSTRING* v) { return language->get_DisplayName(v); });
        if (tag && name) out.push_back({std::move(*tag), std::move(*name)});
    }
    return out;
}

// The limit, in pixels, applies to width and height alike. recognize() does not compare an image
// with it, so a caller that wants to stay within it has to ask here first.
std::optional<std::uint32_t> ocr_max_image_dimension() {
    // Asked on the thread that made the recognizer, which joined its apartment then.
    auto statics = ocr_engine_statics();
    if (!statics.ok()) return std::nullopt;
    UINT32 value = 0;
    if (FAILED((*statics)->get_MaxImageDimension(&value))) return std::nullopt;
    return value;
}

}  // namespace qv::platform
