#pragma once
// The whole request side of the conversion road: a Codex Responses request in,
// the Anthropic Messages body text for the web service out.
//
// Codex sends the same tools array on every turn of a session, and converting
// it (definitions, schema clean-up, writing) is most of the work for a typical
// request. ConvertedToolsCache keeps the finished text of recently seen tools
// arrays so a repeat skips all of that; the bytes sent upstream are the same
// either way.
#include "bridge/proxy/providers/tool_registry.hpp"
#include "bridge/proxy/proxy_error.hpp"
#include "util/json.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::bridge {

// One tools array as the conversion left it, before cache markers.
struct ConvertedTools {
    json::value source;                // the request's "tools" as it came
    std::vector<std::string> names;    // the converted tools' "name"s, in order
    std::vector<std::string> rebuilt;  // tools whose parameter schemas were rebuilt
    // Per converted tool, only whether it carries a cache marker: all that the
    // marker placement looks at.
    json::array stand_in;
    std::string text;         // compact JSON of the converted tools
    std::string marked_text;  // the same with a cache marker on the last tool
    std::size_t bytes() const;
};

// Bounded in entries and bytes; the least recently used entry leaves first.
// Safe to share between threads.
class ConvertedToolsCache {
public:
    ConvertedToolsCache(std::size_t max_entries = 16, std::size_t max_bytes = 8u << 20);

    std::shared_ptr<const ConvertedTools> find(std::uint64_t hash, const json::value& source);
    void insert(std::uint64_t hash, std::shared_ptr<const ConvertedTools> entry);
    std::size_t size() const;

private:
    struct Entry {
        std::uint64_t hash;
        std::shared_ptr<const ConvertedTools> tools;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;  // most recently used first
    std::size_t bytes_ = 0;
    std::size_t max_entries_;
    std::size_t max_bytes_;
};

// A quick hash of a JSON value's top three levels (shape, member order,
// number kinds and the ends of strings; deeper containers by size only): it
// picks candidates, same_json decides.
std::uint64_t json_hash(const json::value& v);
// Equality that also requires the same member order and number kinds (and
// the same bits for doubles): two values are the same here exactly when
// they convert to the same text.
bool same_json(const json::value& a, const json::value& b);

struct UpstreamRequestBody {
    ToolRegistry registry;  // for the reply side
    std::string body;       // the upstream body text
    std::vector<std::string> tool_names;
    std::vector<std::string> rebuilt_schemas;  // tools whose schemas were rebuilt
};

// Registry, conversion, schema clean-up, cache markers and compact text.
// `request_size` (the body's length) sizes the output; `cache` may be null.
ProxyResult<UpstreamRequestBody> build_upstream_request(json::value&& request, std::size_t request_size,
                                                        ConvertedToolsCache* cache);

}  // namespace vorn::bridge
