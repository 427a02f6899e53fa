// The file secret store's removal meets a link at an entry's name: the link
// goes as a name, what it points at stays; a real folder is refused. As the
// system reports it, on either system (an empty folder stands in for a link;
// secret_store_test.cpp has the rest, with POSIX modes).
#include "service/secret_store.hpp"

#include "fakes/fake_links.hpp"
#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vorn::service {
namespace {
namespace fs = std::filesystem;

TEST(FileSecretStoreLinks, ALinkAtAnEntrysNameGoesAndAFolderIsRefused) {
    testing::TempDir tmp;
    testing::FakeLinks links;
    const FileSecretStore store(tmp / "secrets");
    fs::create_directories(store.file_for("linked"));
    fs::create_directories(store.file_for("folder"));
    links.add(store.file_for("linked"));
    EXPECT_TRUE(store.remove("linked"));
    EXPECT_FALSE(fs::exists(store.file_for("linked")));
    EXPECT_FALSE(store.remove("folder"));
    EXPECT_TRUE(fs::is_directory(store.file_for("folder")));
}

}  // namespace
}  // namespace vorn::service
