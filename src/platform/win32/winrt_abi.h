// The Windows Runtime interfaces the OCR uses, declared from their documented ABI: interface ids
// and method order as in the Windows metadata. mingw-w64 ships the base headers (IInspectable,
// HSTRING, RoGetActivationFactory) but not these namespaces. Only the methods up to the last one
// called are declared where an interface has more; the slots after it are never reached.
// Included by src/platform/win32/ and the Windows tests only.
#pragma once

#include <windows.h>
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <cstdint>

namespace qv::platform::win32::abi {

// Runtime class names.
inline constexpr wchar_t kLanguageClass[] = L"Windows.Globalization.Language";
inline constexpr wchar_t kOcrEngineClass[] = L"Windows.Media.Ocr.OcrEngine";
inline constexpr wchar_t kSoftwareBitmapClass[] = L"Windows.Graphics.Imaging.SoftwareBitmap";
inline constexpr wchar_t kCryptographicBufferClass[] = L"Windows.Security.Cryptography.CryptographicBuffer";

// Windows.Foundation.AsyncStatus.
enum class AsyncStatus : std::int32_t { started = 0, completed = 1, canceled = 2, error = 3 };

// Windows.Graphics.Imaging.BitmapPixelFormat and BitmapAlphaMode, the values used.
inline constexpr std::int32_t kBitmapPixelFormatBgra8 = 87;
// Zero is a real mode here, so a zero-initialised alpha argument asks for premultiplied pixels and
// does not mean "unspecified".
inline constexpr std::int32_t kBitmapAlphaModePremultiplied = 0;

// IAsyncInfo {00000036-0000-0000-C000-000000000046}.
inline constexpr GUID kIID_IAsyncInfo{0x00000036, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Calls go through the vtable by position, not by name. IUnknown fills slots 0 to 2 and
// IInspectable 3 to 5, so get_Id is slot 6, get_ErrorCode 8 and Cancel 9. Removing, reordering or
// inserting a method, even a virtual destructor, shifts the later ones and makes a call land on a
// different function. The same holds for the other interfaces below, which is why methods nobody
// calls are still declared when they precede one that is needed.
struct IAsyncInfo : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) = 0;
    // Two codes are in play: the return value tells whether the query worked, and `error_code`
    // tells why the operation failed. wait_for_operation checks both.
    virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* error_code) = 0;
    // A request, not a wait: the operation may still be running when this returns, and its handler
    // may be called later.
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// IAgileObject {94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90}: a marker without methods.
inline constexpr GUID kIID_IAgileObject{0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

// Windows.Foundation.Collections.IVectorView<T> (T an interface pointer here).
template <class T>
struct IVectorView : IInspectable {
    // Valid indexes run from 0 to one less than get_Size reports. An interface pointer comes back
    // with a reference that the caller must release.
    virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, T* item) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE IndexOf(T value, UINT32* index, boolean* found) = 0;
    // `actual` receives how many items were written, which is less than `capacity` when fewer
    // remain after `start`.
    virtual HRESULT STDMETHODCALLTYPE GetMany(UINT32 start, UINT32 capacity, T* items, UINT32* actual) = 0;
};

// Declared ahead because the two templates name each other: the handler's Invoke takes the
// operation, and the operation's put_Completed takes the handler.
template <class T>
struct IAsyncOperation;

// Windows.Foundation.AsyncOperationCompletedHandler<T>: a delegate, so IUnknown-based.
template <class T>
struct IAsyncOperationCompletedHandler : IUnknown {
    // With IUnknown as the base this is slot 3. Deriving from IInspectable would move it to slot
    // 6, and the operation would call the wrong entry when it completes. CompletionSignal
    // implements this method.
    virtual HRESULT STDMETHODCALLTYPE Invoke(IAsyncOperation<T>* operation, AsyncStatus status) = 0;
};

// Windows.Foundation.IAsyncOperation<T>.
template <class T>
struct IAsyncOperation : IInspectable {
    // The operation takes its own reference to the handler, so the caller may drop its own
    // afterwards. It accepts one handler; a second assignment fails.
    virtual HRESULT STDMETHODCALLTYPE put_Completed(IAsyncOperationCompletedHandler<T>* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Completed(IAsyncOperationCompletedHandler<T>** handler) = 0;
    // Meant to be called after the operation has completed. For an interface type T, the caller
    // owns the reference written to `results`.
    virtual HRESULT STDMETHODCALLTYPE GetResults(T* results) = 0;
};

// Windows.Storage.Streams.IBuffer {905A0FE0-BC53-11DF-8C49-001E4FC686DA}: only passed along.
struct IBuffer : IInspectable {};

// Windows.Graphics.Imaging.ISoftwareBitmap {689E0708-7EEF-483F-963F-DA938818E073}: only passed along.
struct ISoftwareBitmap : IInspectable {};

// Windows.Globalization.ILanguage {EA79A752-F7C2-4265-B1BD-C4DEC4E4F080}.
inline constexpr GUID kIID_ILanguage{0xea79a752, 0xf7c2, 0x4265, {0xb1, 0xbd, 0xc4, 0xde, 0xc4, 0xe4, 0xf0, 0x80}};
struct ILanguage : IInspectable {
    // The caller owns the returned string and must delete it; passing HString::put() as the
    // argument takes care of that.
    virtual HRESULT STDMETHODCALLTYPE get_LanguageTag(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NativeName(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Script(HSTRING* value) = 0;
};

// Windows.Globalization.ILanguageFactory {9B0252AC-0C27-44F8-B792-9793FB66C63E}.
inline constexpr GUID kIID_ILanguageFactory{0x9b0252ac, 0x0c27, 0x44f8, {0xb7, 0x92, 0x97, 0x93, 0xfb, 0x66, 0xc6, 0x3e}};
struct ILanguageFactory : IInspectable {
    // The tag is borrowed for the call and stays the caller's to delete, while `result` carries a
    // new reference.
    virtual HRESULT STDMETHODCALLTYPE CreateLanguage(HSTRING language_tag, ILanguage** result) = 0;
};

// Windows.Media.Ocr.IOcrLine {0043A16F-E31F-3A24-899C-D444BD088124}.
struct IOcrLine : IInspectable {
    // Typed as plain IInspectable because the slot only has to exist: it keeps get_Text at slot 7.
    // A caller that needs the words must first declare the proper vector view type.
    virtual HRESULT STDMETHODCALLTYPE get_Words(IInspectable** value) = 0;  // IVectorView<OcrWord>, unused
    virtual HRESULT STDMETHODCALLTYPE get_Text(HSTRING* value) = 0;
};

// Windows.Media.Ocr.IOcrResult {9BD235B2-175B-3D6A-92E2-388C206E2F63}.
inline constexpr GUID kIID_IOcrResult{0x9bd235b2, 0x175b, 0x3d6a, {0x92, 0xe2, 0x38, 0x8c, 0x20, 0x6e, 0x2f, 0x63}};
struct IOcrResult : IInspectable {
    // The view is already typed by this out parameter, so its lines are reached without a
    // QueryInterface, and no interface id is declared for the view or the line.
    virtual HRESULT STDMETHODCALLTYPE get_Lines(IVectorView<IOcrLine*>** value) = 0;
    // Holds slot 7 so that get_Text stays at slot 8.
    virtual HRESULT STDMETHODCALLTYPE get_TextAngle(IInspectable** value) = 0;  // IReference<double>, unused
    virtual HRESULT STDMETHODCALLTYPE get_Text(HSTRING* value) = 0;
};

// AsyncOperationCompletedHandler<OcrResult> {989C1371-444A-5E7E-B197-9EAAF9D2829A}: the
// parameterized id of pinterface({fcdcf02c-e5d8-4478-915a-4d90b74b83a5};
// rc(Windows.Media.Ocr.OcrResult;{9bd235b2-175b-3d6a-92e2-388c206e2f63})).
inline constexpr GUID kIID_OcrResultCompletedHandler{
    0x989c1371, 0x444a, 0x5e7e, {0xb1, 0x97, 0x9e, 0xaa, 0xf9, 0xd2, 0x82, 0x9a}};
// IAsyncOperation<OcrResult> {C7D7118E-AE36-59C0-AC76-7BADEE711C8B}, the same way from
// {9fc2b0bb-e446-44e2-aa61-9cab8f636af2}.
inline constexpr GUID kIID_OcrResultOperation{
    0xc7d7118e, 0xae36, 0x59c0, {0xac, 0x76, 0x7b, 0xad, 0xee, 0x71, 0x1c, 0x8b}};
using OcrResultOperation = IAsyncOperation<IOcrResult*>;
using OcrResultCompletedHandler = IAsyncOperationCompletedHandler<IOcrResult*>;

// Windows.Media.Ocr.IOcrEngine {5A14BC41-5B76-3140-B680-8825562683AC}.
struct IOcrEngine : IInspectable {
    // Success here means that recognition has started, not that there is text. The returned
    // operation is what wait_for_operation takes; its result is fetched through GetResults after a
    // `completed` outcome.
    virtual HRESULT STDMETHODCALLTYPE RecognizeAsync(ISoftwareBitmap* bitmap, OcrResultOperation** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RecognizerLanguage(ILanguage** value) = 0;
};

// Windows.Media.Ocr.IOcrEngineStatics {5BFFA85A-3384-3540-9940-699120D428A8}.
inline constexpr GUID kIID_IOcrEngineStatics{0x5bffa85a, 0x3384, 0x3540, {0x99, 0x40, 0x69, 0x91, 0x20, 0xd4, 0x28, 0xa8}};
struct IOcrEngineStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_MaxImageDimension(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AvailableRecognizerLanguages(IVectorView<ILanguage*>** value) = 0;
    // `boolean` is the one-byte Windows type. Pointing this at a four-byte BOOL would leave three
    // of its bytes unwritten.
    virtual HRESULT STDMETHODCALLTYPE IsLanguageSupported(ILanguage* language, boolean* result) = 0;
    // Can succeed and still give a null engine when no recognizer fits the language, so test the
    // pointer as well as the HRESULT. TryCreateFromUserProfileLanguages behaves the same way.
    virtual HRESULT STDMETHODCALLTYPE TryCreateFromLanguage(ILanguage* language, IOcrEngine** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryCreateFromUserProfileLanguages(IOcrEngine** result) = 0;
};

// Windows.Graphics.Imaging.ISoftwareBitmapStatics {DF0385DB-672F-4A9D-806E-C2442F343E86}; the two
// surface methods after these are not declared.
inline constexpr GUID kIID_ISoftwareBitmapStatics{
    0xdf0385db, 0x672f, 0x4a9d, {0x80, 0x6e, 0xc2, 0x44, 0x2f, 0x34, 0x3e, 0x86}};
// These are statics, reached through the class's activation factory and not through a bitmap. The
// first four methods hold slots 6 to 9, which puts CreateCopyWithAlphaFromBuffer at slot 10.
struct ISoftwareBitmapStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Copy(ISoftwareBitmap* source, ISoftwareBitmap** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Convert(ISoftwareBitmap* source, std::int32_t format, ISoftwareBitmap** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ConvertWithAlpha(ISoftwareBitmap* source, std::int32_t format, std::int32_t alpha,
                                                       ISoftwareBitmap** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCopyFromBuffer(IBuffer* source, std::int32_t format, INT32 width, INT32 height,
                                                           ISoftwareBitmap** value) = 0;
    // Width and height are in pixels, and the buffer must hold the whole picture: at four bytes
    // per pixel in Bgra8, 100 by 50 needs 20000 bytes. `format` and `alpha` are both plain int32
    // values, so the compiler does not notice when they are swapped.
    virtual HRESULT STDMETHODCALLTYPE CreateCopyWithAlphaFromBuffer(IBuffer* source, std::int32_t format, INT32 width,
                                                                    INT32 height, std::int32_t alpha,
                                                                    ISoftwareBitmap** value) = 0;
};

// Windows.Security.Cryptography.ICryptographicBufferStatics {320B7E22-3CB0-4CDF-8663-1D28910065EB};
// the methods after CreateFromByteArray are not declared.
inline constexpr GUID kIID_ICryptographicBufferStatics{
    0x320b7e22, 0x3cb0, 0x4cdf, {0x86, 0x63, 0x1d, 0x28, 0x91, 0x00, 0x65, 0xeb}};
struct ICryptographicBufferStatics : IInspectable {
    // Compare and the two random methods take slots 6 to 8 and keep CreateFromByteArray at slot 9.
    virtual HRESULT STDMETHODCALLTYPE Compare(IBuffer* object1, IBuffer* object2, boolean* equal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GenerateRandom(UINT32 length, IBuffer** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GenerateRandomNumber(UINT32* value) = 0;
    // An array crosses this ABI as a count followed by a pointer, so `size` is the number of bytes
    // at `value`. The pointer is not const, so read-only pixels need a cast. The caller releases
    // the returned buffer.
    virtual HRESULT STDMETHODCALLTYPE CreateFromByteArray(UINT32 size, BYTE* value, IBuffer** buffer) = 0;
};

}  // namespace qv::platform::win32::abi
