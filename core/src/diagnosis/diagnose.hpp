#pragma once
// The setup diagnosis: one fixed series of read-only checks over the web
// service, the login, the balance, the Codex app, Codex's configuration (and
// the local bridge it names) and the configured key.
//
// It sits above the Codex configuration readers and the model vocabulary,
// which the web-service client below it must not see.
#include "util/json.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace vorn::service {
struct Service;
}

namespace vorn::diagnosis {

struct DiagnoseItem {
    std::string key;     // "site", "login", "balance", "codex", "config", "key"
    std::string title;
    std::string status;  // "ok", "warn", "fail", "skip"
    std::string detail;
    bool operator==(const DiagnoseItem&) const = default;
};

inline constexpr std::int64_t kSlowSiteMillis = 1500;
inline constexpr std::chrono::milliseconds kBridgeCheckTimeout{2000};

// Five or six items in the fixed order; never fails. Writes nothing and keeps
// the stored session even when the site rejects it.
std::vector<DiagnoseItem> run_diagnostics(service::Service& service);

// Whether a local bridge answers its identity address on this port.
bool bridge_answers(std::uint16_t port);

// [{"key", "title", "status", "detail"}...]
json::array diagnose_items_to_json(const std::vector<DiagnoseItem>& items);

}  // namespace vorn::diagnosis
