#include "ui/theme/fonts.h"

#include <imgui.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "ui/raster/raster.h"
#include "ui/theme/context_state.h"
#include "util/file.h"

namespace qv::ui::theme {
namespace {

using config::FontPreset;

const ImWchar kRanges[] = {
    0x0020, 0x00FF,  // Basic Latin and Latin-1
    0x0100, 0x017F,  // Latin Extended-A
    0x0180, 0x024F,  // Latin Extended-B
    0x0300, 0x0323,  // combining marks of Vietnamese
    0x1EA0, 0x1EF9,  // Latin Extended Additional: the Vietnamese letters
    0x2000, 0x206F,  // General Punctuation (the em dash of the title)
    0,
};

std::pair<const char*, const char*> preset_files(FontPreset preset) {
    switch (preset) {
        case FontPreset::segoe_ui: return {"segoeui.ttf", "segoeuib.ttf"};
        case FontPreset::georgia: return {"georgia.ttf", "georgiab.ttf"};
        case FontPreset::times_new_roman: return {"times.ttf", "timesbd.ttf"};
        case FontPreset::tahoma: return {"tahoma.ttf", "tahomabd.ttf"};
        case FontPreset::arial: return {"arial.ttf", "arialbd.ttf"};
        case FontPreset::consolas: return {"consola.ttf", "consolab.ttf"};
        case FontPreset::custom_file: return {"segoeui.ttf", "segoeuib.ttf"};
    }
    return {"segoeui.ttf", "segoeuib.ttf"};
}

std::uint32_t be16(std::string_view b, std::size_t at) {
    return (static_cast<std::uint8_t>(b[at]) << 8) | static_cast<std::uint8_t>(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }

std::string trim(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    std::size_t a = s.find_first_not_of(ws);
    if (a == std::string_view::npos) return {};
    std::size_t b = s.find_last_not_of(ws);
    return std::string(s.substr(a, b - a + 1));
}

int size_key(float size) { return static_cast<int>(std::lround(std::clamp(size, 4.0f, 200.0f) * 2.0f)); }

// Sizes baked on every install: those the widget kit and the text styles use.
std::vector<float> default_sizes(FontFamily family, const TextStyles& t) {
    switch (family) {
        case FontFamily::proportional:
            return {12, 12.5f, 13, t.body.size, t.small.size};
        case FontFamily::bold: return {11.5f, 12, 13, 14, t.button.size};
        case FontFamily::serif: return {16, 17, 30};
        case FontFamily::monospace: return {t.monospace.size};
    }
    return {};
}

}  // namespace

std::filesystem::path font_folder() {
    if (const char* dir = std::getenv("QVVI_FONTS_DIR"); dir && *dir) return path_from_utf8(dir);
    return "/usr/share/fonts/truetype";
}

bool font_bytes_usable(std::string_view bytes) {
    if (bytes.size() < 12 || bytes.size() > kMaxFontFileBytes) return false;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // A collection's header must itself lie inside the data before stb reads the offset.
    if (bytes.substr(0, 4) == "ttcf" && bytes.size() < 16) return false;
    int offset = stbtt_GetFontOffsetForIndex(data, 0);
    if (offset < 0 || static_cast<std::size_t>(offset) + 12 > bytes.size()) return false;
    const std::size_t base = static_cast<std::size_t>(offset);
    const std::uint32_t tables = be16(bytes, base + 4);
    if (tables == 0 || base + 12 + 16ull * tables > bytes.size()) return false;
    bool cmap = false, head = false, hhea = false, hmtx = false, loca = false, glyf = false, cff = false;
    for (std::uint32_t i = 0; i < tables; ++i) {
        const std::size_t rec = base + 12 + 16ull * i;
        const std::string_view tag = bytes.substr(rec, 4);
        const std::uint64_t at = be32(bytes, rec + 8), len = be32(bytes, rec + 12);
        if (at + len > bytes.size()) return false;  // truncated or lying directory
        cmap |= tag == "cmap";
        head |= tag == "head" && len >= 54;
        hhea |= tag == "hhea" && len >= 36;
        hmtx |= tag == "hmtx";
        loca |= tag == "loca";
        glyf |= tag == "glyf";
        cff |= tag == "CFF ";
    }
    if (!cmap || !head || !hhea || !hmtx || !(glyf ? loca : cff)) return false;
    stbtt_fontinfo info;
    return stbtt_InitFont(&info, data, offset) != 0;
}

std::vector<std::string> registered_font_ids() { return detail::state().registered_ids; }

std::vector<std::string> family_font_ids(FontFamily family) {
    auto& ids = detail::state().family_ids;
    auto it = ids.find(family);
    return it == ids.end() ? std::vector<std::string>{} : it->second;
}

void install_fonts(const config::FontConfig& font) {
    detail::ContextState& st = detail::state();
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    atlas.Clear();
    st.font_data.clear();
    st.registered_ids.clear();
    st.family_ids.clear();
    st.faces.clear();
    // Styles first, so that the sizes they name are among the baked ones.
    apply_text_styles(font);

    struct Source {
        std::string id;
        std::size_t data;
    };
    std::vector<Source> sources;
    st.font_data.reserve(9);
    auto try_file = [&](const std::string& id, const std::filesystem::path& path) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return;
        auto bytes = read_file(path, kMaxFontFileBytes);
        if (!bytes.ok() || !font_bytes_usable(*bytes)) return;
        st.font_data.push_back(std::move(*bytes));
        sources.push_back({id, st.font_data.size() - 1});
        st.registered_ids.push_back(id);
    };

    if (font.preset == FontPreset::custom_file) {
        std::string path = trim(font.custom_ttf_path);
        if (!path.empty()) try_file("qv-custom", path_from_utf8(path));
    }
    const std::filesystem::path dir = font_folder();
    auto [regular, bold] = preset_files(font.preset);
    try_file("qv-main", dir / regular);
    try_file("qv-main-bold", dir / bold);
    const std::pair<const char*, const char*> fixed[] = {
        {"qv-segoe", "segoeui.ttf"},     {"qv-segoe-b", "segoeuib.ttf"}, {"qv-georgia", "georgia.ttf"},
        {"qv-georgia-b", "georgiab.ttf"}, {"qv-cambria-b", "cambriab.ttf"}, {"qv-consola", "consola.ttf"},
    };
    for (auto [id, file] : fixed) try_file(id, dir / file);

    auto pick = [&](std::initializer_list<const char*> ids) {
        std::vector<const Source*> out;
        for (const char* id : ids)
            for (const Source& s : sources)
                if (s.id == id) out.push_back(&s);
        return out;
    };
    std::map<FontFamily, std::vector<const Source*>> families;
    families[FontFamily::proportional] = pick({"qv-custom", "qv-main", "qv-segoe"});
    families[FontFamily::bold] = pick({"qv-main-bold", "qv-segoe-b"});
    families[FontFamily::serif] = pick({"qv-cambria-b", "qv-georgia-b", "qv-georgia"});
    families[FontFamily::monospace] = pick({"qv-consola"});
    for (FontFamily f : {FontFamily::bold, FontFamily::serif}) {
        auto& list = families[f];
        list.insert(list.end(), families[FontFamily::proportional].begin(), families[FontFamily::proportional].end());
    }
    for (auto& [family, list] : families)
        for (const Source* s : list) st.family_ids[family].push_back(s->id);

    for (auto& [family, list] : families) {
        std::set<int> keys;
        for (float size : default_sizes(family, st.styles)) keys.insert(size_key(size));
        for (auto [f, key] : st.requested)
            if (f == family) keys.insert(key);
        for (int key : keys) {
            const float px = key / 2.0f;
            ImFont* face = nullptr;
            for (const Source* s : list) {
                ImFontConfig cfg;
                cfg.FontDataOwnedByAtlas = false;
                cfg.OversampleH = 1;
                cfg.OversampleV = 1;
                cfg.PixelSnapH = true;
                cfg.MergeMode = face != nullptr;
                std::snprintf(cfg.Name, sizeof cfg.Name, "%s %.1f", s->id.c_str(), px);
                std::string& data = st.font_data[s->data];
                ImFont* f = atlas.AddFontFromMemoryTTF(data.data(), static_cast<int>(data.size()), px, &cfg, kRanges);
                if (!face) face = f;
            }
            // The toolkit's built-in font comes last in every family.
            ImFontConfig builtin;
            builtin.SizePixels = px;
            builtin.MergeMode = face != nullptr;
            builtin.OversampleH = builtin.OversampleV = 1;
            builtin.PixelSnapH = true;
            ImFont* f = atlas.AddFontDefault(&builtin);
            if (!face) face = f;
            st.faces[{family, key}] = face;
        }
    }
    if (!atlas.Build()) {
        // Should not happen with checked files; fall back to the built-in font alone.
        atlas.Clear();
        st.faces.clear();
        ImFont* f = atlas.AddFontDefault();
        for (FontFamily family : {FontFamily::proportional, FontFamily::bold, FontFamily::serif, FontFamily::monospace})
            st.faces[{family, size_key(13)}] = f;
        atlas.Build();
    }
    raster::upload_font_atlas(atlas);
    st.installed = true;
    st.installed_config = font;
    st.missing_sizes = false;
    ImGui::GetIO().FontDefault = font_for(st.styles.body.family, st.styles.body.size);
}

ImFont* font_for(FontFamily family, float size) {
    detail::ContextState& st = detail::state();
    const int key = size_key(size);
    auto exact = st.faces.find({family, key});
    if (exact != st.faces.end()) return exact->second;
    if (st.installed) {
        st.requested.insert({family, key});
        st.missing_sizes = true;
    }
    ImFont* best = nullptr;
    int best_d = 0;
    for (auto& [k, face] : st.faces) {
        if (k.first != family) continue;
        int d = std::abs(k.second - key) * 2 + (k.second < key ? 1 : 0);  // prefer the larger on ties
        if (!best || d < best_d) best = face, best_d = d;
    }
    return best ? best : ImGui::GetFont();
}

bool refresh_fonts() {
    detail::ContextState& st = detail::state();
    if (!st.installed || !st.missing_sizes) return false;
    install_fonts(config::FontConfig(st.installed_config));
    return true;
}

const unsigned short* glyph_ranges() { return kRanges; }

}  // namespace qv::ui::theme
