/*
 * Builds and writes the JSON model catalog from the built-in model list and the requested ids.
 * build_model_catalog parses and checks that list, then emits one visible entry per requested id,
 * numbered 1, 2, … in request order, and appends every unrequested built-in element with
 * visibility "hide". Each visible entry is either a copy of the built-in element with the same
 * slug, a built-in element reused as a template for an unknown id that passes the is_openai_model
 * and is_chat_model checks, or an entry made from scratch by new_entry. write_model_catalog
 * chooses the ids, puts the chosen one first when it is missing, and writes the result into the
 * home folder.
 */
#include "catalog/model_catalog.hpp"

#include "models/model_list.hpp"
#include "models/models.hpp"
#include "service/atomic_write.hpp"
#include "util/json.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

#include <algorithm>

namespace vorn::catalog {
namespace {

// This is the message text for every "unsupported" failure in build_model_catalog.
constexpr std::string_view kUnexpectedList = "官方内核导出的模型信息格式和预期不一致。";

constexpr std::string_view kBaseInstructions =
    "You are Codex, a coding agent working in the user's workspace through the Codex app. Work with the user to get "
    "their task done: read the relevant files before changing them, make focused edits, and use the shell tool to "
    "inspect the project, edit files and run commands that check your work. Follow any AGENTS.md instructions that "
    "apply to the files you touch. Never undo changes you did not make unless the user asks. Keep replies short, and "
    "say plainly what you changed, what you ran, and anything you could not verify.";

// The dereference relies on build_model_catalog having rejected any element without a non-empty
// string slug before this is called.
std::string_view slug_of(const json::object& element) { return *json::string_at(element, "slug"); }

bool is_listed(const json::object& element) { return json::string_at(element, "visibility") == "list"; }

// The window size is picked by the id's prefix, compared case-insensitively: 1,000,000 for the
// first prefix, 200,000 for the second, and 128,000 for anything else.
std::int64_t context_window_for(std::string_view id) {
    const std::string lower = utf8::ascii_lower(id);
    if (lower.starts_with("gemini")) return 1'000'000;
    if (lower.starts_with("claude")) return 200'000;
    return 128'000;
}

// This builds a complete entry for an id with no built-in counterpart. It offers three reasoning
// levels with "medium" as the default, and uses the same window for both context fields.
json::object new_entry(std::string_view id, std::int64_t priority) {
    json::array levels;
    const std::pair<std::string_view, std::string_view> level_texts[] = {
        {"low", "Lighter reasoning, faster responses"},
        {"medium", "Balanced reasoning"},
        {"high", "Deeper reasoning for harder tasks"},
    };
    for (const auto& [effort, description] : level_texts)
        levels.push_back(json::object{{"effort", effort}, {"description", description}});
    const std::int64_t window = context_window_for(id);
    json::object e;
    e["slug"] = id;
    e["display_name"] = id;
    e["description"] = "Vorn";
    e["base_instructions"] = kBaseInstructions;
    e["default_reasoning_level"] = "medium";
    e["supported_reasoning_levels"] = std::move(levels);
    e["shell_type"] = "shell_command";
    e["visibility"] = "list";
    e["supported_in_api"] = true;
    e["priority"] = priority;
    e["supports_reasoning_summaries"] = true;
    e["default_reasoning_summary"] = "none";
    e["support_verbosity"] = false;
    e["truncation_policy"] = json::object{{"mode", "bytes"}, {"limit", 10000}};
    e["supports_parallel_tool_calls"] = false;
    e["supports_image_detail_original"] = false;
    e["context_window"] = window;
    e["max_context_window"] = window;
    e["effective_context_window_percent"] = 95;
    e["experimental_supported_tools"] = json::array();
    e["input_modalities"] = json::array{"text", "image"};
    e["supports_search_tool"] = false;
    e["upgrade"] = nullptr;
    e["availability_nux"] = nullptr;
    return e;
}

// The built-in model an unknown OpenAI model is modelled on: the newest listed
// one of the same tier, else the first listed one, else the first one.
const json::object& template_for(const std::vector<const json::object*>& elements, std::string_view id) {
    const json::object* best = nullptr;
    // Ids without a tier word skip straight to the fallbacks.
    if (auto tier = catalog_tier_word(id)) {
        std::pair<std::uint32_t, std::uint32_t> best_version;
        for (const auto* element : elements) {
            if (!is_listed(*element) || catalog_tier_word(slug_of(*element)) != tier) continue;
            const auto version = models::model_version_pair(slug_of(*element));
            // Versions are compared as (major, minor) pairs, and `>=` lets a later element win a
            // tie. The first match is taken whatever its version, since best is still null.
            if (!best || version >= best_version) {
                best = element;
                best_version = version;
            }
        }
    }
    if (best) return *best;
    for (const auto* element : elements)
        if (is_listed(*element)) return *element;
    // The front element always exists because build_model_catalog rejects an empty list.
    return *elements.front();
}

}  // namespace

std::string display_name_word(std::string_view word) {
    if (utf8::ascii_iequals(word, "gpt")) return "GPT";
    std::string out(word);
    // Only an ASCII lowercase first byte is raised, so digits and non-ASCII starts stay as they
    // are.
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// The id is split at each dash, including empty pieces. For example, "gpt-x-mini" becomes
// "GPT-X-Mini", "a--b" becomes "A--B", and "" becomes "".
std::string display_name(std::string_view id) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dash = id.find('-', start);
        out += display_name_word(id.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) return out;
        out += '-';
        start = dash + 1;
    }
}

std::optional<std::string_view> catalog_tier_word(std::string_view id) {
    // The words are tried in this order, so an id carrying two of them gets the earlier one.
    for (std::string_view word : {"terra", "sol", "astra", "luna"})
        if (models::has_model_token(id, word)) return word;
    return std::nullopt;
}

Result<std::string> build_model_catalog(std::string_view builtin_list, const std::vector<std::string>& ids) {
    auto parsed = json::parse(builtin_list);
    if (!parsed || !parsed.parsed->is_object()) return fail("unsupported", kUnexpectedList);
    const json::value* models = json::find(*parsed.parsed, "models");
    // An empty array is rejected as well, because template_for needs at least one element.
    if (!models || !models->is_array() || models->get_array().empty()) return fail("unsupported", kUnexpectedList);
    std::vector<const json::object*> elements;
    for (const auto& element : models->get_array()) {
        if (!element.is_object()) return fail("unsupported", kUnexpectedList);
        const auto slug = json::string_at(element.get_object(), "slug");
        if (!slug || slug->empty()) return fail("unsupported", kUnexpectedList);
        elements.push_back(&element.get_object());
    }

    json::array entries;
    // Priority increases for every requested id, duplicates included. Two equal ids give two
    // entries, numbered n and n+1.
    std::int64_t priority = 0;
    for (const auto& id : ids) {
        ++priority;
        // When slugs repeat in the built-in list, the first one found wins.
        auto known = std::find_if(elements.begin(), elements.end(),
                                  [&](const json::object* e) { return slug_of(*e) == id; });
        json::object entry;
        if (known != elements.end()) {
            entry = **known;
        } else if (models::is_openai_model(id) && models::is_chat_model(id)) {
            entry = template_for(elements, id);
            entry["slug"] = id;
            entry["display_name"] = display_name(id);
        } else {
            entry = new_entry(id, priority);
        }
        // These four fields are set on every visible entry whatever its origin, so copied built-in
        // values for them never survive.
        entry["visibility"] = "list";
        entry["priority"] = priority;
        entry["upgrade"] = nullptr;
        entry["availability_nux"] = nullptr;
        entries.push_back(std::move(entry));
    }
    // Unrequested built-in elements keep their own priority and are only hidden. For example, with
    // ids [a, x] and built-in [a, b], the result is a(1), x(2), then b hidden.
    for (const auto* element : elements) {
        if (std::find(ids.begin(), ids.end(), slug_of(*element)) != ids.end()) continue;
        json::object hidden = *element;
        hidden["visibility"] = "hide";
        entries.push_back(std::move(hidden));
    }
    return json::write_compact(json::object{{"models", std::move(entries)}});
}

std::optional<std::string> write_model_catalog(const std::filesystem::path& codex_home,
                                               const std::optional<std::string>& builtin_list,
                                               const std::vector<std::string>& model_ids, std::string_view chosen,
                                               bool include_claude) {
    if (!builtin_list) return std::nullopt;
    // Prices play no part in the catalog, so every lookup answers "none".
    const auto no_prices = [](std::string_view) { return std::optional<double>(); };
    std::vector<std::string> ids;
    for (const auto& entry : models::build_model_list(model_ids, no_prices))
        if (include_claude || !entry.bridge) ids.push_back(entry.id);
    // A chosen id that the list lacks is put in front, so it gets priority 1.
    if (std::find(ids.begin(), ids.end(), chosen) == ids.end()) ids.insert(ids.begin(), std::string(chosen));

    auto text = build_model_catalog(*builtin_list, ids);
    // A build failure returns before anything is written.
    if (!text) return std::nullopt;
    const std::filesystem::path target = codex_home / kCatalogFile;
    if (!service::write_file_atomic(target, *text)) return std::nullopt;
    return util::path_to_utf8(target);
}

}  // namespace vorn::catalog
