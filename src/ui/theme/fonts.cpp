/*
 * Loads font files, checks them and bakes them into the ImGui atlas as one face per family and
 * size, then hands those faces out. install_fonts drops the previous faces, applies the text
 * styles, gathers the usable files, merges them family by family and uploads the built atlas.
 * font_for looks a face up by its size in half pixels; if that size is not baked it notes the
 * request in the context state and returns the nearest one. refresh_fonts later repeats the
 * install with the noted sizes. Each install invalidates the ImFont pointers given out before, so
 * it belongs between frames, when ImGui has not locked the atlas.
 */
#include "ui/theme/fonts.h"

#include "platform/paths.h"

#include <imgui.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <system_error>

#include "ui/raster/raster.h"
#include "ui/theme/context_state.h"
#include "util/file.h"

namespace qv::ui::theme {
namespace {

using config::FontPreset;

// Inclusive pairs ended by a zero. The array must outlive the atlas build, which reads it through
// a pointer. font_bytes_usable walks the same pairs, so the characters checked are the ones baked.
const ImWchar kRanges[] = {
    0x0020, 0x00FF,  // Basic Latin and Latin-1
    0x0100, 0x017F,  // Latin Extended-A
    0x0180, 0x024F,  // Latin Extended-B
    0x0300, 0x0323,  // combining marks of Vietnamese
    0x1EA0, 0x1EF9,  // Latin Extended Additional: the Vietnamese letters
    0x2000, 0x206F,  // General Punctuation (the em dash of the title)
    0x2190, 0x21FF,  // Arrows (the "→" of the method cards)
    0,
};

// Gives the regular file, then the bold one. A custom file has no bold partner here, so that
// preset names the Segoe pair to stand behind it; the last return covers values outside the enum.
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

// Reads a big-endian number, as font files store them. The bytes go through uint8_t because a
// signed char of 0x80 or more would spread its sign into the high bits. There is no bounds check,
// so callers must establish the length first.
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

// Half-pixel keys let sizes be compared exactly: 12.5 becomes 25. Sizes are limited to 4..200, so
// a request for 300 shares the key 400 with 200.
int size_key(float size) { return static_cast<int>(std::lround(std::clamp(size, 4.0f, 200.0f) * 2.0f)); }

// Sizes baked on every install: those the widget kit and the text styles use.
std::vector<float> default_sizes(FontFamily family, const TextStyles& t) {
    // Repeated sizes do no harm, since install_fonts collects the keys in a set.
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

std::filesystem::path font_folder() { return platform::fonts_dir(); }

// stb_truetype follows offsets in the file without knowing where the data ends, so the structure
// is checked before it is used. The checks run from the outside in: table directory, required
// tables, glyph offsets, character maps, then the outlines of the characters in kRanges. Each step
// reads only what earlier ones have shown to be inside the data, so their order must be kept.
bool font_bytes_usable(std::string_view bytes) {
    if (bytes.size() < 12 || bytes.size() > kMaxFontFileBytes) return false;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // A collection's header must itself lie inside the data before stb reads the offset.
    if (bytes.substr(0, 4) == "ttcf" && bytes.size() < 16) return false;
    // Index 0 means the first font of a collection, or the font itself in a plain file; a negative
    // result means the format was not recognised.
    int offset = stbtt_GetFontOffsetForIndex(data, 0);
    if (offset < 0 || static_cast<std::size_t>(offset) + 12 > bytes.size()) return false;
    const std::size_t base = static_cast<std::size_t>(offset);
    const std::uint32_t tables = be16(bytes, base + 4);
    // The directory is a 12-byte header and 16 bytes per table, so 20 tables need 332 bytes from
    // the base.
    if (tables == 0 || base + 12 + 16ull * tables > bytes.size()) return false;
    struct Table {
        std::uint64_t at = 0, len = 0;
        bool found = false;
    };
    Table cmap, head, hhea, hmtx, loca, glyf, cff, maxp;
    for (std::uint32_t i = 0; i < tables; ++i) {
        const std::size_t rec = base + 12 + 16ull * i;
        const std::string_view tag = bytes.substr(rec, 4);
        // Both are held in 64 bits so that their sum cannot wrap: 0xFFFFFFF0 + 0x20 would come out
        // as 16 in 32 bits and pass the test.
        const std::uint64_t at = be32(bytes, rec + 8), len = be32(bytes, rec + 12);
        if (at + len > bytes.size()) return false;  // truncated or lying directory
        for (auto [name, t] : {std::pair{"cmap", &cmap}, {"head", &head}, {"hhea", &hhea}, {"hmtx", &hmtx},
                               {"loca", &loca}, {"glyf", &glyf}, {"CFF ", &cff}, {"maxp", &maxp}})
            if (tag == name) *t = {at, len, true};
    }
    // The minimum lengths cover the fields read below: the offset format at byte 50 of head, the
    // metric count at 34 of hhea and the glyph count at 4 of maxp.
    if (!cmap.found || !head.found || head.len < 54 || !hhea.found || hhea.len < 36 || !hmtx.found || !maxp.found ||
        maxp.len < 6)
        return false;
    // The glyph builder trusts the offsets inside the tables it reads; check those it follows.
    const std::uint32_t glyphs = be16(bytes, maxp.at + 4);
    const std::uint32_t metrics = be16(bytes, hhea.at + 34);
    if (metrics == 0 || hmtx.len < 4ull * metrics) return false;
    if (glyf.found) {
        const std::uint32_t long_loca = be16(bytes, head.at + 50);
        // loca has one entry more than there are glyphs, because a glyph ends where the next
        // begins. For 100 glyphs that is 202 bytes in the short form or 404 in the long one.
        if (!loca.found || long_loca > 1 || loca.len < (glyphs + 1ull) * (long_loca ? 4 : 2)) return false;
        auto loca_at = [&](std::uint32_t g) -> std::uint64_t {
            // The short form stores offsets halved, hence the factor 2.
            return long_loca ? be32(bytes, loca.at + 4ull * g) : 2ull * be16(bytes, loca.at + 2ull * g);
        };
        for (std::uint32_t g = 0; g < glyphs; ++g) {
            const std::uint64_t off = loca_at(g), next = loca_at(g + 1);
            // Equal offsets mark an empty glyph such as the space and are accepted. One with data
            // needs at least the 10 bytes of its contour count and box, which composite_ok reads
            // without a further check.
            if (next < off || next > glyf.len || (next > off && off + 10 > glyf.len)) return false;
        }
    } else if (!cff.found) {
        // Without glyf the outlines must come from a CFF table.
        return false;
    }
    if (cmap.len < 4) return false;
    const std::uint32_t encodings = be16(bytes, cmap.at + 2);
    if (cmap.len < 4 + 8ull * encodings) return false;
    int picked_format = -1;  // of the subtable the builder will use (the last Unicode one)
    for (std::uint32_t e = 0; e < encodings; ++e) {
        const std::uint64_t record = cmap.at + 4 + 8ull * e;
        const std::uint32_t platform = be16(bytes, record), encoding = be16(bytes, record + 2);
        const std::uint64_t sub = be32(bytes, record + 4);
        // Four bytes are enough to read the format and the 16-bit length; longer headers are
        // tested per format.
        if (sub + 4 > cmap.len) return false;
        const std::uint64_t at = cmap.at + sub;
        const std::uint32_t format = be16(bytes, at);
        std::uint64_t length = be16(bytes, at + 2);
        // These formats have a 32-bit length at byte 4 and a group count at byte 12, followed by
        // 12 bytes per group. Three groups therefore need 16 + 36 = 52 bytes.
        if (format == 12 || format == 13) {
            if (sub + 16 > cmap.len) return false;
            length = be32(bytes, at + 4);
            if (16 + 12ull * be32(bytes, at + 12) > length) return false;
        }
        if (sub + length > cmap.len) return false;
        if (format == 4) {
            // The field holds twice the segment count, which is the byte size of each of the four
            // parallel arrays. Ten segments give seg2 = 20 and a minimum length of 16 + 80 = 96.
            const std::uint64_t seg2 = be16(bytes, at + 6);
            if (length < 16 + 4 * seg2) return false;
            // Glyph ids read through idRangeOffset must stay inside the subtable.
            for (std::uint64_t item = 0; item < seg2 / 2; ++item) {
                const std::uint32_t end_code = be16(bytes, at + 14 + 2 * item);
                const std::uint32_t start_code = be16(bytes, at + 16 + seg2 + 2 * item);
                const std::uint64_t ro_at = at + 16 + 3 * seg2 + 2 * item;
                const std::uint32_t ro = be16(bytes, ro_at);
                // A range offset counts from its own position in the file, not from the subtable
                // start. For codes 65 to 90 the last glyph id lies 50 bytes after the first, and
                // its two bytes must still fit.
                if (ro != 0 && end_code >= start_code && ro_at + ro + 2ull * (end_code - start_code) + 2 > at + length)
                    return false;
            }
        } else if (format == 6) {
            if (length < 10 || 10 + 2ull * be16(bytes, at + 8) > length) return false;
        }
        // Accepts platform 0 and the Windows encodings for the basic plane and full Unicode. Later
        // records overwrite earlier ones, to match the builder's choice.
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) picked_format = static_cast<int>(format);
    }
    // Also turns away a font with no Unicode subtable, for which the value is still -1.
    if (picked_format != 0 && picked_format != 4 && picked_format != 6 && picked_format != 12 && picked_format != 13)
        return false;
    stbtt_fontinfo info;
    if (stbtt_InitFont(&info, data, offset) == 0) return false;
    // Glyph boxes far beyond the line height would make the builder allocate and pack giant
    // bitmaps; composite glyphs are followed recursively, so their references must end.
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    // Descent is normally negative, so subtracting it adds: 1900 and -500 give 2400. The box limit
    // further down is then 9600 font units.
    const long line = static_cast<long>(ascent) - descent;
    if (line <= 0) return false;
    // Returns whether a glyph's data stays within its own range and its references end. It is a
    // std::function because the lambda has to call itself for components; fonts with CFF outlines
    // pass without this check.
    std::function<bool(int, int)> composite_ok = [&](int glyph, int depth) -> bool {
        if (!glyf.found) return true;
        // A glyph that refers to itself, directly or through others, is stopped here instead of
        // recursing without end.
        if (depth > 8) return false;
        const std::uint32_t long_loca = be16(bytes, head.at + 50);
        auto loca_at = [&](int g) -> std::uint64_t {
            return long_loca ? be32(bytes, loca.at + 4ull * g) : 2ull * be16(bytes, loca.at + 2ull * g);
        };
        const std::uint64_t off = loca_at(glyph), next = loca_at(glyph + 1);
        if (next <= off) return true;
        const std::uint64_t at = glyf.at + off, stop = glyf.at + next;
        // A negative contour count marks a composite glyph, so the sign has to survive the
        // conversion from the unsigned read.
        const int contours = static_cast<std::int16_t>(be16(bytes, at));
        auto s16 = [&](std::uint64_t a) { return static_cast<int>(static_cast<std::int16_t>(be16(bytes, a))); };
        const int bx0 = s16(at + 2), by0 = s16(at + 4), bx1 = s16(at + 6), by1 = s16(at + 8);
        if (contours >= 0) {
            // A simple glyph: its points must lie in its box and its data inside the glyph.
            std::uint64_t p = at + 10;
            // Room for one end-point index per contour and the 2-byte instruction length after
            // them.
            if (p + 2ull * contours + 2 > stop) return false;
            int points = 0;
            for (int k = 0; k < contours; ++k) {
                const int last = static_cast<int>(be16(bytes, p + 2ull * k)) + 1;
                // Each entry is the index of a contour's last point, so the values must rise; the
                // last one plus one is the point count that sizes the flag array.
                if (last <= points && k > 0) return false;
                points = last;
            }
            p += 2ull * contours;
            // Skips the instruction length and the instructions to reach the flags. The jump may
            // pass the glyph's end, which the tests before each later read catch.
            p += 2 + be16(bytes, p);
            std::vector<std::uint8_t> flag(static_cast<std::size_t>(points));
            for (int k = 0; k < points;) {
                if (p >= stop) return false;
                const std::uint8_t f = static_cast<std::uint8_t>(bytes[p++]);
                int repeat = 1;
                // Bit 8 says that the next byte holds the number of further points with the same
                // flags: a count of 3 covers four points.
                if (f & 8) {
                    if (p >= stop) return false;
                    repeat += static_cast<std::uint8_t>(bytes[p++]);
                }
                for (int r = 0; r < repeat && k < points; ++r) flag[static_cast<std::size_t>(k++)] = f;
            }
            // All x steps are stored before the y steps, each axis with its own flag bits, so p
            // runs on from one pass into the next.
            for (int axis = 0; axis < 2; ++axis) {
                const std::uint8_t short_bit = axis == 0 ? 2 : 4, same_bit = axis == 0 ? 16 : 32;
                const int lo = axis == 0 ? bx0 : by0, hi = axis == 0 ? bx1 : by1;
                long v = 0;
                for (int k = 0; k < points; ++k) {
                    const std::uint8_t f = flag[static_cast<std::size_t>(k)];
                    // A short step is one byte whose sign comes from same_bit. Without short_bit,
                    // same_bit means that the coordinate is unchanged and takes no bytes;
                    // otherwise a signed 16-bit step follows. v is the running sum, hence the
                    // actual coordinate.
                    if (f & short_bit) {
                        if (p + 1 > stop) return false;
                        const int d = static_cast<std::uint8_t>(bytes[p++]);
                        v += (f & same_bit) ? d : -d;
                    } else if (!(f & same_bit)) {
                        if (p + 2 > stop) return false;
                        v += s16(p);
                        p += 2;
                    }
                    if (v < lo || v > hi) return false;
                }
            }
            return true;
        }
        std::uint64_t p = at + 10;
        for (int parts = 0; parts < 256; ++parts) {
            if (p + 4 > stop) return false;
            const std::uint32_t flags = be16(bytes, p), component = be16(bytes, p + 2);
            // Components placed by matching points are not supported by the builder.
            if (!(flags & 2)) return false;
            if (component >= glyphs || !composite_ok(static_cast<int>(component), depth + 1)) return false;
            // Moves over the flags, the component number and its offsets, which are two words or
            // two bytes. The scale that may follow takes 2, 4 or 8 bytes. Flags of 35, for
            // example, mean word offsets and another component, so p advances by 8.
            p += 4 + ((flags & 1) ? 4 : 2);
            if (flags & 8) p += 2;
            else if (flags & 64) p += 4;
            else if (flags & 128) p += 8;
            // Bit 32 announces another component; without it the list is complete and only the
            // final position is left to check.
            if (!(flags & 32)) return p <= stop;
        }
        return false;
    };
    for (const ImWchar* r = kRanges; r[0]; r += 2) {
        for (std::uint32_t c = r[0]; c <= r[1]; ++c) {
            const int g = stbtt_FindGlyphIndex(&info, static_cast<int>(c));
            // A character the font lacks is no reason to refuse it, since the other sources of the
            // family can supply it.
            if (g <= 0) continue;
            if (static_cast<std::uint32_t>(g) >= glyphs || !composite_ok(g, 0)) return false;
            int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            if (!stbtt_GetGlyphBox(&info, g, &x0, &y0, &x1, &y1)) continue;
            if (x1 < x0 || y1 < y0 || x1 - x0 > 4 * line || y1 - y0 > 4 * line) return false;
        }
    }
    return true;
}

std::vector<std::string> registered_font_ids() { return detail::state().registered_ids; }

// Uses find rather than operator[], so asking for an unknown family yields an empty list without
// adding an entry to the state.
std::vector<std::string> family_font_ids(FontFamily family) {
    auto& ids = detail::state().family_ids;
    auto it = ids.find(family);
    return it == ids.end() ? std::vector<std::string>{} : it->second;
}

// Rebuilds everything from the files on disk but keeps the requested sizes, so sizes noted by
// font_for survive a change of font. Files that are absent or unusable are passed over, and the
// built-in font makes every family usable even with none of them.
void install_fonts(const config::FontConfig& font) {
    detail::ContextState& st = detail::state();
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    // Cleared before font_data, because the atlas entries point into those strings.
    atlas.Clear();
    // Strokes as geometry: the CPU rasterizer draws vertex-coloured edges faster than it samples
    // baked line textures.
    atlas.Flags |= ImFontAtlasFlags_NoBakedLines;
    st.font_data.clear();
    st.registered_ids.clear();
    st.family_ids.clear();
    st.faces.clear();
    // Styles first, so that the sizes they name are among the baked ones.
    apply_text_styles(font);

    struct Source {
        std::string id;
        // An index into font_data rather than a pointer, so it stays valid while the vector grows.
        std::size_t data;
    };
    std::vector<Source> sources;
    // At most ten files are loaded: one custom, two of the preset and seven fixed.
    st.font_data.reserve(10);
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
        // Last in every family: the symbols (arrows) a main font may lack.
        {"qv-symbol", "seguisym.ttf"},
    };
    for (auto [id, file] : fixed) try_file(id, dir / file);

    // Keeps the order of the ids given, which becomes the order of preference, and leaves out
    // those that did not load. The pointers stay valid because sources is complete by now.
    auto pick = [&](std::initializer_list<const char*> ids) {
        std::vector<const Source*> out;
        for (const char* id : ids)
            for (const Source& s : sources)
                if (s.id == id) out.push_back(&s);
        return out;
    };
    std::map<FontFamily, std::vector<const Source*>> families;
    families[FontFamily::proportional] = pick({"qv-custom", "qv-main", "qv-segoe", "qv-symbol"});
    families[FontFamily::bold] = pick({"qv-main-bold", "qv-segoe-b"});
    families[FontFamily::serif] = pick({"qv-cambria-b", "qv-georgia-b", "qv-georgia"});
    families[FontFamily::monospace] = pick({"qv-consola", "qv-symbol"});
    // Bold and serif fall back on the whole proportional list, so a character missing there
    // appears in the regular face. This also brings in the symbol font, and it needs the
    // proportional list to be filled first.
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
            // The first source creates the face and the others are merged into it. In merge mode
            // ImGui adds only glyphs the face does not have yet, so earlier sources win.
            for (const Source* s : list) {
                ImFontConfig cfg;
                // The bytes belong to st.font_data; with ownership the atlas would try to free
                // memory held by a std::string.
                cfg.FontDataOwnedByAtlas = false;
                cfg.OversampleH = 1;
                cfg.OversampleV = 1;
                cfg.PixelSnapH = true;
                // Merging goes into the font added last, so all sources of one face must be added
                // in a row, with no other face between them.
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
        // Every family gets the same face under key 26, and the nearest-size search in font_for
        // then finds it for other sizes as well.
        for (FontFamily family : {FontFamily::proportional, FontFamily::bold, FontFamily::serif, FontFamily::monospace})
            st.faces[{family, size_key(13)}] = f;
        atlas.Build();
    }
    // Must follow the build, which produces the pixels and texture coordinates being uploaded.
    raster::upload_font_atlas(atlas);
    st.installed = true;
    st.installed_config = font;
    st.missing_sizes = false;
    // Comes last because font_for searches the faces that were just filled in.
    ImGui::GetIO().FontDefault = font_for(st.styles.body.family, st.styles.body.size);
}

// Never waits for a missing size: the nearest face of the family is used for now, and the size is
// noted so that refresh_fonts can bake it. Before the first install nothing is noted.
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
        // Distances are doubled so that the extra 1 decides ties only. For 13.5 (key 27), size 13
        // scores 3 and size 14 scores 2, so 14 is chosen.
        int d = std::abs(k.second - key) * 2 + (k.second < key ? 1 : 0);  // prefer the larger on ties
        if (!best || d < best_d) best = face, best_d = d;
    }
    // A family without any face, as before the first install, gets ImGui's current font.
    return best ? best : ImGui::GetFont();
}

ImFont* style_font(const TextStyle& style) { return font_for(style.family, style.size); }

// Returns true if the atlas was rebuilt, in which case font pointers kept from earlier must be
// fetched again.
bool refresh_fonts() {
    detail::ContextState& st = detail::state();
    if (!st.installed || !st.missing_sizes) return false;
    // Passes a copy, because install_fonts takes a reference and assigns to installed_config
    // itself.
    install_fonts(config::FontConfig(st.installed_config));
    return true;
}

const unsigned short* glyph_ranges() { return kRanges; }

}  // namespace qv::ui::theme
