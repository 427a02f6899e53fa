#pragma once
// Checks an API key the way Codex and Claude Code use it: the service's
// OpenAI-compatible model list with the key as a bearer credential.
#include "service/app_error.hpp"
#include "util/json.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::service {
struct Service;
}

namespace vorn::api {

struct KeyProbe {
    std::vector<std::string> model_ids;  // reply order, repeats kept
    std::uint64_t elapsed_ms = 0;
};

// The model ids of a reply that arrived; `body` is null when the body could
// not be read or decoded.
Result<std::vector<std::string>> read_probe_reply(long status, const json::value& body);

Result<KeyProbe> probe_key(service::Service& service, std::string_view key);

}  // namespace vorn::api
