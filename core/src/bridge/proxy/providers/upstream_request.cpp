#include "bridge/proxy/providers/upstream_request.hpp"

#include "bridge/proxy/cache_injector.hpp"
#include "bridge/proxy/providers/transform_codex_anthropic.hpp"
#include "bridge/schema/tool_schema.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vorn::bridge {
namespace {

constexpr std::uint64_t kPrime = 0x100000001b3ULL;

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h * kPrime;
}

// Only a string's length and its two ends: the hash picks the candidates and
// same_json decides, so hashing every byte would only cost time.
std::uint64_t mix_bytes(std::uint64_t h, std::string_view s) {
    std::uint64_t head = 0, tail = 0;
    const std::size_t head_size = std::min<std::size_t>(s.size(), 8);
    // E.g. a 20-byte string gives bytes 0-7 as head and 12-19 as tail. A 10-byte string gives only
    // bytes 8-9 as tail, so no byte is read twice, and a string of 8 bytes or fewer has no tail at
    // all.
    const std::size_t tail_size = std::min<std::size_t>(s.size() - head_size, 8);
    std::memcpy(&head, s.data(), head_size);
    std::memcpy(&tail, s.data() + s.size() - tail_size, tail_size);
    return mix(mix(mix(h, head), tail), s.size());
}

// Nested containers count only by their kind and size below `depth` 0: the
// tools' names, types and descriptions set them apart well enough, and
// walking every parameter schema would cost as much as the comparison that
// follows a match.
std::uint64_t hash_at(const json::value& v, std::uint64_t h, int depth) {
    // The kind is mixed in first, so int64 1 and uint64 1, or true and the integer 1, hash
    // differently.
    h = mix(h, static_cast<std::uint64_t>(v.kind()));
    switch (v.kind()) {
    case json::kind::null: return h;
    case json::kind::bool_: return mix(h, v.get_bool() ? 1 : 0);
    case json::kind::int64: return mix(h, static_cast<std::uint64_t>(v.get_int64()));
    case json::kind::uint64: return mix(h, v.get_uint64());
    case json::kind::double_: return mix(h, std::bit_cast<std::uint64_t>(v.get_double()));
    case json::kind::string: return mix_bytes(h, v.get_string());
    case json::kind::array:
        if (depth > 0)
            for (const auto& element : v.get_array()) h = hash_at(element, h, depth - 1);
        // The size is mixed in even below depth 0, so arrays of different lengths still hash
        // apart.
        return mix(h, v.get_array().size());
    case json::kind::object:
        if (depth > 0)
            for (const auto& member : v.get_object()) h = hash_at(member.value(), mix_bytes(h, member.key()), depth - 1);
        return mix(h, v.get_object().size());
    }
    return h;
}

bool has_marker(const json::value& v) { return v.is_object() && v.get_object().contains("cache_control"); }

// The request's tools when the converted tools depend on them alone: input
// that announces tools of its own joins them, and is converted in full.
const json::value* cacheable_tools(const json::value& request) {
    const json::value* tools = json::find(request, "tools");
    // An absent, non-array or empty tools array is never cached.
    if (!tools || !tools->is_array() || tools->get_array().empty()) return nullptr;
    if (input_declares_tools(request)) return nullptr;
    return tools;
}

// Returns the names in tools order. Tools without a string name are skipped, so the list can be
// shorter than the tools array.
std::vector<std::string> collect_tool_names(const json::value& converted) {
    std::vector<std::string> names;
    auto tools = json::find(converted, "tools");
    if (!tools || !tools->is_array()) return names;
    for (const auto& tool : tools->get_array()) {
        if (auto name = json::string_at(tool, "name")) names.emplace_back(*name);
    }
    return names;
}

std::shared_ptr<ConvertedTools> remember_tools(json::value source, const json::value& converted,
                                               const std::vector<std::string>& rebuilt,
                                               const std::vector<std::string>& names) {
    auto entry = std::make_shared<ConvertedTools>();
    entry->source = std::move(source);
    entry->names = names;
    entry->rebuilt = rebuilt;
    json::array tools;
    if (const json::value* present = json::find(converted, "tools"); present && present->is_array())
        tools = present->get_array();
    for (const auto& tool : tools) {
        if (!tool.is_object()) {
            entry->stand_in.push_back(tool);
            continue;
        }
        json::object marker_only;
        if (const json::value* marker = json::find(tool, "cache_control")) marker_only["cache_control"] = *marker;
        entry->stand_in.push_back(std::move(marker_only));
    }
    entry->text = json::write_compact(tools);
    if (!tools.empty() && tools.back().is_object() && !has_marker(tools.back())) {
        tools.back().get_object()["cache_control"] = ephemeral_cache_control();
        entry->marked_text = json::write_compact(tools);
    } else {
        entry->marked_text = entry->text;
    }
    return entry;
}

// The compact text of the converted request with the known tools text in
// place of the stand-in.
void append_with_known_tools(std::string& out, const json::object& request, const ConvertedTools& known) {
    out += '{';
    bool first = true;
    for (const auto& member : request) {
        if (!first) out += ',';
        first = false;
        json::append_quoted(out, member.key());
        out += ':';
        const json::value& value = member.value();
        if (member.key() == "tools" && value.is_array() && !value.get_array().empty() && !known.stand_in.empty()) {
            bool marked = has_marker(value.get_array().back()) && !has_marker(known.stand_in.back());
            out += marked ? known.marked_text : known.text;
        } else {
            json::append_compact(out, value);
        }
    }
    out += '}';
}

}  // namespace

std::size_t ConvertedTools::bytes() const {
    return json::compact_size(source) + text.size() + marked_text.size() + json::compact_size(stand_in) +
           sizeof(ConvertedTools);
}

ConvertedToolsCache::ConvertedToolsCache(std::size_t max_entries, std::size_t max_bytes)
    : max_entries_(max_entries), max_bytes_(max_bytes) {}

// A match needs an equal hash and a same_json source. The found entry moves to the front, which
// keeps the back as the least recently used, the first one evicted.
std::shared_ptr<const ConvertedTools> ConvertedToolsCache::find(std::uint64_t hash, const json::value& source) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].hash != hash || !same_json(entries_[i].tools->source, source)) continue;
        Entry found = std::move(entries_[i]);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
        entries_.insert(entries_.begin(), found);
        return found.tools;
    }
    return nullptr;
}

void ConvertedToolsCache::insert(std::uint64_t hash, std::shared_ptr<const ConvertedTools> entry) {
    const std::size_t size = entry->bytes();
    // An entry larger than the whole byte budget is never stored, and nothing at all is stored
    // when max_entries is 0.
    if (max_entries_ == 0 || size > max_bytes_) return;
    std::lock_guard lock(mutex_);
    // A source already present leaves the cache as it is, which also covers two threads that both
    // missed and converted the same tools.
    for (const auto& present : entries_)
        if (present.hash == hash && same_json(present.tools->source, entry->source)) return;
    entries_.insert(entries_.begin(), Entry{hash, std::move(entry)});
    bytes_ += size;
    // Evicts from the back until both limits hold; e.g. with max_entries 16, a seventeenth entry
    // pushes out the oldest. The new entry itself fits the byte budget, so it is never the one
    // removed.
    while (entries_.size() > max_entries_ || bytes_ > max_bytes_) {
        bytes_ -= entries_.back().tools->bytes();
        entries_.pop_back();
    }
}

std::size_t ConvertedToolsCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// Walks three levels down from a fixed seed: the elements of a tools array, their members, and
// those members' own members, with anything deeper counted by kind and size.
std::uint64_t json_hash(const json::value& v) { return hash_at(v, 0xcbf29ce484222325ULL, 3); }

bool same_json(const json::value& a, const json::value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case json::kind::null: return true;
    case json::kind::bool_: return a.get_bool() == b.get_bool();
    case json::kind::int64: return a.get_int64() == b.get_int64();
    case json::kind::uint64: return a.get_uint64() == b.get_uint64();
    case json::kind::double_:
        // Doubles compare by bits, so 0.0 and -0.0 differ, while a NaN equals one with the same
        // bits.
        return std::bit_cast<std::uint64_t>(a.get_double()) == std::bit_cast<std::uint64_t>(b.get_double());
    case json::kind::string: return a.get_string() == b.get_string();
    case json::kind::array: {
        const auto& x = a.get_array();
        const auto& y = b.get_array();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!same_json(x[i], y[i])) return false;
        return true;
    }
    case json::kind::object: {
        const auto& x = a.get_object();
        const auto& y = b.get_object();
        if (x.size() != y.size()) return false;
        // Members are compared pairwise in order, so the same members in another order are not the
        // same.
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i->key() != j->key() || !same_json(i->value(), j->value())) return false;
        return true;
    }
    }
    return false;
}

ProxyResult<UpstreamRequestBody> build_upstream_request(json::value&& request, std::size_t request_size,
                                                        ConvertedToolsCache* cache) {
    // With no cache, or tools that cacheable_tools rejects, nothing is hashed and the request
    // converts in full.
    const json::value* tools = cache ? cacheable_tools(request) : nullptr;
    std::uint64_t hash = 0;
    std::shared_ptr<const ConvertedTools> known;
    json::value source;
    if (tools) {
        hash = json_hash(*tools);
        known = cache->find(hash, *tools);
        if (!known) source = *tools;  // kept before the request is consumed
    }

    UpstreamRequestBody out;
    // On a hit only build_tool_registry_names runs, because the overload given a tools array does
    // not use the registry's definitions.
    out.registry = known ? build_tool_registry_names(request) : build_tool_registry(request);
    auto converted = known ? responses_to_anthropic(std::move(request), out.registry, known->stand_in)
                           : responses_to_anthropic(std::move(request), out.registry);
    if (!converted) return unexpected(std::move(converted).error());

    if (known && out.registry.compaction_requested) {
        // A compaction turn sends no tools.
    } else if (known) {
        // Names and rebuilt schemas are the ones computed when the entry was stored.
        out.rebuilt_schemas = known->rebuilt;
        out.tool_names = known->names;
    } else {
        out.rebuilt_schemas = normalize_tool_schemas(*converted);
        out.tool_names = collect_tool_names(*converted);
        // Only a cacheable tools array from a turn that is not compaction is stored.
        if (tools && !out.registry.compaction_requested)
            cache->insert(hash, remember_tools(std::move(source), *converted, out.rebuilt_schemas, out.tool_names));
    }
    // Markers are injected after remember_tools has run, so the stored text is unmarked and its
    // two forms fit either marker placement on a later hit.
    inject_cache_breakpoints(*converted);

    // The converted text is about as long as the request it came from: room
    // for that and some spare saves a sizing pass over the whole document.
    out.body.reserve(request_size + request_size / 4 + 4096);
    if (known && converted->is_object()) append_with_known_tools(out.body, converted->get_object(), *known);
    else json::append_compact(out.body, *converted);
    return out;
}

}  // namespace vorn::bridge
