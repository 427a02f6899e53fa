/*
 * Tests secret entry names, the JSON text of session and cached-key records, and FileSecretStore,
 * which keeps each entry as one file in a folder. It covers file naming, POSIX permission modes,
 * empty values, repeated removal, and entries that cannot be read, which are reported as io errors
 * rather than as missing.
 */
#include "service/secret_store.hpp"

#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace vorn::service;

namespace {

// Permission and special bits of p (mask 07777). The stat result is not checked, so a missing path
// reads as 0 from the zeroed struct.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(SecretEntries, Names) {
    EXPECT_EQ(session_entry_name("https://api.vorn.ai"), "session|https://api.vorn.ai");
    EXPECT_EQ(cached_key_entry_name("https://o", 42, "G"), "key|https://o|42|G");
    EXPECT_EQ(cached_key_entry_name("https://o", -7, ""), "key|https://o|-7|");
}

TEST(SecretRecords, SessionText) {
    EXPECT_EQ(serialize_session({"abc", 42}), R"({"cookie":"abc","user_id":42})");
    // Field order and unknown fields do not matter, and user_id may be negative.
    EXPECT_EQ(deserialize_session(R"({"user_id":-3,"extra":[],"cookie":"c"})").value(), (Session{"c", -3}));
    // Refused: a missing user_id, a string or fractional user_id, a null cookie, a non-object,
    // empty text and truncated text.
    for (const char* bad : {R"({"cookie":"c"})", R"({"cookie":"c","user_id":"42"})", R"({"cookie":null,"user_id":1})",
                            R"({"cookie":"c","user_id":1.5})", "[]", "", "{"}) {
        auto decoded = deserialize_session(bad);
        EXPECT_FALSE(decoded) << bad;
    }
}

TEST(SecretRecords, CachedKeyText) {
    EXPECT_EQ(serialize_cached_key({5, "sk-1"}), R"({"token_id":5,"key":"sk-1"})");
    // A missing token_id is written as null. An absent or null token_id reads back as nullopt, but
    // key must be present and a string.
    EXPECT_EQ(serialize_cached_key({std::nullopt, "sk-1"}), R"({"token_id":null,"key":"sk-1"})");
    EXPECT_EQ(deserialize_cached_key(R"({"key":"sk-1"})").value(), (CachedKey{std::nullopt, "sk-1"}));
    EXPECT_EQ(deserialize_cached_key(R"({"key":"k","token_id":null})").value(), (CachedKey{std::nullopt, "k"}));
    for (const char* bad : {R"({"token_id":1})", R"({"token_id":"1","key":"k"})", R"({"key":7})"}) {
        EXPECT_FALSE(deserialize_cached_key(bad)) << bad;
    }
}

TEST(FileSecretStore, OneFilePerEntryNamedByItsDigest) {
    vorn::testing::TempDir tmp;
    const fs::path folder = tmp / "app-home" / "secrets";
    FileSecretStore store(folder);
    const std::string name = "session|https://127.0.0.1:3000";

    // get reports an absent entry as success holding nullopt, which is distinct from an error.
    EXPECT_EQ(store.get(name).value(), std::nullopt);
    ASSERT_TRUE(store.set(name, R"({"cookie":"c","user_id":1})"));
    // SHA-256 of the entry name's bytes, in lowercase hex.
    const fs::path file = folder / "e0b943eccf59543f459f239d944315dbf2045a841ac2f3b2c7206a9646851bcc.secret";
    EXPECT_EQ(store.file_for(name), file);
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(store.get(name).value(), R"({"cookie":"c","user_id":1})");

    // The folder and the file are owner-only: 0700 and 0600.
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);

    // An empty value is stored and read back as "", not as absent.
    ASSERT_TRUE(store.set(name, ""));
    EXPECT_EQ(store.get(name).value(), "");
    EXPECT_TRUE(store.remove(name));
    EXPECT_TRUE(store.remove(name));  // twice is fine
    EXPECT_EQ(store.get(name).value(), std::nullopt);
}

TEST(FileSecretStore, UnreadableEntriesAreIoErrors) {
    vorn::testing::TempDir tmp;
    FileSecretStore store(tmp.path());
    // Bytes are written straight into the entry's file, bypassing set; get must report them as an
    // io error whose message has the fixed prefix.
    std::ofstream(store.file_for("bad"), std::ios::binary) << "\xff\xfe";
    auto invalid = store.get("bad");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().code, "io");
    EXPECT_TRUE(invalid.error().message.starts_with("读写文件失败：")) << invalid.error().message;

    // A folder at an entry's file name is an error for both get and remove.
    fs::create_directory(store.file_for("dir"));
    EXPECT_FALSE(store.get("dir"));
    EXPECT_FALSE(store.remove("dir"));
}
