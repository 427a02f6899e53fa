#include "util/links.hpp"

#include "fakes/fake_links.hpp"
#include "fakes/files.hpp"
#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vorn::util {
namespace {
namespace fs = std::filesystem;

TEST(Links, PlainEntriesAndTheirRemoval) {
    testing::TempDir tmp;
    testing::write_file(tmp / "tree" / "a.txt", "a");
    testing::write_file(tmp / "tree" / "sub" / "b.txt", "b");
    testing::write_file(tmp / "file.txt", "f");
    for (const fs::path& plain : {tmp / "tree", tmp / "tree" / "a.txt", tmp / "missing", tmp.path()}) {
        EXPECT_FALSE(is_link(plain)) << plain;
    }
    std::error_code ec;
    EXPECT_EQ(remove_tree(tmp / "missing", ec), 0u);
    EXPECT_FALSE(ec);
    EXPECT_EQ(remove_tree(tmp / "file.txt", ec), 1u);
    EXPECT_FALSE(ec);
    EXPECT_EQ(remove_tree(tmp / "tree", ec), 4u);
    EXPECT_FALSE(ec);
    EXPECT_FALSE(fs::exists(tmp / "tree"));
}

// What a junction or folder link below a folder being removed looks like to
// the removal, on either system: it is removed as a name, never entered.
TEST(Links, AFolderReportedAsALinkIsNeverEntered) {
    testing::TempDir tmp;
    testing::FakeLinks links;
    testing::write_file(tmp / "tree" / "a.txt", "a");
    testing::write_file(tmp / "tree" / "sub" / "junction" / "precious.txt", "keep");
    links.add(tmp / "tree" / "sub" / "junction");
    EXPECT_TRUE(is_link(tmp / "tree" / "sub" / ".." / "sub" / "junction"));
    std::error_code ec;
    remove_tree(tmp / "tree", ec);
    // A real link would be gone; a folder standing in for one cannot be
    // removed without entering it, so it stays, whole.
    EXPECT_TRUE(ec);
    EXPECT_EQ(testing::read_file(tmp / "tree" / "sub" / "junction" / "precious.txt"), "keep");
    EXPECT_FALSE(fs::exists(tmp / "tree" / "a.txt"));

    // The top entry itself reported as a link: only its name is removed.
    links.add(tmp / "top");
    testing::write_file(tmp / "top" / "precious.txt", "keep");
    remove_tree(tmp / "top", ec);
    EXPECT_EQ(testing::read_file(tmp / "top" / "precious.txt"), "keep");
}

TEST(Links, ResolvingKeepsAPlainPathAndFailsOnAMissingOne) {
    testing::TempDir tmp;
    fs::create_directories(tmp / "a" / "b");
    std::error_code ec;
    const fs::path resolved = resolve_links(tmp / "a" / "b" / ".." / "b", ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(fs::equivalent(resolved, tmp / "a" / "b"));
    EXPECT_EQ(resolved.filename(), "b");
    EXPECT_TRUE(resolved.is_absolute()) << resolved;
    resolve_links(tmp / "missing", ec);
    EXPECT_TRUE(ec);
}

#ifndef _WIN32
// Real links, where the test system can make them (mingw's library cannot,
// and Wine 8 makes no link or junction by any Windows call).
TEST(Links, RealLinksAreSeenAndRemovedAsLinks) {
    testing::TempDir tmp;
    testing::write_file(tmp / "outside" / "precious.txt", "keep");
    fs::create_directories(tmp / "tree");
    fs::create_directory_symlink(tmp / "outside", tmp / "tree" / "to-folder");
    fs::create_symlink(tmp / "outside" / "precious.txt", tmp / "tree" / "to-file");
    fs::create_symlink(tmp / "nowhere", tmp / "tree" / "dangling");
    for (const char* name : {"to-folder", "to-file", "dangling"}) EXPECT_TRUE(is_link(tmp / "tree" / name)) << name;
    std::error_code ec;
    const fs::path resolved = resolve_links(tmp / "tree" / "to-folder", ec);
    EXPECT_EQ(resolved, fs::canonical(tmp / "outside"));
    EXPECT_EQ(remove_tree(tmp / "tree", ec), 4u);
    EXPECT_FALSE(ec);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "tree")));
    EXPECT_EQ(testing::read_file(tmp / "outside" / "precious.txt"), "keep");
}
#endif

}  // namespace
}  // namespace vorn::util
