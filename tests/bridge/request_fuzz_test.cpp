// Random and mutated requests (fixed seed): every one converts or is refused
// with an InvalidRequest; none crashes. Also run under the sanitizer build.
#include "bridge/proxy/providers/thinking_block.hpp"
#include "request_pipeline.hpp"
#include "request_test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace vorn::bridge {
namespace {

// Builds request-shaped JSON and damages it, drawing every choice from one Mersenne Twister. The
// same seed and the same order of calls replay the same requests, so a failure reproduces.
class RequestFuzzer {
public:
    explicit RequestFuzzer(std::uint32_t seed) : rng_(seed) {}

    // Uniform over 0..n-1. Every caller passes a positive n, with sizes checked non-empty first,
    // because n - 1 would wrap for 0.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    // For example, chance(35) is true when pick(100) gives 0..34.
    bool chance(int percent) { return pick(100) < static_cast<std::size_t>(percent); }

    std::string word() {
        // Field names, type tags, marker prefixes and malformed fragments, so random objects often
        // resemble real items; reasoning and required appear twice and come up twice as often.
        static const char* words[] = {
            "type", "role", "content", "text", "input_text", "output_text", "message", "user", "assistant",
            "developer", "system", "function_call", "function_call_output", "custom_tool_call",
            "custom_tool_call_output", "tool_search_call", "tool_search_output", "reasoning", "compaction",
            "compaction_trigger", "additional_tools", "input_image", "input_file", "image", "image_url", "url",
            "data", "mimeType", "media_type", "source", "file_data", "filename", "file_url", "call_id", "id",
            "name", "namespace", "arguments", "output", "input", "status", "incomplete", "encrypted_content",
            "tools", "function", "parameters", "properties", "required", "anyOf", "oneOf", "allOf", "$ref",
            "#/$defs/a", "$defs", "a", "tool_choice", "auto", "required", "none", "tool", "parallel_tool_calls",
            "reasoning", "effort", "high", "off", "max_output_tokens", "temperature", "model", "claude-fable-5",
            "claude-sonnet-4-6", "claude-opus-4-5", "Read", "pages", "detail", "original", "cache_control",
            "thinking", "redacted_thinking", "signature", "data:image/png;base64,QUJD", "https://e/x.png",
            "data:application/pdf;base64,JVBE", "[relay-mux:tool-result-error]", "relaymux-compaction-v1:ZG9uZQ",
            "relaymux-anthropic-thinking-v1:eyJ9", "", " ", "\xE5\xB7\xA5", "{\"a\":1}", "[1,2]", "{"};
        return words[pick(std::size(words))];
    }

    json::value scalar() {
        // Cases 3 to 5 all fall to default, so strings make up half of all scalars. Integers span
        // -100..69899, and doubles are multiples of 1/7 from 0 to about 142.7.
        switch (pick(6)) {
        case 0: return nullptr;
        case 1: return chance(50);
        case 2: return static_cast<std::int64_t>(pick(70000)) - 100;
        case 3: return static_cast<double>(pick(1000)) / 7.0;
        default: return json::string(word());
        }
    }

    json::value value(int depth) {
        // Each level stops with 35% chance before depth runs out, so deep values are rare. Most
        // objects get a type tag, as real items have.
        if (depth <= 0 || chance(35)) return scalar();
        if (chance(50)) {
            json::array array;
            for (std::size_t i = pick(5); i > 0; --i) array.push_back(value(depth - 1));
            return array;
        }
        json::object object;
        if (chance(70)) object["type"] = word();
        for (std::size_t i = pick(5); i > 0; --i) object[word()] = value(depth - 1);
        return object;
    }

    json::value request() {
        json::object request;
        // model and input are always set. Then tools are added 60% of the time, followed by up to
        // three random members, which may overwrite model, input or tools.
        request["model"] = chance(90) ? json::value(json::string(word())) : scalar();
        json::array input;
        for (std::size_t i = pick(8); i > 0; --i) input.push_back(value(5));
        request["input"] = std::move(input);
        if (chance(60)) {
            json::array tools;
            for (std::size_t i = pick(5); i > 0; --i) tools.push_back(value(4));
            request["tools"] = std::move(tools);
        }
        for (std::size_t i = pick(4); i > 0; --i) request[word()] = value(3);
        return request;
    }

    // Replaces, removes or retypes one node somewhere in the value.
    void mutate(json::value& v, int depth = 0) {
        // Past depth 12 the node is always replaced, which bounds the recursion on deeply nested
        // seeds.
        if (depth > 12 || chance(20)) {
            v = chance(50) ? scalar() : value(3);
            return;
        }
        if (v.is_array() && !v.get_array().empty()) {
            auto& array = v.get_array();
            const std::size_t i = pick(array.size());
            if (chance(15))
                array.erase(array.begin() + static_cast<std::ptrdiff_t>(i));
            else
                mutate(array[i], depth + 1);
        } else if (v.is_object() && !v.get_object().empty()) {
            auto& object = v.get_object();
            // The member is chosen by position rather than by key.
            auto it = object.begin() + static_cast<std::ptrdiff_t>(pick(object.size()));
            if (chance(15))
                object.erase(it);
            else
                mutate(it->value(), depth + 1);
        } else {
            // Scalars and empty containers are replaced outright, so each call replaces, removes
            // or descends.
            v = value(3);
        }
    }

    // Makes one to four byte edits: overwrite with any byte, which may break UTF-8; delete up to
    // eight bytes, clamped at the end; or insert one to three copies of a punctuation character or
    // 0. The loop stops once the text is empty.
    void mutate_text(std::string& text) {
        for (std::size_t n = 1 + pick(4); n > 0 && !text.empty(); --n) {
            const std::size_t at = pick(text.size());
            switch (pick(3)) {
            case 0: text[at] = static_cast<char>(pick(256)); break;
            case 1: text.erase(at, 1 + pick(8)); break;
            // The literal holds eight characters before its terminator, so pick(8) never reaches
            // the null.
            default: text.insert(at, std::string(1 + pick(3), "{}[]\",:0"[pick(8)])); break;
            }
        }
    }

private:
    std::mt19937 rng_;
};

// Every .request.json input of the golden test is loaded as raw bytes to serve as a fuzz seed.
std::vector<std::string> seed_texts() {
    std::vector<std::string> texts;
    const std::string dir = std::string(VORN_TEST_DATA) + "/bridge-request";
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().string().ends_with(".request.json")) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            texts.push_back(text.str());
        }
    std::sort(texts.begin(), texts.end());  // directory order is not stable
    return texts;
}

// The request is taken by value so the converter can consume it. A refusal must be an
// InvalidRequest with text; a success must be an object whose messages array is non-empty and
// serialises. ASSERT_TRUE returns only from this helper, so the fuzz loop goes on.
void expect_converted_or_refused(json::value request, std::size_t& converted, std::size_t& refused) {
    auto result = testing::convert_for_upstream(std::move(request));
    if (!result) {
        EXPECT_EQ(result.error().kind, ProxyErrorKind::InvalidRequest);
        EXPECT_FALSE(result.error().text.empty());
        ++refused;
        return;
    }
    ++converted;
    ASSERT_TRUE(result->is_object());
    EXPECT_FALSE(result->at("messages").as_array().empty());
    EXPECT_FALSE(json::write_compact(*result).empty());
}

TEST(RequestFuzz, RandomAndMutatedRequestsNeverCrash) {
    // The fixed seed makes the run deterministic; changing it, or the order of generator calls,
    // changes every request.
    RequestFuzzer fuzz(20261213);
    std::size_t converted = 0, refused = 0;

    // Phase one: wholly random requests.
    for (int i = 0; i < 2000; ++i) expect_converted_or_refused(fuzz.request(), converted, refused);

    const auto seeds = seed_texts();
    ASSERT_FALSE(seeds.empty());
    // Phase two: real requests with one to three structural mutations, which reach paths that
    // random requests seldom hit.
    for (int i = 0; i < 2000; ++i) {
        json::value request = testing::parse_or_die(seeds[fuzz.pick(seeds.size())]);
        for (std::size_t n = 1 + fuzz.pick(3); n > 0; --n) fuzz.mutate(request);
        expect_converted_or_refused(std::move(request), converted, refused);
    }
    // Phase three: byte damage to the raw text. Texts that no longer parse are skipped and counted
    // in neither total.
    for (int i = 0; i < 1000; ++i) {
        std::string text = seeds[fuzz.pick(seeds.size())];
        fuzz.mutate_text(text);
        if (auto parsed = parse_responses_request(text)) expect_converted_or_refused(std::move(*parsed), converted, refused);
    }
    // Both outcomes must actually occur, or the generator is not reaching the conversion.
    EXPECT_GT(converted, 500u);
    EXPECT_GT(refused, 100u);
}

}  // namespace
}  // namespace vorn::bridge
