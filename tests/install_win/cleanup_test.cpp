#include "install_win/cleanup.hpp"

#include "fakes/fake_links.hpp"
#include "fakes/files.hpp"
#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vorn::install_win {
namespace {
namespace fs = std::filesystem;

// Junctions in the installation's folders as the system reports them, on
// either system (a folder stands in for one): removed as names, never
// entered, so what they point at keeps its contents.
TEST(Cleanup, AnEntryTheSystemReportsAsALinkIsNeverEntered) {
    testing::TempDir tmp;
    testing::FakeLinks links;
    const fs::path root = tmp / "install-staging.noindex";
    testing::write_file(root / "old" / "kit" / "a.msix", "x");
    testing::write_file(root / "old" / "junction" / "precious.txt", "keep");
    testing::write_file(root / "junction" / "precious.txt", "keep");
    links.add(root / "old" / "junction");
    links.add(root / "junction");
    // Everything is a day old by then (a folder's own time cannot be set
    // through the library on Windows).
    prune_old_entries(root, fs::file_time_type::clock::now() + std::chrono::hours(25), 86'400);
    EXPECT_FALSE(fs::exists(root / "old" / "kit"));
    EXPECT_EQ(testing::read_file(root / "old" / "junction" / "precious.txt"), "keep");
    EXPECT_EQ(testing::read_file(root / "junction" / "precious.txt"), "keep");

    remove_tree_inside(root / "junction", root);
    EXPECT_EQ(testing::read_file(root / "junction" / "precious.txt"), "keep");
}

TEST(Cleanup, OnlyPathsInsideTheFolder) {
    testing::TempDir tmp;
    testing::write_file(tmp / "in" / "a" / "f.txt", "x");
    testing::write_file(tmp / "out" / "g.txt", "keep");
    EXPECT_TRUE(lies_inside(tmp / "in" / "a", tmp / "in"));
    EXPECT_TRUE(lies_inside(tmp / "in" / "not-yet" / "x", tmp / "in" / ""));
    EXPECT_FALSE(lies_inside(tmp / "in", tmp / "in"));
    EXPECT_FALSE(lies_inside(tmp / "in" / ".." / "out" / "g.txt", tmp / "in"));
    EXPECT_FALSE(remove_file_inside(tmp / "in" / ".." / "out" / "g.txt", tmp / "in"));
    EXPECT_TRUE(remove_file_inside(tmp / "in" / "a" / "f.txt", tmp / "in"));
    remove_tree_inside(tmp / "in" / ".." / "out", tmp / "in");
    EXPECT_EQ(testing::read_file(tmp / "out" / "g.txt"), "keep");
    remove_tree_inside(tmp / "in" / "a", tmp / "in");
    EXPECT_FALSE(fs::exists(tmp / "in" / "a"));
    EXPECT_TRUE(fs::exists(tmp / "in"));
}

}  // namespace
}  // namespace vorn::install_win
