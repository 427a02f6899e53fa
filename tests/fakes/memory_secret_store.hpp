/*
 * Keeps secrets in a map behind one mutex, so the const get, set and remove of the SecretStore
 * interface can change it from any thread. A set fail_ switch makes its operation return an io
 * error before the map is touched, while remove_calls still counts every remove, failed ones
 * included. entries() returns a copy taken under the lock.
 */
#pragma once
// A secret store in memory, with switches to make each operation fail.
#include "service/secret_store.hpp"

#include <map>
#include <mutex>
#include <string>

namespace vorn::testing {

class MemorySecretStore final : public service::SecretStore {
public:
    Result<std::optional<std::string>> get(std::string_view name) const override {
        std::lock_guard lock(mutex_);
        if (fail_get) return fail("io", "访问系统钥匙串失败：test");
        auto it = entries_.find(std::string(name));
        // A missing name is success with an empty optional, not an error.
        if (it == entries_.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    Result<> set(std::string_view name, std::string_view value) const override {
        std::lock_guard lock(mutex_);
        if (fail_set) return fail("io", "访问系统钥匙串失败：test");
        entries_[std::string(name)] = std::string(value);
        return {};
    }
    Result<> remove(std::string_view name) const override {
        std::lock_guard lock(mutex_);
        ++remove_calls;
        if (fail_remove) return fail("io", "访问系统钥匙串失败：test");
        entries_.erase(std::string(name));
        return {};
    }

    std::map<std::string, std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

    bool fail_get = false;
    bool fail_set = false;
    bool fail_remove = false;
    mutable int remove_calls = 0;

private:
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::string> entries_;
};

}  // namespace vorn::testing
