/*
 * Classifies and parses model ids. Filters decide whether an id is a chat model or an OpenAI or
 * Claude model, and which vendor label it carries. parse_model_id turns a trimmed, lowercased id
 * into a family rank, base letters, an encoded version, a tier rank, a variant and a suffix flag,
 * which the model list sorts on. The pick functions choose a default id per vendor from version
 * numbers and tier words. The first_* functions scan a list from a caller-held position that they
 * advance past each returned id, so repeated calls walk the list.
 */
#include "models/models.hpp"

#include "util/utf8.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <tuple>

namespace vorn::models {
namespace {

// Any of these substrings anywhere in the lowercased id marks it as not a chat model; "-compact"
// needs its hyphen, and short words such as "asr" match inside longer words.
constexpr std::array<std::string_view, 26> kNonChatWords = {
    "image",  "audio",   "tts",      "embedding", "realtime",   "transcribe", "whisper",
    "dall-e", "sora",    "moderation", "search",  "-compact",   "video",      "rerank",
    "veo",    "imagen",  "flux",     "midjourney", "suno",      "speech",     "seedream",
    "seedance", "kling", "banana",   "stable-diffusion", "asr",
};

struct TierWord {
    std::string_view word;
    std::uint8_t rank;
};
// A higher rank means the more capable tier, which comes_before puts first; a word matches only as
// a whole token.
constexpr TierWord kTierWords[] = {
    {"fable", 4}, {"astra", 4}, {"ultra", 4},
    {"sol", 3},   {"pro", 3},   {"max", 3},   {"opus", 3},  {"plus", 3},
    {"terra", 2}, {"sonnet", 2},
    {"air", 1},   {"luna", 1},  {"mini", 1},  {"lite", 1},  {"nano", 1},
    {"haiku", 1}, {"flash", 1}, {"small", 1},
};

// Words after a model's name that never name a variant of it.
constexpr std::string_view kSuffixWords[] = {
    "low",  "medium", "high",   "xhigh",  "minimal",      "none", "thinking", "nothinking", "highspeed",
    "preview", "latest", "exp", "experimental", "beta", "search", "online", "free", "fast",
};

struct VendorRow {
    std::string_view letters;
    std::string_view label;
};
// Matched against the whole leading-letter run of the normalized id: "qwen2.5-72b" gives letters
// "qwen" and finds its row, but letters that run on past a table word match no row. Claude and
// OpenAI ids get their labels before this table is read.
constexpr VendorRow kVendorsByLetters[] = {
    {"glm", "GLM"},        {"qwq", "通义千问"},  {"qwen", "通义千问"}, {"grok", "Grok"},
    {"kimi", "Kimi"},      {"moonshot", "Kimi"}, {"abab", "MiniMax"},  {"minimax", "MiniMax"},
    {"seed", "豆包"},      {"doubao", "豆包"},   {"gemma", "Gemini"},  {"gemini", "Gemini"},
    {"ernie", "文心"},     {"hunyuan", "混元"},  {"deepseek", "DeepSeek"},
};
// The label for every id that no row matches.
constexpr std::string_view kOtherVendor = "其他";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_ascii_digit);
}
// Six or more digits, e.g. "20241022"; shorter numbers stay candidates for the version.
bool is_date_token(std::string_view s) { return s.size() >= 6 && all_digits(s); }
bool is_ascii_only(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// all_digits rules out signs and empty text, and from_chars reports overflow, so "99999999999"
// gives none.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!all_digits(s)) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::string normalized(std::string_view id) { return utf8::ascii_lower(utf8::trim(id)); }

std::string_view leading_letters(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && is_ascii_letter(s[n])) ++n;
    return s.substr(0, n);
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The word split keeps empty tokens (they never equal a word); the parse split drops them.
std::vector<std::string_view> split_at(std::string_view s, std::string_view cuts, bool keep_empty) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && cuts.find(s[i]) == std::string_view::npos) continue;
        if (keep_empty || i > start) tokens.push_back(s.substr(start, i - start));
        start = i + 1;
    }
    return tokens;
}
std::vector<std::string_view> word_split(std::string_view lowered) { return split_at(lowered, "-._", true); }

std::optional<std::uint8_t> tier_rank_of(std::string_view token) {
    for (const auto& t : kTierWords)
        if (t.word == token) return t.rank;
    return std::nullopt;
}

bool is_suffix_word(std::string_view token) {
    return std::find(std::begin(kSuffixWords), std::end(kSuffixWords), token) != std::end(kSuffixWords);
}

bool in_openai_family(std::string_view lowered) {
    // Wider than is_openai_model: "chatgpt" and "o1" ids rank and label as the OpenAI family, but
    // are not OpenAI models for the native flag, hints or the recommended pick.
    return is_openai_model(lowered) || starts_with(lowered, "chatgpt") || starts_with(lowered, "o1");
}

// Ranks 0 to 5 order the families; claude_first swaps ranks 0 and 1, and empty or unknown ids get
// 5.
std::uint8_t family_rank_of(std::string_view lowered, bool claude_first) {
    if (lowered.empty()) return 5;
    if (starts_with(lowered, "claude")) return claude_first ? 0 : 1;
    if (in_openai_family(lowered)) return claude_first ? 1 : 0;
    if (starts_with(lowered, "gemini")) return 2;
    if (starts_with(lowered, "grok")) return 3;
    if (starts_with(lowered, "deepseek")) return 4;
    return 5;
}

struct VersionReading {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::optional<std::size_t> version_token;
    std::optional<std::size_t> minor_token;
};

// The first token with a digit that is not a date and whose digits-and-dots run
// starts with a number gives the version; "3-5" style ids take their minor from
// the next short all-digit token.
VersionReading read_version(const std::vector<std::string_view>& tokens) {
    // Example "claude-3-5-sonnet-20241022": "claude" has no digit and "3" gives major 3. Because
    // "3" is all digits, the next token "5" gives minor 5, and both tokens are marked.
    // "gpt-4.1-mini" reads 4 and 1 from "4.1"; "qwen2.5-72b" reads 2 and 5 from the run inside
    // "qwen2.5".
    VersionReading r;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string_view token = tokens[i];
        if (is_date_token(token)) continue;
        const std::size_t first_digit = token.find_first_of("0123456789");
        if (first_digit == std::string_view::npos) continue;
        std::size_t end = first_digit;
        while (end < token.size() && (is_ascii_digit(token[end]) || token[end] == '.')) ++end;
        std::string_view run = token.substr(first_digit, end - first_digit);
        while (!run.empty() && run.back() == '.') run.remove_suffix(1);
        const auto pieces = split_at(run, ".", true);
        const auto major = parse_u32(pieces.front());
        // The run starts at a digit, so its first piece is never empty; parsing fails only on
        // overflow, and then the next token is tried.
        if (!major) continue;
        r.major = *major;
        if (pieces.size() > 1)
            if (auto minor = parse_u32(pieces[1])) r.minor = *minor;
        r.version_token = i;
        // Only a next token of one or two digits counts, so an eight-digit date after the major is
        // not read as a minor.
        if (all_digits(token) && i + 1 < tokens.size() && tokens[i + 1].size() <= 2 && all_digits(tokens[i + 1])) {
            // At most two digits always parse, so the dereference holds.
            r.minor = *parse_u32(tokens[i + 1]);
            r.minor_token = i + 1;
        }
        break;
    }
    return r;
}

// On success pos points just past the returned id; when none passes, pos ends at ids.size().
std::optional<std::string> next_where(const std::vector<std::string>& ids, std::size_t& pos,
                                      bool (*passes)(std::string_view)) {
    for (; pos < ids.size(); ++pos) {
        if (passes(ids[pos])) return ids[pos++];
    }
    return std::nullopt;
}

bool ascii_chat(std::string_view id) { return is_ascii_only(id) && is_chat_model(id); }
bool claude_chat(std::string_view id) { return is_claude_model(id) && ascii_chat(id); }

}  // namespace

bool is_chat_model(std::string_view id) {
    // Blank ids are never chat models; the word test is case-insensitive over the whole id.
    const std::string lower = utf8::ascii_lower(id);
    if (utf8::is_blank(lower)) return false;
    for (std::string_view word : kNonChatWords)
        if (lower.find(word) != std::string::npos) return false;
    return true;
}

bool is_claude_model(std::string_view id) {
    constexpr std::string_view kPrefix = "claude";
    const std::string_view trimmed = utf8::trim(id);
    if (trimmed.size() < kPrefix.size()) return false;
    // Case-insensitive prefix test after trimming, so " Claude-3" counts.
    return utf8::ascii_lower(trimmed.substr(0, kPrefix.size())) == kPrefix;
}

bool is_openai_model(std::string_view id) {
    // Only the first five characters are lowered and tested, with no trimming, so an id with
    // leading spaces is not an OpenAI model.
    const std::string lower = utf8::ascii_lower(id.substr(0, 5));
    for (std::string_view prefix : {"gpt-", "codex", "o3", "o4"})
        if (starts_with(lower, prefix)) return true;
    return false;
}

bool is_openai_chat_model(std::string_view id) { return is_openai_model(id) && is_chat_model(id); }

std::string_view model_vendor_name(std::string_view id) {
    // Example: "DeepSeek-V3" normalizes to "deepseek-v3", whose letters "deepseek" find their row.
    // The returned view points into the static tables.
    const std::string s = normalized(id);
    if (starts_with(s, "claude")) return "Claude";
    if (in_openai_family(s)) return "GPT";
    const std::string_view letters = leading_letters(s);
    for (const auto& row : kVendorsByLetters)
        if (row.letters == letters) return row.label;
    return kOtherVendor;
}

ParsedModelId parse_model_id(std::string_view id, bool claude_first) {
    const std::string s = normalized(id);
    ParsedModelId parsed;
    parsed.base = std::string(leading_letters(s));
    parsed.family_rank = family_rank_of(s, claude_first);

    // Splits at "-", "_", "/" and ":" and drops empty tokens; word_split uses other cuts and keeps
    // empties.
    const auto tokens = split_at(s, "-_/:", false);
    const VersionReading version = read_version(tokens);

    std::vector<std::string_view> remaining;
    // Version tokens, dates and the token equal to the base letters are not names, so "gpt-5-sol"
    // keeps only "sol".
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i == version.version_token || i == version.minor_token) continue;
        if (is_date_token(tokens[i]) || tokens[i] == parsed.base) continue;
        remaining.push_back(tokens[i]);
    }
    std::vector<std::string_view> names;
    for (auto token : remaining)
        if (!is_suffix_word(token) && token.size() != 1 && !all_digits(token)) names.push_back(token);

    std::size_t name_count = names.size();
    // With a tier word among the names, that word alone is the variant and the other names count
    // as suffix: "gpt-5-sol-high" gives variant "sol", tier rank 3 and has_suffix true. Without
    // one, the names join with '-' and tier_rank keeps its default.
    auto tier = std::find_if(names.begin(), names.end(), [](std::string_view t) { return tier_rank_of(t); });
    if (tier != names.end()) {
        parsed.variant = std::string(*tier);
        parsed.tier_rank = *tier_rank_of(*tier);
        name_count = 1;
    } else {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) parsed.variant += '-';
            parsed.variant += names[i];
        }
    }
    parsed.has_suffix = remaining.size() > name_count;
    // Clamping keeps the code within u32 and the minor below 1000: major 3 with minor 5 gives
    // 3005, and the largest code is 9,999,999.
    parsed.version = std::min<std::uint32_t>(version.major, 9999) * 1000 + std::min<std::uint32_t>(version.minor, 999);
    return parsed;
}

bool has_model_token(std::string_view id, std::string_view word) {
    const std::string lower = utf8::ascii_lower(id);
    for (auto token : word_split(lower))
        if (!token.empty() && token == word) return true;
    return false;
}

std::pair<std::uint32_t, std::uint32_t> model_version_pair(std::string_view id) {
    std::string_view text;
    std::size_t start = 0;
    // Finds the first stretch of digits and dots that holds a digit: "gpt-5.1-sol" gives "5.1".
    for (std::size_t i = 0; i <= id.size(); ++i) {
        if (i < id.size() && (is_ascii_digit(id[i]) || id[i] == '.')) continue;
        const std::string_view piece = id.substr(start, i - start);
        start = i + 1;
        if (piece.find_first_of("0123456789") != std::string_view::npos) {
            text = piece;
            break;
        }
    }
    std::vector<std::uint32_t> numbers;
    for (auto piece : split_at(text, ".", true)) {
        // Pieces that fail to parse, such as the empty one in "5..1", are skipped. Missing numbers
        // become 0, so an id with no digit gives {0, 0}.
        if (auto n = parse_u32(piece)) numbers.push_back(*n);
        if (numbers.size() == 2) break;
    }
    numbers.resize(2, 0);
    return {numbers[0], numbers[1]};
}

std::optional<std::string> pick_newest_with_token(const std::vector<std::string>& ids, std::string_view word) {
    const std::string* best = nullptr;
    std::pair<std::uint32_t, std::uint32_t> best_pair;
    for (const auto& id : ids) {
        if (!has_model_token(id, word)) continue;
        const auto pair = model_version_pair(id);
        // With >=, a later id wins a tie, so among equal versions the last one in the list is
        // kept.
        if (!best || pair >= best_pair) {
            best = &id;
            best_pair = pair;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

std::optional<std::string> pick_openai_default_model(const std::vector<std::string>& ids) {
    // Tries "sol", then "terra", then the first id; when ids are in model order, that first id is
    // the top-sorted one.
    if (auto sol = pick_newest_with_token(ids, "sol")) return sol;
    if (auto terra = pick_newest_with_token(ids, "terra")) return terra;
    if (ids.empty()) return std::nullopt;
    return ids.front();
}

std::optional<std::string> pick_claude_model_by_token(const std::vector<std::string>& ids, std::string_view word) {
    const std::string* best = nullptr;
    std::tuple<std::uint32_t, std::uint32_t, bool> best_key;
    for (const auto& id : ids) {
        if (!has_model_token(id, word)) continue;
        const std::string lower = utf8::ascii_lower(id);
        std::vector<std::uint32_t> numbers;
        bool plain = true;
        for (auto token : word_split(lower)) {
            // The first two all-digit tokens of at most seven digits give the version, so
            // eight-digit dates are skipped. Any token other than "claude", the word or a number
            // makes the id not plain.
            if (numbers.size() < 2 && token.size() <= 7 && all_digits(token)) numbers.push_back(*parse_u32(token));
            if (!token.empty() && token != "claude" && token != word && !all_digits(token)) plain = false;
        }
        numbers.resize(2, 0);
        // Example: "claude-sonnet-4-5-20250929" gives (4, 5, true) and beats
        // "claude-sonnet-4-5-thinking" at (4, 5, false); ties go to the later id.
        const auto key = std::make_tuple(numbers[0], numbers[1], plain);
        if (!best || key >= best_key) {
            best = &id;
            best_key = key;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

std::optional<std::string> pick_claude_default_model(const std::vector<std::string>& ids) {
    if (auto sonnet = pick_claude_model_by_token(ids, "sonnet")) return sonnet;
    if (auto opus = pick_claude_model_by_token(ids, "opus")) return opus;
    if (ids.empty()) return std::nullopt;
    return ids.front();
}

// Groups ids by vendor label in first-seen order and returns one pick per vendor, in that order.
std::vector<std::string> list_model_vendors(const std::vector<std::string>& ids) {
    std::vector<std::string_view> labels;
    std::vector<std::vector<std::string>> members;
    for (const auto& id : ids) {
        const std::string_view label = model_vendor_name(id);
        auto found = std::find(labels.begin(), labels.end(), label);
        if (found == labels.end()) {
            labels.push_back(label);
            members.emplace_back();
            found = labels.end() - 1;
        }
        members[static_cast<std::size_t>(found - labels.begin())].push_back(id);
    }
    std::vector<std::string> chosen;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        std::optional<std::string> pick;
        if (labels[i] == "Claude") {
            pick = pick_claude_default_model(members[i]);
        } else if (labels[i] == "GPT") {
            pick = pick_openai_default_model(members[i]);
        } else {
            // Other vendors take their first id, which in build_model_list is the top-sorted one.
            pick = members[i].front();
        }
        // Each group holds at least one id, and every pick function returns an id for a non-empty
        // list, so pick is always set.
        chosen.push_back(std::move(*pick));
    }
    return chosen;
}

std::optional<std::string> first_chat_model(const std::vector<std::string>& ids, std::size_t& pos) {
    return next_where(ids, pos, is_chat_model);
}

std::optional<std::string> first_ascii_chat_model(const std::vector<std::string>& ids, std::size_t& pos) {
    return next_where(ids, pos, ascii_chat);
}

std::optional<std::string> first_claude_chat_model(const std::vector<std::string>& ids, std::size_t& pos) {
    return next_where(ids, pos, claude_chat);
}

std::optional<std::string> first_allowed_model(const std::vector<std::string>& ids, std::size_t& pos,
                                               const std::unordered_set<std::string>& allowed) {
    for (; pos < ids.size(); ++pos) {
        // An empty allowed set lets every id through; as with next_where, pos moves past the
        // returned id.
        if (allowed.empty() || allowed.count(ids[pos])) return ids[pos++];
    }
    return std::nullopt;
}

}  // namespace vorn::models
