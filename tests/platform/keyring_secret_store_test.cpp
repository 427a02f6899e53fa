#include "linux/keyring_secret_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>

using vorn::platform::KeyringSecretStore;

namespace {

// Only inside scripts/with-keyring: the test must never write into the
// keyring of the person running it.
bool in_private_keyring() {
    const char* flag = std::getenv("VORN_IN_KEYRING");
    return flag && std::string(flag) == "1";
}

// The private keyring unlocks its default collection in the background right
// after start; wait for it so the test does not race the daemon.
void wait_until_keyring_ready(const KeyringSecretStore& store) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (store.set("ready-probe", "1")) {
            (void)store.remove("ready-probe");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

TEST(KeyringSecretStore, GetSetRemoveAgainstTheSecretService) {
    if (!in_private_keyring()) GTEST_SKIP() << "run under scripts/with-keyring";
    KeyringSecretStore store{std::string(vorn::service::kAppIdentifier)};
    wait_until_keyring_ready(store);
    KeyringSecretStore other{"com.vorn.someone-else"};
    const std::string name = "session|http://127.0.0.1:3000";
    const std::string value = R"({"cookie":"会话 ü","user_id":42})";

    auto missing = store.get(name);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(*missing, std::nullopt);

    auto stored = store.set(name, value);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(store.get(name).value(), value);
    ASSERT_TRUE(store.set(name, "second"));  // replaces, does not add
    EXPECT_EQ(store.get(name).value(), "second");

    // Entries are told apart by the whole name and by the service.
    EXPECT_EQ(store.get(name + "/").value(), std::nullopt);
    EXPECT_EQ(store.get("session|http://127.0.0.1").value(), std::nullopt);
    EXPECT_EQ(other.get(name).value(), std::nullopt);
    ASSERT_TRUE(other.set(name, "theirs"));

    ASSERT_TRUE(store.remove(name));
    EXPECT_EQ(store.get(name).value(), std::nullopt);
    EXPECT_TRUE(store.remove(name));  // a missing entry is no error
    EXPECT_EQ(other.get(name).value(), "theirs");
    ASSERT_TRUE(other.remove(name));
}

TEST(KeyringSecretStore, StoreChosenBySandboxMode) {
    vorn::service::LauncherPaths paths{"/sb/app-home", "/sb/codex-home", "/sb/claude-home", true};
    auto sandbox = vorn::platform::make_secret_store(paths);
    auto* files = dynamic_cast<vorn::service::FileSecretStore*>(sandbox.get());
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->folder(), std::filesystem::path("/sb/app-home/secrets"));

    paths.sandbox = false;
    auto real = vorn::platform::make_secret_store(paths);
    auto* keyring = dynamic_cast<KeyringSecretStore*>(real.get());
    ASSERT_NE(keyring, nullptr);
    EXPECT_EQ(keyring->service_name(), "com.vorn.codexlauncher.v1");
    EXPECT_EQ(keyring->service_name().size(), 25u);
}
