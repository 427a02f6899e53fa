#pragma once
// A private temporary folder removed with everything in it at the end of a test.
#include "util/temp_folder.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vorn::testing {

class TempDir {
public:
    TempDir() {
        auto made = util::make_temp_folder("vorn-test-");
        if (!made) std::abort();
        path_ = *made;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

private:
    std::filesystem::path path_;
};

}  // namespace vorn::testing
