/*
 * Serves the reply tests' fixtures: it reads recorded upstream bodies and request files under the
 * sse test data directory, builds the tool registry a request declares, and lists each recorded
 * body name with its request file. Frames are joined into one string, and random compaction ids
 * are checked for form and masked, so converted output can be compared with stored results.
 * convert_in_chunks replays one body through ResponsesFrameStream in pieces chosen by cut
 * positions.
 */
#pragma once
// Shared helpers of the reply-side tests: the recorded upstream bodies in
// tests/data/sse and the registry of the request they answer.
#include "bridge/proxy/providers/streaming_codex_anthropic.hpp"
#include "bridge/proxy/providers/tool_registry.hpp"
#include "util/json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vorn::bridge::testing {

inline std::string sse_data_path(const std::string& name) { return std::string(VORN_TEST_DATA) + "/sse/" + name; }

// A file that cannot be opened yields an empty string rather than an error.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool file_exists(const std::string& path) { return std::ifstream(path).good(); }

// A request file that does not parse records a test failure, yet a registry is still built from an
// empty json value so the caller can go on.
inline ToolRegistry registry_from(const std::string& request_file) {
    auto parsed = json::parse(read_file(sse_data_path(request_file)));
    EXPECT_TRUE(parsed) << request_file;
    return build_tool_registry(parsed ? *parsed.parsed : json::value());
}

struct Fixture {
    const char* name;
    const char* request;
};

// Every recorded upstream body and the request it answers.
inline const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> all = {
        {"text_plain", "request.json"},          {"thinking", "request.json"},
        {"redacted_thinking", "request.json"},   {"tool_calls", "request.json"},
        {"unknown_block", "request.json"},       {"event_names", "request.json"},
        {"crlf", "request.json"},                {"after_stop", "request.json"},
        {"error_midstream", "request.json"},     {"cut_after_start", "request.json"},
        {"cut_mid_text", "request.json"},        {"cut_mid_arguments", "request.json"},
        {"cut_after_delta", "request.json"},     {"json_message", "request.json"},
        {"json_error", "request.json"},          {"json_array", "request.json"},
        {"compaction_summary", "request_compaction.json"},
        {"compaction_empty", "request_compaction.json"},
        {"compaction_cut", "request_compaction.json"},
    };
    return all;
}

inline std::string join(const Frames& frames) {
    std::string all;
    for (const auto& f : frames) all += f;
    return all;
}

// Compaction ids are random: check their form and replace them by a marker.
inline std::string normalise_compaction_ids(const std::string& text) {
    // any_id catches every cmp_ token. good_id demands 32 hex digits with a 4 as the 13th and 8,
    // 9, a or b as the 17th, the layout of a random UUID without dashes.
    static const std::regex any_id("cmp_[0-9a-zA-Z]*");
    static const std::regex good_id("cmp_[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    std::string out;
    auto begin = std::sregex_iterator(text.begin(), text.end(), any_id);
    std::size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        EXPECT_TRUE(std::regex_match(it->str(), good_id)) << it->str();
        // Copies the text between the previous match and this one, then the marker: "x cmp_ab y"
        // becomes "x cmp_RANDOM y".
        out.append(text, last, static_cast<std::size_t>(it->position()) - last);
        out += "cmp_RANDOM";
        last = static_cast<std::size_t>(it->position() + it->length());
    }
    out.append(text, last);
    return out;
}

// Converts a body delivered in the given chunks, through the pull adapter.
inline std::string convert_in_chunks(const std::string& body, const std::vector<std::size_t>& cuts,
                                     ToolRegistry registry) {
    std::size_t next = 0, at = 0;
    // Each pull hands out body[at, cuts[next]), then the rest, then UpstreamEnd. With size 10 and
    // cuts {3,7} the pieces are 0–3, 3–7 and 7–10. A repeated cut gives an empty piece, and cuts
    // left once the body is used up are ignored.
    ResponsesFrameStream stream(std::move(registry), [&]() -> UpstreamRead {
        if (at >= body.size()) return UpstreamEnd{};
        std::size_t end = next < cuts.size() ? cuts[next++] : body.size();
        std::string chunk = body.substr(at, end - at);
        at = end;
        return chunk;
    });
    std::string all;
    while (auto frame = stream.next_frame()) all += *frame;
    return all;
}

}  // namespace vorn::bridge::testing
