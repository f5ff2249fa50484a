// A font folder for the GUI tests: links named like the Windows font files, pointing at the
// system's Noto or DejaVu fonts (the same mapping as scripts/make-font-folder.sh). Under wine,
// which makes no links, copies of the host's fonts (its drive Z: is the host's root). Entries
// already in the folder are replaced, so a folder can be filled again.
#pragma once

#include <filesystem>
#include <vector>
#include <string>
#include <utility>

namespace qv::test {

inline void fill_font_folder(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
#ifdef _WIN32
    const std::string root = "Z:";
#else
    const std::string root;
#endif
    const std::string noto = root + "/usr/share/fonts/truetype/noto/";
    const std::string dejavu = root + "/usr/share/fonts/truetype/dejavu/";
    const std::pair<const char*, std::vector<std::string>> links[] = {
        {"segoeui.ttf", {noto + "NotoSans-Regular.ttf", dejavu + "DejaVuSans.ttf"}},
        {"segoeuib.ttf", {noto + "NotoSans-Bold.ttf", dejavu + "DejaVuSans-Bold.ttf"}},
        {"georgia.ttf", {noto + "NotoSerif-Regular.ttf", dejavu + "DejaVuSerif.ttf"}},
        {"georgiab.ttf", {noto + "NotoSerif-Bold.ttf", dejavu + "DejaVuSerif-Bold.ttf"}},
        {"cambriab.ttf", {noto + "NotoSerif-Bold.ttf", dejavu + "DejaVuSerif-Bold.ttf"}},
        {"times.ttf", {noto + "NotoSerif-Regular.ttf", dejavu + "DejaVuSerif.ttf"}},
        {"timesbd.ttf", {noto + "NotoSerif-Bold.ttf", dejavu + "DejaVuSerif-Bold.ttf"}},
        {"arial.ttf", {noto + "NotoSans-Regular.ttf", dejavu + "DejaVuSans.ttf"}},
        {"arialbd.ttf", {noto + "NotoSans-Bold.ttf", dejavu + "DejaVuSans-Bold.ttf"}},
        {"tahoma.ttf", {noto + "NotoSans-Regular.ttf", dejavu + "DejaVuSans.ttf"}},
        {"tahomabd.ttf", {noto + "NotoSans-Bold.ttf", dejavu + "DejaVuSans-Bold.ttf"}},
        {"consola.ttf", {noto + "NotoSansMono-Regular.ttf", dejavu + "DejaVuSansMono.ttf"}},
        {"consolab.ttf", {noto + "NotoSansMono-Bold.ttf", dejavu + "DejaVuSansMono-Bold.ttf"}},
        {"seguisym.ttf", {dejavu + "DejaVuSans.ttf"}},
    };
    fs::create_directories(dir);
    for (const auto& [name, candidates] : links) {
        std::error_code ec;
        fs::remove(dir / name, ec);
        for (const std::string& target : candidates) {
            if (fs::is_regular_file(target)) {
#ifdef _WIN32
                fs::copy_file(target, dir / name);
#else
                fs::create_symlink(target, dir / name);
#endif
                break;
            }
        }
    }
}

}  // namespace qv::test
