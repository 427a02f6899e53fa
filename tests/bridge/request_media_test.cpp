/*
 * Tests how media in tool output are recognised, pulled out and turned into content blocks.
 * read_media_part normalises one image-like part into an image_url item. extract_tool_media walks
 * a tool output, moves media parts into a list and leaves a note where each one was.
 * elide_large_media swaps oversized data addresses and base64 runs for a byte-count marker.
 * tool_result_content builds tool_result content and an error flag from an output item, while
 * convert_image_part and convert_input_file build image and document blocks from user parts.
 */
#include "bridge/proxy/providers/content.hpp"
#include "bridge/proxy/tool_media.hpp"
#include "request_test_support.hpp"

#include <gtest/gtest.h>

namespace vorn::bridge {
namespace {

using testing::parse_or_die;
using testing::repeat;

TEST(ToolMedia, RecognisedParts) {
    // Accepted: data with mimeType, a base64 source with an image media_type (png when it is
    // missing), a source holding a data address or url, input_image with a string url, and
    // image_url objects. detail is carried over, with original becoming auto. The inner detail of
    // an image_url object beats the outer one, and its extra members are kept.
    struct Case {
        // Rejected: a non-image media_type, empty data, a text mime_type, a blank url, an untyped
        // http url, file parts and a non-string type. An untyped part counts only with a data
        // address, which matches in any letter case.
        const char* part;
        const char* item;  // nullptr: not media
    } cases[] = {
        {R"({"type":"image","data":"QUJD","mimeType":"image/png"})",
         R"({"type":"image_url","image_url":{"url":"data:image/png;base64,QUJD"}})"},
        {R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"QUJD"}})",
         R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,QUJD"}})"},
        {R"({"type":"image","source":{"type":"base64","data":"QUJD"}})",
         R"({"type":"image_url","image_url":{"url":"data:image/png;base64,QUJD"}})"},
        {R"({"type":"image","source":{"type":"base64","media_type":"application/pdf","data":"QUJD"}})", nullptr},
        {R"({"type":"image","source":{"data":"data:image/gif;base64,R0lG"}})",
         R"({"type":"image_url","image_url":{"url":"data:image/gif;base64,R0lG"}})"},
        {R"({"type":"image","source":{"url":"https://e/i.png"},"detail":"low"})",
         R"({"type":"image_url","image_url":{"url":"https://e/i.png","detail":"low"}})"},
        {R"({"type":"image","data":"","mimeType":"image/png"})", nullptr},
        {R"({"type":"image","data":"QUJD","mime_type":"text/plain"})", nullptr},
        {R"({"type":"input_image","image_url":"https://e/a.png","detail":"original"})",
         R"({"type":"image_url","image_url":{"url":"https://e/a.png","detail":"auto"}})"},
        {R"({"type":"image_url","image_url":{"url":"https://e/a.png","detail":"high","x":1},"detail":"low"})",
         R"({"type":"image_url","image_url":{"url":"https://e/a.png","detail":"high","x":1}})"},
        {R"({"type":"input_image","image_url":"  "})", nullptr},
        {R"({"image_url":{"url":"DATA:image/png;base64,QUJD"}})",
         R"({"type":"image_url","image_url":{"url":"DATA:image/png;base64,QUJD"}})"},
        {R"({"image_url":{"url":"https://e/a.png"}})", nullptr},
        {R"({"type":"input_file","file_data":"data:image/png;base64,QUJD"})", nullptr},
        {R"({"type":7,"image_url":"data:image/png;base64,QUJD"})", nullptr},
    };
    for (const auto& c : cases) {
        auto item = read_media_part(parse_or_die(c.part));
        // "none" stands for an empty result on both sides, so one comparison covers both outcomes.
        EXPECT_EQ(item ? json::write_compact(*item) : "none", c.item ? c.item : "none") << c.part;
    }
}

// The return value is the number of media moved. Media inside a structure are replaced by
// note_part, while a whole-string data address is replaced by the fourth argument's text.
TEST(ToolMedia, ExtractionAndElision) {
    const json::value note_part = parse_or_die(R"({"type":"input_text","text":"N"})");
    // 22 is the length of the data:image/png;base64, prefix, so the string is exactly 8192 bytes.
    const std::string image_8192 = "data:image/png;base64," + repeat("A", 8192 - 22);
    struct Case {
        std::string output;
        std::string after;  // the output after extraction
        // Checked both as the return value and as the number of items appended to media.
        std::size_t moved;
    } cases[] = {
        // A bare data address is taken from 8192 bytes on (after trimming).
        {"\" " + image_8192 + " \"", R"("N-text")", 1},
        {"\" " + image_8192.substr(1) + " \"", "\" " + image_8192.substr(1) + " \"", 0},
        // Only "content" members are searched inside objects.
        {R"({"result":{"type":"image","data":"QUJD","mimeType":"image/png"}})",
         R"({"result":{"type":"image","data":"QUJD","mimeType":"image/png"}})", 0},
        {R"({"content":[{"content":{"type":"image","data":"QUJD","mimeType":"image/png"}},"x"]})",
         R"({"content":[{"content":{"type":"input_text","text":"N"}},"x"]})", 1},
        // JSON text with media is rewritten canonically, with big strings elided; without media it stays byte for byte.
        {"\"{ \\\"b\\\": \\\"" + repeat("A", 20000) + "\\\", \\\"content\\\": [{\\\"type\\\":\\\"image\\\",\\\"data\\\":\\\"QUJD\\\",\\\"mimeType\\\":\\\"image/png\\\"}], \\\"c\\\": \\\"" + repeat("B", 16000) + "\\\" }\"",
         "\"{\\\"b\\\":\\\"[relay-mux: omitted 20000 bytes]\\\",\\\"c\\\":\\\"" + repeat("B", 16000) + "\\\",\\\"content\\\":[{\\\"text\\\":\\\"N\\\",\\\"type\\\":\\\"input_text\\\"}]}\"",
         1},
        {"\"{ \\\"b\\\": 1 }\"", "\"{ \\\"b\\\": 1 }\"", 0},
    };
    for (const auto& c : cases) {
        json::value output = parse_or_die(c.output);
        std::vector<json::value> media;
        // Only the first 80 characters of the input are printed on failure, since some inputs run
        // to tens of kilobytes.
        EXPECT_EQ(extract_tool_media(output, media, note_part, "N-text", true), c.moved) << c.output.substr(0, 80);
        // In the JSON-text case, b is elided at 20000 bytes while c survives at 16000, which is
        // below the 16383 bare-base64 limit tested below.
        EXPECT_EQ(json::write_compact(output), c.after) << c.output.substr(0, 80);
        EXPECT_EQ(media.size(), c.moved);
    }

    // Media nested 33 levels deep are out of reach.
    std::string deep = R"({"type":"image","data":"QUJD","mimeType":"image/png"})";
    for (int i = 0; i < 33; ++i) deep = "[" + deep + "]";
    json::value value = parse_or_die(deep);
    std::vector<json::value> media;
    EXPECT_EQ(extract_tool_media(value, media, note_part, "N", true), 0u);
    // Peeling one pair leaves 32 wrappers, and the image is found, so the limit lies exactly
    // between 32 and 33 levels.
    value = parse_or_die(deep.substr(1, deep.size() - 2));
    EXPECT_EQ(extract_tool_media(value, media, note_part, "N", true), 1u);

    // Data addresses are elided above 8191 bytes, bare base64 above 16383.
    json::value elided = parse_or_die("[\"data:text/plain," + repeat("x", 8176) + "\",\"data:text/plain," +
                                      repeat("x", 8175) + "\",\"" + repeat("+", 16384) + "\",\"" + repeat("/", 16383) + "\"]");
    // The data:text/plain, prefix is 16 bytes, so the first two entries are 8192 and 8191 bytes
    // long. The marker reports each full original length.
    elide_large_media(elided);
    const auto& list = elided.as_array();
    EXPECT_EQ(list[0].as_string(), "[relay-mux: omitted 8192 bytes]");
    EXPECT_EQ(list[1].as_string().size(), 8191u);
    EXPECT_EQ(list[2].as_string(), "[relay-mux: omitted 16384 bytes]");
    EXPECT_EQ(list[3].as_string().size(), 16383u);
}

// Array outputs keep recognised parts as blocks and serialise anything else as compact JSON text
// with sorted keys, so even a part typed text is not read as text. A scalar becomes its JSON text,
// an object its sorted JSON, and a missing output the whole item. The error marker counts only as
// the leading part of an array, where it is removed and sets is_error; as a whole string, or
// nested in an object, it changes nothing.
TEST(ToolResultContentTest, Outputs) {
    // Placed before media pulled out of an output. An input_image with a data address converts
    // directly and gets no note.
    const std::string note = R"({"type":"text","text":"[relay-mux: tool result media attached as native media]"})";
    struct Case {
        std::string item;
        std::string content;
        bool is_error;
    } cases[] = {
        {R"({"output":[{"type":"input_text","text":"[relay-mux:tool-result-error]"},{"type":"output_text","text":""},{"type":"input_text"}]})",
         R"([{"type":"text","text":""}])", true},
        {R"({"output":"[relay-mux:tool-result-error]"})", R"("[relay-mux:tool-result-error]")", false},
        {R"({"output":[{"type":"text","text":"hi"}]})", R"([{"type":"text","text":"{\"text\":\"hi\",\"type\":\"text\"}"}])", false},
        {R"({"output":42})", R"("42")", false},
        {R"({"call_id":"c","type":"function_call_output"})", R"("{\"call_id\":\"c\",\"type\":\"function_call_output\"}")", false},
        {R"({"output":{"z":1,"a":2}})", R"("{\"a\":2,\"z\":1}")", false},
        {R"({"output":[{"type":"input_image","image_url":"data:image/png;base64,QUJD"},{"type":"input_image","image_url":"ftp://x"},{"type":"input_file","file_id":"f"}]})",
         R"([{"type":"image","source":{"type":"base64","media_type":"image/png","data":"QUJD"}},{"type":"text","text":"{\"image_url\":\"ftp://x\",\"type\":\"input_image\"}"},{"type":"text","text":"{\"file_id\":\"f\",\"type\":\"input_file\"}"}])",
         false},
        {R"({"output":[{"type":"image","source":{"type":"base64","media_type":"image/gif","data":"R0lG"}},7]})",
         "[" + note + R"(,{"type":"image","source":{"type":"base64","media_type":"image/gif","data":"R0lG"}},{"type":"text","text":"7"}])",
         false},
        // Media in an object output; the marker inside it still marks the result.
        {R"({"output":{"content":[{"type":"text","text":"[relay-mux:tool-result-error]"},{"type":"image","data":"QUJD","mimeType":"image/png"}]}})",
         R"([{"type":"text","text":"{\"content\":[{\"text\":\"[relay-mux:tool-result-error]\",\"type\":\"text\"},{\"text\":\"[relay-mux: tool result media attached as native media]\",\"type\":\"input_text\"}]}"},{"type":"image","source":{"type":"base64","media_type":"image/png","data":"QUJD"}}])",
         false},
        {R"({"output":[{"content":[{"type":"output_text","text":"[relay-mux:tool-result-error]"},{"type":"image","data":"QUJD","mimeType":"image/png"}]}]})",
         R"([{"type":"text","text":"{\"content\":[{\"text\":\"[relay-mux:tool-result-error]\",\"type\":\"output_text\"},{\"text\":\"[relay-mux: tool result media attached as native media]\",\"type\":\"input_text\"}]}"},{"type":"image","source":{"type":"base64","media_type":"image/png","data":"QUJD"}}])",
         false},
    };
    for (const auto& c : cases) {
        json::value item = parse_or_die(c.item);
        ToolResultContent result = tool_result_content(item.as_object());
        EXPECT_EQ(json::write_compact(result.content), c.content) << c.item;
        EXPECT_EQ(result.is_error, c.is_error) << c.item;
    }
}

// A 1 MiB payload rules out small-string storage. Buffer addresses are read before the call, and
// the image blocks must point at those same buffers, which holds only if the strings were moved,
// not copied.
TEST(ToolResultContentTest, MediaInToolOutputMovesInsteadOfBeingCopied) {
    const std::string data(1 << 20, 'A');
    json::value item = parse_or_die(R"({"output":[{"type":"image_url","image_url":{"url":"data:image/png;base64,)" + data +
                                    R"("}},{"type":"image","source":{"data":"data:image/gif;base64,)" + data + R"("}}]})");
    auto& output = item.at("output").as_array();
    const char* first = output[0].at("image_url").at("url").as_string().data();
    const char* second = output[1].at("source").at("data").as_string().data();

    ToolResultContent result = tool_result_content(item.as_object());
    const auto& blocks = result.content.as_array();
    ASSERT_EQ(blocks.size(), 4u);  // note, image, note, image
    EXPECT_EQ(blocks[1].at("source").at("data").as_string().data(), first);
    EXPECT_EQ(blocks[3].at("source").at("data").as_string().data(), second);
    // The gif type comes from the data address in source.data, since that part has no media_type
    // field.
    EXPECT_EQ(blocks[3].at("source").at("media_type").as_string(), "image/gif");
    EXPECT_EQ(blocks[1].at("source").at("data").as_string(), data);
}

// Images accept a data address in any letter case, with or without ;base64, and an http(s) url in
// any case. ftp, empty, non-string and comma-less data addresses give nothing, while data:, gives
// an empty base64 block. Files accept only a lowercase data: with a non-empty payload, otherwise
// an https file_url. file_data wins over file_url, a non-empty filename becomes the title, and
// file_id or a bare string gives nothing.
TEST(ContentParts, ImagesAndFiles) {
    struct Case {
        const char* part;
        bool file;
        const char* block;  // nullptr: none
    } cases[] = {
        {R"({"image_url":"data:image/png;base64,QUJD"})", false,
         R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"QUJD"}})"},
        {R"({"image_url":"DaTa:image/jpeg,QUJD"})", false,
         R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"QUJD"}})"},
        {R"({"image_url":"data:image/png;base64"})", false, nullptr},
        {R"({"image_url":"data:,"})", false, R"({"type":"image","source":{"type":"base64","media_type":"","data":""}})"},
        {R"({"image_url":{"url":"HTTPS://e/x.png"}})", false, R"({"type":"image","source":{"type":"url","url":"HTTPS://e/x.png"}})"},
        {R"({"image_url":"ftp://e/x.png"})", false, nullptr},
        {R"({"image_url":""})", false, nullptr},
        {R"({"image_url":5})", false, nullptr},
        {R"({"filename":"r.pdf","file_data":"data:application/pdf;base64,JVBE"})", true,
         R"({"type":"document","source":{"type":"base64","media_type":"application/pdf","data":"JVBE"},"title":"r.pdf"})"},
        {R"({"file_data":"data:application/pdf;base64,"})", true, nullptr},
        {R"({"file_data":"DATA:application/pdf;base64,JVBE"})", true, nullptr},
        {R"({"filename":"","file_url":"Https://e/x.pdf","file_data":"data:text/plain,hi"})", true,
         R"({"type":"document","source":{"type":"base64","media_type":"text/plain","data":"hi"}})"},
        {R"({"filename":"a","file_url":"https://e/x.pdf"})", true,
         R"({"type":"document","source":{"type":"url","url":"https://e/x.pdf"},"title":"a"})"},
        {R"({"file_id":"f"})", true, nullptr},
        {R"("data:image/png;base64,QUJD")", true, nullptr},
    };
    for (const auto& c : cases) {
        const json::value part = parse_or_die(c.part);
        auto block = c.file ? convert_input_file(part) : convert_image_part(part);
        EXPECT_EQ(block ? json::write_compact(*block) : "none", c.block ? c.block : "none") << c.part;
        // The moving overloads give the same blocks.
        json::value owned = part;
        // The same part goes through the rvalue overloads on a copy, and both paths must agree
        // case by case.
        auto moved = c.file ? convert_input_file(std::move(owned)) : convert_image_part(std::move(owned));
        EXPECT_EQ(moved ? json::write_compact(*moved) : "none", c.block ? c.block : "none") << c.part;
    }
}

}  // namespace
}  // namespace vorn::bridge
