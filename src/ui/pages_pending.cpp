// Placeholders of the pages and page actions that are not built yet. Each is a weak definition,
// so the real one replaces it; each page module deletes its placeholders when it lands.
#include <imgui.h>

#include "ui/pages.h"

namespace qv::ui {

namespace {
void pending_text(const char* what) {
    widgets::label(widgets::RichText(std::string(what) + ": chưa có").coloured(theme::palette::slate));
}
}  // namespace

[[gnu::weak]] void show_advanced_settings_page(MainApp&) { pending_text("Cài đặt nâng cao"); }

}  // namespace qv::ui
