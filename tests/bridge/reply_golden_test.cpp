// Golden frame sequences: every recorded upstream body in tests/data/sse is
// converted as a stream and as a whole reply, and compared byte for byte with
// the checked-in results (NAME.frames, NAME.response.json or NAME.error.txt,
// NAME.collected.json). The same files feed the end-to-end test that runs them
// through the real client SDKs. Set VORN_UPDATE_GOLDEN=1 to rewrite them.
#include "bridge/proxy/providers/whole_reply.hpp"
#include "bridge/proxy/sse.hpp"
#include "reply_fixtures.hpp"

#include <cstdlib>
#include <random>

namespace vorn::bridge {
namespace {

using namespace vorn::bridge::testing;

bool updating() {
    const char* v = std::getenv("VORN_UPDATE_GOLDEN");
    return v && std::string(v) == "1";
}

void check_golden(const std::string& file, const std::string& actual) {
    std::string path = sse_data_path(file);
    if (updating()) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    ASSERT_TRUE(file_exists(path)) << "missing golden file " << file;
    EXPECT_EQ(read_file(path), actual) << "golden file " << file;
}

std::string stream_frames(const Fixture& f) {
    AnthropicStreamConverter converter(registry_from(f.request));
    Frames frames = converter.feed(read_file(sse_data_path(std::string(f.name) + ".sse")));
    for (auto& frame : converter.finish()) frames.push_back(std::move(frame));
    return normalise_compaction_ids(join(frames));
}

class ReplyGolden : public ::testing::TestWithParam<Fixture> {};

TEST_P(ReplyGolden, StreamFrames) {
    const Fixture& f = GetParam();
    check_golden(std::string(f.name) + ".frames", stream_frames(f));
}

TEST_P(ReplyGolden, WholeReply) {
    const Fixture& f = GetParam();
    std::string body = read_file(sse_data_path(std::string(f.name) + ".sse"));
    ToolRegistry registry = registry_from(f.request);
    ProxyResult<json::value> message = json::value();
    if (looks_like_json(body)) {
        auto parsed = parse_reply_body(body);
        ASSERT_TRUE(parsed) << parsed.error;
        message = std::move(*parsed.parsed);
    } else {
        message = collect_anthropic_stream(body);
        if (message) check_golden(std::string(f.name) + ".collected.json", json::write_pretty(*message) + "\n");
    }
    if (!message) {
        check_golden(std::string(f.name) + ".error.txt", message.error().display() + "\n");
        return;
    }
    auto response = anthropic_to_response(*message, registry);
    if (!response) {
        check_golden(std::string(f.name) + ".error.txt", response.error().display() + "\n");
        return;
    }
    check_golden(std::string(f.name) + ".response.json", json::write_pretty(*response) + "\n");
}

// Any split of the same upstream bytes into chunks gives the same frames:
// random cuts, cuts between every byte, and cuts around every line feed (which
// split terminators and multi-byte characters alike).
TEST_P(ReplyGolden, ChunkingNeverChangesFrames) {
    const Fixture& f = GetParam();
    std::string body = read_file(sse_data_path(std::string(f.name) + ".sse"));
    std::string whole = stream_frames(f);
    std::mt19937 rng(20261213);
    std::vector<std::vector<std::size_t>> splits;
    for (int round = 0; round < 40; ++round) {
        std::uniform_int_distribution<std::size_t> at(0, body.size());
        std::vector<std::size_t> cuts(1 + round % 12);
        for (auto& c : cuts) c = at(rng);
        std::sort(cuts.begin(), cuts.end());
        splits.push_back(cuts);
    }
    std::vector<std::size_t> every_byte(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) every_byte[i] = i + 1;
    splits.push_back(every_byte);
    std::vector<std::size_t> around_lf;
    for (std::size_t i = 0; i < body.size(); ++i)
        if (body[i] == '\n') around_lf.insert(around_lf.end(), {i, i + 1});
    splits.push_back(around_lf);
    for (const auto& cuts : splits) {
        std::string chunked = normalise_compaction_ids(convert_in_chunks(body, cuts, registry_from(f.request)));
        ASSERT_EQ(whole, chunked) << "cuts: " << ::testing::PrintToString(cuts);
    }
}

// Damaged bodies (bytes cut out, stray line ends, braces, broken UTF-8, repeated
// slices) in random chunks: every frame is well formed, the reply is announced
// first and ends in exactly one terminal event; the whole-reply road answers or
// fails cleanly.
TEST_P(ReplyGolden, DamagedBodiesStillEndExactlyOnce) {
    const Fixture& f = GetParam();
    const std::string original = read_file(sse_data_path(std::string(f.name) + ".sse"));
    std::mt19937 rng(7 + static_cast<unsigned>(original.size()));
    const std::string noise[] = {"\n", "\r", "\n\n", "{", "}", "\"", ":", "\xFF", "\xE2\x82", "data: ", "event: error\n"};
    for (int round = 0; round < 60; ++round) {
        std::string body = original;
        for (int edit = 0; edit < 1 + round % 4; ++edit) {
            std::size_t at = std::uniform_int_distribution<std::size_t>(0, body.size())(rng);
            switch (rng() % 3) {
            case 0: body.erase(at, rng() % 40); break;
            case 1: body.insert(at, noise[rng() % std::size(noise)]); break;
            default: body.insert(at, body.substr(rng() % (body.size() + 1), rng() % 200)); break;
            }
        }
        std::vector<std::size_t> cuts(rng() % 8);
        for (auto& c : cuts) c = std::uniform_int_distribution<std::size_t>(0, body.size())(rng);
        std::sort(cuts.begin(), cuts.end());
        std::string all = convert_in_chunks(body, cuts, registry_from(f.request));

        std::size_t terminals = 0, frames = 0, at = 0;
        while (at < all.size()) {
            std::size_t end = all.find("\n\n", at);
            ASSERT_NE(end, std::string::npos);
            std::string_view frame(all.data() + at, end - at);
            std::size_t lf = frame.find('\n');
            ASSERT_TRUE(frame.starts_with("event: ") && lf != std::string_view::npos) << frame;
            std::string_view name = frame.substr(7, lf - 7), data = frame.substr(lf + 1);
            ASSERT_TRUE(data.starts_with("data: ")) << frame;
            auto parsed = json::parse(data.substr(6));
            ASSERT_TRUE(parsed) << frame;
            ASSERT_EQ(json::string_at(*parsed.parsed, "type").value_or(""), name);
            if (frames++ == 0) {
                EXPECT_EQ(name, "response.created");
            }
            if (name == "response.completed" || name == "response.failed" || name == "response.incomplete") ++terminals;
            at = end + 2;
        }
        EXPECT_EQ(terminals, 1u) << ::testing::PrintToString(body);

        auto message = looks_like_json(body) ? ProxyResult<json::value>(json::value()) : collect_anthropic_stream(body);
        if (message) (void)anthropic_to_response(*message, registry_from(f.request));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReplyGolden, ::testing::ValuesIn(fixtures()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::bridge
