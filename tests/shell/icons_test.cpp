// The program's icon as compiled in: every size the window and the tray take,
// each a real PNG of its size, and the theme the tray is given.
#include "shell/icons.hpp"

#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vorn::shell {
namespace {

struct PngHead {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int colour_type = -1;
};

std::optional<PngHead> png_head(std::string_view png) {
    constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    if (png.size() < 33 || png.substr(0, 8) != kSignature || png.substr(12, 4) != "IHDR") return std::nullopt;
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
        return v;
    };
    return PngHead{be32(16), be32(20), static_cast<unsigned char>(png[25])};
}

std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ProgramIcon, EverySizeIsAnRgbaPngOfThatSize) {
    std::vector<int> sizes;
    for (const auto& icon : program_icons()) {
        sizes.push_back(icon.size);
        auto head = png_head(icon.png);
        ASSERT_TRUE(head) << icon.size;
        EXPECT_EQ(head->width, static_cast<std::uint32_t>(icon.size));
        EXPECT_EQ(head->height, static_cast<std::uint32_t>(icon.size));
        EXPECT_EQ(head->colour_type, 6) << "RGBA, so the rounded corners stay transparent";
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64, 128, 256}));
}

TEST(ProgramIcon, TrayThemeIsWrittenOnceAndMendedWhenItDiffers) {
    testing::TempDir home;
    auto folder = home / "icons";
    ASSERT_TRUE(write_icon_theme(folder));
    auto icons = program_icons();
    auto path_of = [&](int size) {
        auto name = std::to_string(size) + "x" + std::to_string(size);
        return folder / "hicolor" / name / "apps" / "vorn.png";
    };
    for (const auto& icon : icons) EXPECT_EQ(read(path_of(icon.size)), icon.png) << icon.size;

    // A damaged file is put right; one that is right is not touched again.
    std::ofstream(path_of(22), std::ios::binary | std::ios::trunc) << "broken";
    auto untouched = std::filesystem::last_write_time(path_of(16));
    std::filesystem::last_write_time(path_of(16), untouched - std::chrono::hours(1));
    ASSERT_TRUE(write_icon_theme(folder));
    EXPECT_EQ(read(path_of(22)), icons.at(1).png);
    EXPECT_EQ(std::filesystem::last_write_time(path_of(16)), untouched - std::chrono::hours(1));

    // A folder that cannot be made is an error, not a crash.
    std::ofstream(home / "file") << "x";
    EXPECT_FALSE(write_icon_theme(home / "file" / "icons"));
}

}  // namespace
}  // namespace vorn::shell
