/*
 * Orders model ids for display and builds the picker rows. sort_model_ids parses each id with
 * parse_model_id and finds the newest version of each line and the newest major of each family.
 * From these it marks each id as lead or not, then sorts keys with comes_before. build_model_list
 * keeps the chat ids, feeds price keys from the lookup into that sort, flags the recommended and
 * per-vendor preferred ids, and fills each entry. The JSON helpers copy entry fields.
 */
#include "models/model_list.hpp"

#include "models/models.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

namespace vorn::models {
namespace {

using LineKey = std::tuple<std::string_view, std::uint8_t, std::string_view>;
using FamilyKey = std::pair<std::uint8_t, std::string_view>;

// The family key groups other vendors by their letters; the five named families
// are one family each whatever their letters.
FamilyKey family_key(const ParsedModelId& p) {
    // Families 0 to 4 share one key each; family 5 splits by base letters, so "qwen" and "glm" ids
    // keep separate newest majors.
    return {p.family_rank, p.family_rank == 5 ? std::string_view(p.base) : std::string_view()};
}
// A line is one base, family and variant: "gpt-5-sol" and "gpt-4.1-sol" share a line, while
// "gpt-5-terra" does not.
LineKey line_key(const ParsedModelId& p) { return {p.base, p.family_rank, p.variant}; }

// Built once per id. position indexes the input ids, and since no two keys share it, the order is
// total.
struct SortKey {
    std::uint8_t family_rank;
    std::string_view base;  // compared for family rank 5 only
    bool lead;
    // major * 1000 + minor, as parse_model_id encodes it.
    std::uint32_t version;
    std::uint8_t tier_rank;
    bool has_suffix;
    std::uint64_t price_key;
    std::size_t position;
};

// Example with gpt-5-sol, gpt-5-terra and gpt-4.1-sol: the first two lead, so they come first,
// higher tier rank ahead (sol 3, terra 2), and gpt-4.1-sol follows. Among otherwise equal keys,
// suffix-free ids win, then lower price keys (dearer models), then input order.
bool comes_before(const SortKey& a, const SortKey& b) {
    if (a.family_rank != b.family_rank) return a.family_rank < b.family_rank;
    if (a.family_rank == 5 && a.base != b.base) return a.base < b.base;
    if (a.lead != b.lead) return a.lead;
    // Lead models put the capable tier first; the rest put the newer version first.
    if (a.lead) {
        if (a.tier_rank != b.tier_rank) return a.tier_rank > b.tier_rank;
        if (a.version != b.version) return a.version > b.version;
    } else {
        if (a.version != b.version) return a.version > b.version;
        if (a.tier_rank != b.tier_rank) return a.tier_rank > b.tier_rank;
    }
    if (a.has_suffix != b.has_suffix) return !a.has_suffix;
    if (a.price_key != b.price_key) return a.price_key < b.price_key;
    return a.position < b.position;
}

// Substring tests on the lowercased id, run in this order, so the first matching word picks the
// hint.
std::optional<std::string_view> hint_for(std::string_view id) {
    const std::string lower = utf8::ascii_lower(id);
    auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    if (has("terra")) return "轻量快速，价格更低";
    if (has("astra")) return "能力最强，消耗较高";
    if (has("sol")) return "性能与价格均衡";
    if (has("luna") || has("mini") || has("nano")) return "更快更省";
    return std::nullopt;
}

}  // namespace

std::uint64_t model_price_key(std::optional<double> price) {
    constexpr std::uint64_t kUnpriced = std::numeric_limits<std::uint64_t>::max();
    // None, NaN, infinite and negative prices share the largest key and sort last.
    if (!price || !std::isfinite(*price) || *price < 0) return kUnpriced;
    // Dearer prices get smaller keys: 10 scales to 10,000,000 and 2.5 to 2,500,000, so 10 sorts
    // first. A price of 0 gives max minus 1, after every positive price. The cap keeps the cast in
    // range, and fractions below one millionth are truncated.
    const double scaled = std::min(*price * 1'000'000.0, 1e15);
    return kUnpriced - 1 - static_cast<std::uint64_t>(scaled);
}

std::vector<std::string> sort_model_ids(const std::vector<std::string>& ids, bool claude_first,
                                        const std::vector<std::uint64_t>& price_keys) {
    std::vector<ParsedModelId> parsed;
    parsed.reserve(ids.size());
    // claude_first only swaps which of the Claude and OpenAI families ranks first.
    for (const auto& id : ids) parsed.push_back(parse_model_id(id, claude_first));

    // Lead depends on every id of the same line and family, so these maps are filled from the
    // whole list before any key is built.
    std::map<LineKey, std::uint32_t> newest_of_line;
    std::map<LineKey, std::uint32_t> newest_plain_of_line;
    std::map<FamilyKey, std::uint32_t> newest_major;
    for (const auto& p : parsed) {
        auto& line = newest_of_line[line_key(p)];
        line = std::max(line, p.version);
        if (!p.has_suffix) {
            auto [plain, inserted] = newest_plain_of_line.try_emplace(line_key(p), p.version);
            if (!inserted) plain->second = std::max(plain->second, p.version);
        }
        auto& major = newest_major[family_key(p)];
        major = std::max(major, p.version / 1000);
    }

    std::vector<SortKey> keys;
    keys.reserve(ids.size());
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        const ParsedModelId& p = parsed[i];
        bool newest;
        // When a line has any suffix-free id, only its newest suffix-free id counts as newest, so
        // "-preview" or "-high" forms never lead; a line with only suffixed ids uses its newest
        // version.
        if (auto plain = newest_plain_of_line.find(line_key(p)); plain != newest_plain_of_line.end()) {
            newest = !p.has_suffix && p.version == plain->second;
        } else {
            newest = p.version == newest_of_line.at(line_key(p));
        }
        // Lead also needs the family's newest major: with gpt-5-sol present, a gpt-4.1-mini that
        // is the newest of its own line still does not lead.
        const bool lead = newest && p.version / 1000 == newest_major.at(family_key(p));
        // If price_keys is shorter than ids, the remaining ids count as unpriced.
        const std::uint64_t price = i < price_keys.size() ? price_keys[i] : model_price_key(std::nullopt);
        keys.push_back({p.family_rank, p.base, lead, p.version, p.tier_rank, p.has_suffix, price, i});
    }
    // std::sort is not stable, but the position tiebreak makes the result deterministic.
    std::sort(keys.begin(), keys.end(), comes_before);

    std::vector<std::string> sorted;
    sorted.reserve(ids.size());
    for (const auto& k : keys) sorted.push_back(ids[k.position]);
    return sorted;
}

std::vector<ModelEntry> build_model_list(const std::vector<std::string>& ids, const PriceLookup& price) {
    std::vector<std::string> working;
    for (const auto& id : ids)
        if (is_chat_model(id)) working.push_back(id);
    // When no id is a chat model, all ids are kept, so the list is empty only when the input is.
    if (working.empty()) working = ids;

    std::vector<std::uint64_t> price_keys;
    price_keys.reserve(working.size());
    // An empty PriceLookup leaves every id unpriced, so the order falls back to the parsed keys
    // and input position.
    for (const auto& id : working) price_keys.push_back(model_price_key(price ? price(id) : std::nullopt));
    const std::vector<std::string> sorted = sort_model_ids(working, false, price_keys);

    std::vector<std::string> openai;
    for (const auto& id : sorted)
        if (is_openai_model(id)) openai.push_back(id);
    // The OpenAI default is picked from the sorted OpenAI ids; with none, the first sorted id is
    // recommended.
    std::optional<std::string> recommended = pick_openai_default_model(openai);
    if (!recommended && !sorted.empty()) recommended = sorted.front();
    const std::vector<std::string> preferred = list_model_vendors(sorted);

    std::vector<ModelEntry> entries;
    entries.reserve(sorted.size());
    for (const auto& id : sorted) {
        ModelEntry e;
        e.id = id;
        if (is_openai_model(id))
            if (auto hint = hint_for(id)) e.hint = std::string(*hint);
        // Compared by string, so each copy of a repeated recommended id gets the flag; the same
        // holds for preferred.
        e.recommended = recommended && id == *recommended;
        e.native = is_openai_model(id);
        // Only Claude ids that also pass the chat filter get bridge, which matters when the
        // non-chat fallback kept every id.
        e.bridge = is_chat_model(id) && is_claude_model(id);
        e.vendor = std::string(model_vendor_name(id));
        e.preferred = std::find(preferred.begin(), preferred.end(), id) != preferred.end();
        entries.push_back(std::move(e));
    }
    return entries;
}

json::object model_entry_to_json(const ModelEntry& entry) {
    json::object o;
    o["id"] = entry.id;
    // A missing hint becomes JSON null rather than an absent key.
    o["hint"] = entry.hint ? json::value(*entry.hint) : json::value(nullptr);
    o["recommended"] = entry.recommended;
    o["native"] = entry.native;
    o["bridge"] = entry.bridge;
    o["vendor"] = entry.vendor;
    o["preferred"] = entry.preferred;
    return o;
}

json::array model_list_to_json(const std::vector<ModelEntry>& entries) {
    json::array out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.push_back(model_entry_to_json(e));
    return out;
}

}  // namespace vorn::models
