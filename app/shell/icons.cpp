/*
 * Turns the compiled-in icon images into a list sorted by size, and writes them out as a hicolor
 * icon theme. program_icons reads each asset's size from its path and unpacks its image, skipping
 * any asset that fails either step. write_icon_theme walks that list and rewrites only the files
 * whose contents differ.
 */
#include "shell/icons.hpp"

#include "service/atomic_write.hpp"
#include "shell/assets.hpp"
#include "util/path_text.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

namespace vorn::shell {

extern const EmbeddedAsset kProgramIcons[];
extern const std::size_t kProgramIconsCount;

namespace {

// Rendered files are named by their size: "/16.png".
int size_of(std::string_view path) {
    int size = 0;
    // Parsing starts after the leading '/'. "/16.png" gives 16 with ".png" left over. "/16.svg"
    // and "/x.png" give 0, so program_icons drops them.
    auto [end, ec] = std::from_chars(path.data() + 1, path.data() + path.size(), size);
    return ec == std::errc() && std::string_view(end, path.data() + path.size() - end) == ".png" ? size : 0;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<ProgramIcon> program_icons() {
    std::vector<ProgramIcon> icons;
    for (std::size_t i = 0; i < kProgramIconsCount; ++i) {
        int size = size_of(kProgramIcons[i].path);
        auto png = unpack_asset(kProgramIcons[i]);
        // An asset whose size is 0 or whose image does not unpack is skipped quietly.
        if (size > 0 && png) icons.push_back({size, std::move(*png)});
    }
    std::sort(icons.begin(), icons.end(), [](const auto& a, const auto& b) { return a.size < b.size; });
    return icons;
}

Result<> write_icon_theme(const std::filesystem::path& folder) {
    for (const auto& icon : program_icons()) {
        auto name = std::to_string(icon.size) + "x" + std::to_string(icon.size);
        auto target = folder / "hicolor" / name / "apps" / util::path_from_utf8(std::string(kProgramIconName) + ".png");
        // A missing or unreadable file gives nullopt, which never equals the image, so that file
        // is written.
        if (read_file(target) == icon.png) continue;
        auto written = service::write_file_atomic(target, icon.png);
        // The first failed write stops the loop and returns its error; sizes already written stay
        // on disk.
        if (!written) return written;
    }
    return {};
}

}  // namespace vorn::shell
