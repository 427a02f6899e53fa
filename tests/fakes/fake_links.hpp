#pragma once
// Entries that util::is_link reports as links or junctions, for a test system
// that cannot make them (Wine 8 makes neither). Everything else is asked of
// the system. Removal then shows what a guard would do to a real link: a
// folder taken for a link is never entered, so its contents stay.
#include "util/links.hpp"

#include <filesystem>
#include <mutex>
#include <set>

namespace vorn::testing {

class FakeLinks {
public:
    FakeLinks() {
        util::set_link_probe([this](const std::filesystem::path& path) {
            {
                std::lock_guard lock(mutex_);
                if (links_.count(key(path))) return true;
            }
            return util::system_is_link(path);
        });
    }
    ~FakeLinks() { util::set_link_probe({}); }
    FakeLinks(const FakeLinks&) = delete;
    FakeLinks& operator=(const FakeLinks&) = delete;

    void add(const std::filesystem::path& path) {
        std::lock_guard lock(mutex_);
        links_.insert(key(path));
    }

private:
    static std::filesystem::path key(const std::filesystem::path& path) {
        return std::filesystem::absolute(path).lexically_normal();
    }
    std::mutex mutex_;
    std::set<std::filesystem::path> links_;
};

}  // namespace vorn::testing
