#pragma once
// Where self-update looks for releases: the update endpoint the set-up step
// derives from the release base, and the address rule that the endpoint and
// every package address must pass. Pure functions, tested with tables.
#include <optional>
#include <string>
#include <string_view>

namespace vorn::update {

// Host 127.0.0.1 or localhost in sandbox mode (any scheme); https otherwise.
bool update_endpoint_allowed(std::string_view address, bool sandbox);

// The manifest address: release base + "/latest.json", when there is a base,
// the address parses and is allowed, and the build carries a public key.
std::optional<std::string> update_endpoint(const std::optional<std::string>& release_base, bool sandbox,
                                           bool has_public_key);

// Trims white space and removes every trailing "/"; none when nothing is left.
std::optional<std::string> trimmed_address(std::optional<std::string_view> address);

}  // namespace vorn::update
