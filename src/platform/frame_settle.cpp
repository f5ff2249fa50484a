/*
 * Decides whether a window needs another frame at once, and reads from the toolkit what that
 * decision rests on. FrameSettle compares each frame's fingerprint with the one before and counts
 * the extra frames it grants. The free functions hash the draw data, look for windows still hidden
 * for measuring and work out the caret's next change; they change nothing in the toolkit.
 */
#include "platform/frame_settle.h"

#include <cmath>
#include <cstring>

#if __has_include(<imgui.h>)
#include <imgui.h>
#include <imgui_internal.h>
// Without the toolkit's headers the functions below answer 0, false and no deadline.
#define QV_SETTLE_HAS_TOOLKIT 1
#endif

namespace qv::platform {

bool FrameSettle::after_frame(std::uint64_t fingerprint, std::optional<std::chrono::milliseconds> deadline_in) {
    // The first frame has nothing to compare with and counts as moved.
    const bool moved = !last_ || *last_ != fingerprint;
    last_ = fingerprint;
    // The request serves one call and is used up even when the cap below refuses the frame.
    const bool forced = forced_;
    forced_ = false;
    if (!moved && !forced) return false;
    if (!forced && deadline_in && *deadline_in <= kSoon) return false;  // that frame comes anyway
    // The cap holds for forced frames too, and only started_by_event sets the count back.
    if (settle_frames_ >= kMaxSettleFrames) return false;
    ++settle_frames_;
    return true;
}

namespace {

// 64-bit FNV-1a over 8-byte words, then a final mix: fast enough for every frame's draw data.
struct Hasher {
    std::uint64_t h = 14695981039346656037ull;
    void word(std::uint64_t w) {
        h ^= w;
        h *= 1099511628211ull;
        // Multiplication carries changes only towards the high bits; the shift brings them back
        // down.
        h ^= h >> 29;
    }
    void bytes(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            word(w);
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, p + i, size - i);
        // The low 8 bits of the size fill the top byte, so one zero byte and two zero bytes hash
        // differently. A size of 20 gives two full words and a tail of 4 bytes.
        word(tail ^ (static_cast<std::uint64_t>(size) << 56));
    }
    void real(float f) {
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        word(u);
    }
};

}  // namespace

std::uint64_t toolkit_frame_fingerprint() {
#ifdef QV_SETTLE_HAS_TOOLKIT
    if (!ImGui::GetCurrentContext()) return 0;
    const ImDrawData* data = ImGui::GetDrawData();
    if (!data || !data->Valid) return 0;
    Hasher hash;
    hash.real(data->DisplaySize.x);
    hash.real(data->DisplaySize.y);
    hash.real(data->FramebufferScale.x);
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList* list = data->CmdLists[n];
        hash.bytes(list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
        hash.bytes(list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            hash.bytes(&cmd.ClipRect, sizeof cmd.ClipRect);
            // The texture counts by its handle, not by its pixels.
            hash.word(reinterpret_cast<std::uintptr_t>(cmd.TextureId));
            // Two 32-bit offsets share one word, the vertex offset in the upper half.
            hash.word((static_cast<std::uint64_t>(cmd.VtxOffset) << 32) ^ cmd.IdxOffset);
            hash.word(cmd.ElemCount);
            hash.word(cmd.UserCallback != nullptr);
        }
    }
    return hash.h;
#else
    return 0;
#endif
}

bool toolkit_layout_pending() {
#ifdef QV_SETTLE_HAS_TOOLKIT
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (!g) return false;
    for (const ImGuiWindow* w : g->Windows) {
        if (!w->Active) continue;
        // A window shown for the first time (a popup, a tooltip) is measured in a hidden frame.
        if (w->HiddenFramesCanSkipItems > 0 || w->HiddenFramesCannotSkipItems > 0) return true;
    }
#endif
    return false;
}

std::optional<std::chrono::milliseconds> toolkit_caret_deadline() {
#ifdef QV_SETTLE_HAS_TOOLKIT
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (!g || !g->IO.ConfigInputTextCursorBlink) return std::nullopt;
    // The text state can belong to a field that is no longer active, so its ID must match the
    // active one.
    if (g->ActiveId == 0 || g->InputTextState.ID != g->ActiveId) return std::nullopt;
    // The toolkit shows the caret while its clock is at most 0, then for 0.8 s of every 1.2 s.
    const float anim = g->InputTextState.CursorAnim;
    float left;
    if (anim <= 0.0f) {
        left = 0.8f - anim;
    } else {
        const float phase = std::fmod(anim, 1.2f);
        // At 1.0 s the caret is hidden and returns in 0.2 s, giving about 205 ms with the margin;
        // at 0.5 s it has 0.3 s left to show.
        left = phase <= 0.8f ? 0.8f - phase : 1.2f - phase;
    }
    // A little past the change, so the frame then drawn shows it.
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(left * 1000.0f)) + 5);
#else
    return std::nullopt;
#endif
}

}  // namespace qv::platform
