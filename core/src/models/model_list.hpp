#pragma once
// The model order every model list of the system uses, and the rows of the
// model pickers built on it. No table of known models: everything comes from
// the parsed ids, so a new model sorts sensibly the day it appears.
#include "util/json.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::models {

struct ModelEntry {
    std::string id;
    std::optional<std::string> hint;  // OpenAI tiers only
    bool recommended = false;         // the list's single suggested model
    bool native = false;              // Codex runs it without the bridge
    bool bridge = false;              // Codex can use it only through the bridge
    std::string vendor;
    bool preferred = false;  // the suggested model of its vendor
    bool operator==(const ModelEntry&) const = default;
};

using PriceLookup = std::function<std::optional<double>(std::string_view id)>;

// Smaller first: the dearest model first, models without a usable price last.
std::uint64_t model_price_key(std::optional<double> price);

// The ids in model order; `price_keys[i]` belongs to `ids[i]` (missing keys
// count as unpriced). Both copies of a repeated id are kept.
std::vector<std::string> sort_model_ids(const std::vector<std::string>& ids, bool claude_first,
                                        const std::vector<std::uint64_t>& price_keys);

// The chat models of `ids` (all of them when none is a chat model) in model order.
std::vector<ModelEntry> build_model_list(const std::vector<std::string>& ids, const PriceLookup& price);

// {"id","hint","recommended","native","bridge","vendor","preferred"} in that order.
json::object model_entry_to_json(const ModelEntry& entry);
json::array model_list_to_json(const std::vector<ModelEntry>& entries);

}  // namespace vorn::models
