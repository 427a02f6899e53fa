/*
 * Checks how temp folder names record the process that made them. owned_temp_prefix joins a prefix
 * with the two numbers of a FolderOwner, each followed by a dash. owner_of_temp_folder reads the
 * numbers back only from a name of exactly that shape with a non-empty tail. A name with missing,
 * signed, empty or overflowing numbers, another prefix, or a tail holding a slash, dot or space
 * gives no owner.
 */
#include "util/temp_folder.hpp"

#include <gtest/gtest.h>

namespace vorn::util {
namespace {

TEST(TempFolderOwner, OnlyNamesOfTheOwnPatternNameAnOwner) {
    EXPECT_EQ(owned_temp_prefix("vorn-bridge-", {4321, 987654}), "vorn-bridge-4321-987654-");
    struct Case {
        const char* name;
        std::optional<FolderOwner> owner;
    } cases[] = {
        {"vorn-bridge-4321-987654-aB3xYz", FolderOwner{4321, 987654}},
        {"vorn-bridge-1-0-1234567890", FolderOwner{1, 0}},  // the Windows form ends in digits
        {"vorn-bridge-aB3xYz", std::nullopt},               // an older run's folder: no owner named
        {"vorn-bridge-4321-987654-", std::nullopt},
        {"vorn-bridge-4321-987654", std::nullopt},
        {"vorn-bridge-4321--aB3xYz", std::nullopt},
        {"vorn-bridge--4321-987654-aB3xYz", std::nullopt},
        {"vorn-bridge-+4321-987654-aB3xYz", std::nullopt},
        {"vorn-bridge-4321-987654-aB3/..", std::nullopt},
        {"vorn-bridge-4321-987654-aB3 xY", std::nullopt},
        {"vorn-bridge-99999999999999999999999-1-aB3xYz", std::nullopt},  // beyond 64 bits
        {"vorn-command-4321-987654-aB3xYz", std::nullopt},               // another program's
        {"xvorn-bridge-4321-987654-aB3xYz", std::nullopt},
    };
    // Each failing case prints its name, so a mismatch shows which folder name was misread.
    for (const auto& c : cases) EXPECT_EQ(owner_of_temp_folder("vorn-bridge-", c.name), c.owner) << c.name;
}

}  // namespace
}  // namespace vorn::util
