// The screen facility on Windows: windows from EnumWindows, the primary screen from the system
// metrics, DXGI desktop duplication of the primary output as the duplication source and a GDI
// BitBlt of the screen as the copy source, GetAsyncKeyState for the hot keys. Every handle and
// COM interface is owned by a wrapper that releases it on every path.
#include "platform/screen.h"

#include <windows.h>

#include <d3d11.h>
#include <dxgi1_2.h>

#include <map>
#include <utility>

#include "platform/win32/win32_text.h"

namespace qv::platform {

namespace {

// ---- owners ----------------------------------------------------------------------------------

// A COM interface pointer released once.
template <class T>
class Com {
public:
    Com() = default;
    ~Com() { reset(); }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Com& operator=(Com&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // The slot an out-parameter call fills; whatever was held is released first.
    T** put() {
        reset();
        return &p_;
    }
    void reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }
    template <class U>
    Com<U> query() const {
        Com<U> out;
        if (p_ && FAILED(p_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(out.put())))) out.reset();
        return out;
    }

private:
    T* p_ = nullptr;
};

// The screen's device context from GetDC(NULL).
class ScreenDc {
public:
    ScreenDc() : dc_(GetDC(nullptr)) {}
    ~ScreenDc() {
        if (dc_) ReleaseDC(nullptr, dc_);
    }
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

struct MemoryDcDeleter {
    void operator()(HDC dc) const {
        if (dc) DeleteDC(dc);
    }
};
using MemoryDc = std::unique_ptr<std::remove_pointer_t<HDC>, MemoryDcDeleter>;

struct GdiObjectDeleter {
    void operator()(HGDIOBJ o) const {
        if (o) DeleteObject(o);
    }
};
using Bitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiObjectDeleter>;

// A bitmap selected into a memory context, the previous object selected back at the end (before
// either of them is deleted: declare it after both).
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), old_(SelectObject(dc, object)) {}
    ~Selection() {
        if (old_ && old_ != HGDI_ERROR) SelectObject(dc_, old_);
    }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;
    bool ok() const { return old_ && old_ != HGDI_ERROR; }

private:
    HDC dc_;
    HGDIOBJ old_;
};

// ---- windows ---------------------------------------------------------------------------------

std::string window_title(HWND w) {
    const int length = GetWindowTextLengthW(w);
    if (length <= 0) return {};
    std::wstring buf(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(w, buf.data(), length + 1);
    if (got <= 0) return {};
    buf.resize(static_cast<std::size_t>(got));
    return win32::narrow(buf);
}

std::string window_class(HWND w) {
    wchar_t buf[257] = {};
    const int got = GetClassNameW(w, buf, 257);
    if (got <= 0) return {};
    return win32::narrow(std::wstring_view(buf, static_cast<std::size_t>(got)));
}

std::optional<ScreenRect> client_area(HWND w) {
    RECT r{};
    if (!GetClientRect(w, &r)) return std::nullopt;
    POINT origin{0, 0};
    if (!ClientToScreen(w, &origin)) return std::nullopt;
    return ScreenRect{origin.x, origin.y, r.right - r.left, r.bottom - r.top};
}

BOOL CALLBACK collect_window(HWND w, LPARAM param) {
    auto* out = reinterpret_cast<std::vector<WindowInfo>*>(param);
    WindowInfo info;
    info.class_name = window_class(w);
    info.title = window_title(w);
    info.visible = IsWindowVisible(w) != FALSE;
    info.minimized = IsIconic(w) != FALSE;
    info.client = client_area(w);
    out->push_back(std::move(info));
    return TRUE;
}

// ---- capture ---------------------------------------------------------------------------------

// The most pixels one grab may hold (a 16K square), so a bad rectangle cannot exhaust memory.
constexpr std::int64_t kMaxGrabPixels = std::int64_t{16384} * 16384;

// BitBlt of the screen into a bitmap of the rectangle's size, read back top-down at 32 bits;
// BitBlt leaves black where no screen is.
class GdiSource final : public CaptureSource {
public:
    FrameGrab grab(const ScreenRect& rect) override {
        if (rect.width <= 0 || rect.height <= 0) return {};
        if (std::int64_t{rect.width} * rect.height > kMaxGrabPixels) return {};
        ScreenDc screen;
        if (!screen.get()) return {};
        MemoryDc memory(CreateCompatibleDC(screen.get()));
        if (!memory) return {};
        Bitmap bitmap(CreateCompatibleBitmap(screen.get(), rect.width, rect.height));
        if (!bitmap) return {};
        BgraImage image;
        image.width = rect.width;
        image.height = rect.height;
        image.bytes.assign(static_cast<std::size_t>(rect.width) * rect.height * 4, 0);
        {
            Selection selected(memory.get(), bitmap.get());
            if (!selected.ok()) return {};
            if (!BitBlt(memory.get(), 0, 0, rect.width, rect.height, screen.get(), rect.x, rect.y, SRCCOPY))
                return {};
        }  // GetDIBits must read the bitmap while it is selected into no context
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = rect.width;
        bi.bmiHeader.biHeight = -rect.height;  // rows from the top
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        const int rows = GetDIBits(memory.get(), bitmap.get(), 0, static_cast<UINT>(rect.height), image.bytes.data(),
                                   &bi, DIB_RGB_COLORS);
        if (rows <= 0) return {};
        for (std::size_t i = 3; i < image.bytes.size(); i += 4) image.bytes[i] = 255;  // B, G, R, x
        return {FrameState::new_frame, std::move(image)};
    }
};

// The frame acquired from a duplication, released on every path.
class AcquiredFrame {
public:
    explicit AcquiredFrame(IDXGIOutputDuplication* d) : d_(d) {}
    ~AcquiredFrame() { d_->ReleaseFrame(); }  // its error changes nothing for the next grab
    AcquiredFrame(const AcquiredFrame&) = delete;
    AcquiredFrame& operator=(const AcquiredFrame&) = delete;

private:
    IDXGIOutputDuplication* d_;
};

// A staging texture mapped for reading, unmapped at the end.
class MappedTexture {
public:
    MappedTexture(ID3D11DeviceContext* context, ID3D11Texture2D* texture) : context_(context), texture_(texture) {
        ok_ = SUCCEEDED(context_->Map(texture_, 0, D3D11_MAP_READ, 0, &data_));
    }
    ~MappedTexture() {
        if (ok_) context_->Unmap(texture_, 0);
    }
    MappedTexture(const MappedTexture&) = delete;
    MappedTexture& operator=(const MappedTexture&) = delete;
    bool ok() const { return ok_; }
    const D3D11_MAPPED_SUBRESOURCE& data() const { return data_; }

private:
    ID3D11DeviceContext* context_;
    ID3D11Texture2D* texture_;
    D3D11_MAPPED_SUBRESOURCE data_{};
    bool ok_ = false;
};

// Desktop duplication of the primary output with one staging texture per crop size, reused.
class DuplicationSource final : public CaptureSource {
public:
    DuplicationSource(Com<ID3D11Device> device, Com<ID3D11DeviceContext> context,
                      Com<IDXGIOutputDuplication> duplication, LONG output_width, LONG output_height)
        : device_(std::move(device)),
          context_(std::move(context)),
          duplication_(std::move(duplication)),
          output_width_(output_width),
          output_height_(output_height) {}

    FrameGrab grab(const ScreenRect& rect) override {
        auto part = clamp_to_output(rect, output_width_, output_height_);
        if (!part) return {};
        ID3D11Texture2D* staging = staging_for(part->width, part->height);
        if (!staging) return {};

        DXGI_OUTDUPL_FRAME_INFO info{};
        Com<IDXGIResource> resource;
        const HRESULT hr = duplication_->AcquireNextFrame(120, &info, resource.put());
        if (hr == DXGI_ERROR_WAIT_TIMEOUT) return {FrameState::no_new_frame, {}};
        if (FAILED(hr)) return {};
        AcquiredFrame acquired(duplication_.get());
        if (!resource) return {};
        auto desktop = resource.query<ID3D11Texture2D>();
        if (!desktop) return {};

        D3D11_BOX box{};
        box.left = static_cast<UINT>(part->x);
        box.top = static_cast<UINT>(part->y);
        box.front = 0;
        box.right = static_cast<UINT>(part->x + part->width);
        box.bottom = static_cast<UINT>(part->y + part->height);
        box.back = 1;
        context_->CopySubresourceRegion(staging, 0, 0, 0, 0, desktop.get(), 0, &box);
        MappedTexture mapped(context_.get(), staging);
        if (!mapped.ok()) return {};

        BgraImage image;
        image.width = part->width;
        image.height = part->height;
        const std::size_t row_bytes = static_cast<std::size_t>(part->width) * 4;
        image.bytes.resize(row_bytes * part->height);
        const auto* src = static_cast<const std::uint8_t*>(mapped.data().pData);
        for (std::int32_t y = 0; y < part->height; ++y) {
            const std::uint8_t* row = src + static_cast<std::size_t>(y) * mapped.data().RowPitch;
            std::uint8_t* out = image.bytes.data() + static_cast<std::size_t>(y) * row_bytes;
            for (std::size_t x = 0; x < row_bytes; x += 4) {
                out[x] = row[x];
                out[x + 1] = row[x + 1];
                out[x + 2] = row[x + 2];
                out[x + 3] = 255;
            }
        }
        return {FrameState::new_frame, std::move(image)};
    }

private:
    ID3D11Texture2D* staging_for(std::int32_t width, std::int32_t height) {
        auto& slot = staging_[{width, height}];
        if (slot) return slot.get();
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = static_cast<UINT>(width);
        desc.Height = static_cast<UINT>(height);
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.SampleDesc.Quality = 0;
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        desc.MiscFlags = 0;
        if (FAILED(device_->CreateTexture2D(&desc, nullptr, slot.put())) || !slot) {
            staging_.erase({width, height});
            return nullptr;
        }
        return slot.get();
    }

    // Declared first: released after the textures and the duplication made from it.
    Com<ID3D11Device> device_;
    Com<ID3D11DeviceContext> context_;
    Com<IDXGIOutputDuplication> duplication_;
    LONG output_width_;
    LONG output_height_;
    std::map<std::pair<std::int32_t, std::int32_t>, Com<ID3D11Texture2D>> staging_;
};

// The first output attached to the desktop whose rectangle starts at (0, 0), with its adapter.
struct PrimaryOutput {
    Com<IDXGIAdapter1> adapter;
    Com<IDXGIOutput> output;
    RECT desktop{};
};

std::optional<PrimaryOutput> find_primary_output(IDXGIFactory1* factory) {
    for (UINT a = 0;; ++a) {
        Com<IDXGIAdapter1> adapter;
        if (FAILED(factory->EnumAdapters1(a, adapter.put())) || !adapter) return std::nullopt;
        for (UINT o = 0;; ++o) {
            Com<IDXGIOutput> output;
            if (FAILED(adapter->EnumOutputs(o, output.put())) || !output) break;
            DXGI_OUTPUT_DESC desc{};
            if (FAILED(output->GetDesc(&desc))) continue;
            if (desc.AttachedToDesktop && desc.DesktopCoordinates.left == 0 && desc.DesktopCoordinates.top == 0)
                return PrimaryOutput{std::move(adapter), std::move(output), desc.DesktopCoordinates};
        }
    }
}

}  // namespace

std::vector<WindowInfo> list_top_level_windows() {
    std::vector<WindowInfo> out;
    if (!EnumWindows(collect_window, reinterpret_cast<LPARAM>(&out))) out.clear();
    return out;
}

Result<ScreenSize> primary_screen_size() {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    if (width <= 0 || height <= 0) return Error("no primary screen");
    return ScreenSize{width, height};
}

Result<bool> is_key_down(Key key) {
    int vk = VK_F8;
    switch (key) {
        case Key::f8: vk = VK_F8; break;
        case Key::f9: vk = VK_F9; break;
        case Key::f10: vk = VK_F10; break;
        case Key::left_button:
            // GetAsyncKeyState reads the physical buttons: with the buttons swapped for a
            // left-handed player, the primary button is the physical right one.
            vk = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
            break;
    }
    return (static_cast<unsigned short>(GetAsyncKeyState(vk)) & 0x8000u) != 0;
}

std::unique_ptr<CaptureSource> open_duplication_source() {
    Com<IDXGIFactory1> factory;
    if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(factory.put()))) || !factory)
        return nullptr;
    auto primary = find_primary_output(factory.get());
    if (!primary) return nullptr;
    auto output1 = primary->output.query<IDXGIOutput1>();
    if (!output1) return nullptr;
    Com<ID3D11Device> device;
    Com<ID3D11DeviceContext> context;
    // Single-threaded, no internal threading optimisations, BGRA support.
    const UINT flags = D3D11_CREATE_DEVICE_SINGLETHREADED | D3D11_CREATE_DEVICE_PREVENT_INTERNAL_THREADING_OPTIMIZATIONS |
                       D3D11_CREATE_DEVICE_BGRA_SUPPORT;
    if (FAILED(D3D11CreateDevice(primary->adapter.get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, flags, nullptr, 0,
                                 D3D11_SDK_VERSION, device.put(), nullptr, context.put())) ||
        !device || !context)
        return nullptr;
    Com<IDXGIOutputDuplication> duplication;
    if (FAILED(output1->DuplicateOutput(device.get(), duplication.put())) || !duplication) return nullptr;
    return std::make_unique<DuplicationSource>(std::move(device), std::move(context), std::move(duplication),
                                               primary->desktop.right, primary->desktop.bottom);
}

std::unique_ptr<CaptureSource> open_copy_source() {
    // No desktop to read (a service session, wine without a display): no source, found out now
    // rather than on every grab.
    auto source = std::make_unique<GdiSource>();
    if (source->grab(ScreenRect{0, 0, 1, 1}).state != FrameState::new_frame) return nullptr;
    return source;
}

}  // namespace qv::platform
