// A real link as Windows reports it, under Wine: a Unix link to a folder
// (made by make-fixtures) carries FILE_ATTRIBUTE_REPARSE_POINT there. The
// library's remove_all walks through it and deletes the folder it points at.
#include "util/links.hpp"

#include "windows/fixtures.hpp"

#include <gtest/gtest.h>

namespace vorn::util {
namespace {
namespace fs = std::filesystem;

TEST(WindowsLinks, AFolderLinkIsSeenAndNeverEntered) {
    const fs::path links = testing::fixture("links");
    EXPECT_TRUE(is_link(links / "folder-link"));
    EXPECT_FALSE(fs::is_symlink(links / "folder-link"));  // the library's answer
    EXPECT_FALSE(is_link(links / "target"));
    EXPECT_FALSE(is_link(links / "target" / "precious.txt"));
    EXPECT_FALSE(is_link(links / "missing"));
    // Windows removes the link itself; Wine cannot remove a folder link at
    // all (ERROR_DIR_NOT_EMPTY). Either way nothing behind it goes.
    std::error_code ec;
    remove_tree(links / "folder-link", ec);
    EXPECT_EQ(testing::fixture_text("links/target/precious.txt"), "keep");
}

}  // namespace
}  // namespace vorn::util
