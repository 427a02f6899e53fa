#pragma once
// What the system decides about a model from the text of its id alone: chat or
// not, Claude or OpenAI, its vendor label, its parsed form for ordering, and the
// suggested model of a vendor. Every part of the system classifies ids through
// these functions so that a model is treated the same way everywhere.
//
// Lower-casing is ASCII only and trimming removes Unicode white space; ids are
// compared byte for byte. All functions are pure and accept any text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vorn::models {

// False for an id that is blank or names an image, audio, embedding, search or
// other non-chat model (a plain substring test on the ASCII-lowered id).
bool is_chat_model(std::string_view id);

// True when the trimmed id, lowered in ASCII only, begins with "claude".
// Such models reach Codex only through the local bridge.
bool is_claude_model(std::string_view id);

// The lowered id (not trimmed) starts with "gpt-", "codex", "o3" or "o4":
// Codex runs such models natively.
bool is_openai_model(std::string_view id);
bool is_openai_chat_model(std::string_view id);

// One of the fixed vendor labels ("Claude", "GPT", ..., "其他").
std::string_view model_vendor_name(std::string_view id);

struct ParsedModelId {
    std::string base;     // leading ASCII letters of the trimmed, lowered id
    std::string variant;  // the tier word, or the name tokens joined with "-"
    std::uint32_t version = 0;  // min(major, 9999) * 1000 + min(minor, 999)
    bool has_suffix = false;    // tokens beyond the model's name
    std::uint8_t family_rank = 5;
    std::uint8_t tier_rank = 2;
    bool operator==(const ParsedModelId&) const = default;
};

// `claude_first` puts the Claude family before the OpenAI family.
ParsedModelId parse_model_id(std::string_view id, bool claude_first);

// Some token of the id cut at "-", "." and "_" (ASCII-lowered) equals `word`.
bool has_model_token(std::string_view id, std::string_view word);
// A coarse (major, minor) reading: the first run of digits and dots.
std::pair<std::uint32_t, std::uint32_t> model_version_pair(std::string_view id);

std::optional<std::string> pick_newest_with_token(const std::vector<std::string>& ids, std::string_view word);
std::optional<std::string> pick_openai_default_model(const std::vector<std::string>& ids);
std::optional<std::string> pick_claude_model_by_token(const std::vector<std::string>& ids, std::string_view word);
std::optional<std::string> pick_claude_default_model(const std::vector<std::string>& ids);
// The suggested model of each vendor present, in the order the vendors first occur.
std::vector<std::string> list_model_vendors(const std::vector<std::string>& ids);

// List walkers: the next id at or after `pos` that passes the walker's test, with
// `pos` moved past it; nothing (and `pos` at the end) once the list is exhausted.
std::optional<std::string> first_chat_model(const std::vector<std::string>& ids, std::size_t& pos);
std::optional<std::string> first_ascii_chat_model(const std::vector<std::string>& ids, std::size_t& pos);
std::optional<std::string> first_claude_chat_model(const std::vector<std::string>& ids, std::size_t& pos);
// An empty `allowed` set lets every id pass.
std::optional<std::string> first_allowed_model(const std::vector<std::string>& ids, std::size_t& pos,
                                               const std::unordered_set<std::string>& allowed);

}  // namespace vorn::models
