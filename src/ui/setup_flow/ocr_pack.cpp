// The English OCR language-pack card: what is missing, the elevated install, the Windows language
// settings and a fresh look at the installed recognizers.
#include <imgui.h>

#include "overlay/ocr/win_ocr.h"
#include "platform/shell.h"
#include "ui/setup_flow/setup_flow.h"
#include "util/unicode.h"

namespace qv::ui::setup_flow {
namespace {
namespace pal = theme::palette;
using theme::FontFamily;

// Standard base64 with padding, as PowerShell's -EncodedCommand reads it.
std::string base64(const std::string& bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give 4 * ((4 + 2) / 3) = 8.
    out.reserve(4 * ((bytes.size() + 2) / 3));
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // Up to three bytes are packed into 24 bits, first byte highest. The cast to unsigned char
        // stops bytes from 0x80 up being sign-extended over the other bits.
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (left > 1) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (left > 2) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        // A missing byte becomes padding. The two bytes 41 00 give the indices 16, 16 and 0, so
        // "QQA=".
        out += left > 1 ? kDigits[(v >> 6) & 63] : '=';
        out += left > 2 ? kDigits[v & 63] : '=';
    }
    return out;
}

// Low byte first and no byte order mark: "A" becomes 41 00, and a character outside the basic
// plane takes two units, so four bytes.
std::string utf16le(std::string_view text) {
    std::string out;
    for (char16_t u : unicode::to_utf16(text)) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

}  // namespace

// Read-Host keeps the elevated window open until Enter is pressed, so the result can be read.
const char* const kOcrPackScript =
    "Add-WindowsCapability -Online -Name 'Language.OCR~~~en-US~0.0.1.0'; Read-Host 'Xong. Nhấn Enter để đóng'";

// The outer hidden PowerShell only calls Start-Process with the RunAs verb, which brings up the
// elevation prompt. Encoding spares the script a second round of quoting: Base64 has no quote
// characters, so it fits between the single quotes, and the script's own quotes and Vietnamese
// letters pass through intact.
std::vector<std::string> ocr_pack_powershell_args() {
    const std::string encoded = base64(utf16le(kOcrPackScript));
    return {"-NoProfile", "-WindowStyle", "Hidden", "-Command",
            "Start-Process powershell -Verb RunAs -ArgumentList '-NoProfile','-EncodedCommand','" + encoded + "'"};
}

Status install_ocr_language_pack() { return platform::start_system_program("powershell", ocr_pack_powershell_args()); }

bool show_ocr_pack_actions(std::optional<std::string>& message, std::vector<std::pair<std::string, std::string>>& languages) {
    if (widgets::primary_button("Cài tự động").clicked) {
        // Success here means that the outer PowerShell started, not that the pack is installed, so
        // the message asks the user to check again afterwards.
        const Status started = install_ocr_language_pack();
        message = started ? std::string("Đã mở trình cài đặt (cần quyền quản trị). Cài xong bấm Kiểm tra lại.")
                          : "Không mở được trình cài: " + started.error().to_string();
    }
    ImGui::SameLine();
    if (widgets::secondary_button("Mở Cài đặt ngôn ngữ").clicked) {
        // Nothing is reported when the settings cannot be opened.
        (void)platform::start_system_program("cmd", {"/C", "start", "", "ms-settings:regionlanguage"});
    }
    ImGui::SameLine();
    if (widgets::secondary_button("Kiểm tra lại").clicked) {
        // Emptied first, or each new look would append the same languages again.
        languages.clear();
        for (platform::OcrLanguage& language : ocr::list_ocr_languages())
            languages.emplace_back(std::move(language.tag), std::move(language.display_name));
        // A message from an earlier install attempt no longer applies after a fresh look.
        message.reset();
        return true;
    }
    return false;
}

bool show_ocr_pack_card(std::optional<std::string>& message, std::vector<std::pair<std::string, std::string>>& languages) {
    widgets::label(widgets::serif_ink_text("Cài gói nhận dạng chữ tiếng Anh", 18));
    wrapped_text("Windows cần gói OCR tiếng Anh để đọc chữ trong game. Bấm cài, chấp nhận hộp thoại quyền quản trị, đợi "
                 "xong rồi bấm Kiểm tra lại.",
                 FontFamily::proportional, 12.5f, pal::body_grey);
    widgets::add_space(6);
    // The buttons run before the message is drawn, so the text a click sets appears beneath them
    // in the same frame.
    const bool rechecked = show_ocr_pack_actions(message, languages);
    if (message) wrapped_text(*message, FontFamily::proportional, 12.5f, pal::slate);
    return rechecked;
}

}  // namespace qv::ui::setup_flow
