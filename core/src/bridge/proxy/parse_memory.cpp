/*
 * Estimates the peak memory of parsing a JSON text by running Boost.JSON's basic_parser with a
 * handler that builds nothing and only adds up byte costs. Each callback adds the cost of the
 * value it reports, using the fixed sizes below. String and key text that arrives in pieces is
 * summed before it is charged.
 */
#include "bridge/proxy/parse_memory.hpp"

#include <boost/json/basic_parser_impl.hpp>

namespace vorn::bridge {
namespace {

// Sizes of the parsed form, rounded up: each element takes a value slot in
// its container and, while its container is open, one on the parser's stack
// (which grows by doubling, so twice that); an object member also holds its
// key; a string longer than the inline size is a block of its own.
constexpr std::size_t kSlot = 16;
constexpr std::size_t kStackSlot = 2 * kSlot;
constexpr std::size_t kMemberExtra = 24;
constexpr std::size_t kContainer = 48;
constexpr std::size_t kInlineString = 14;
constexpr std::size_t kBlock = 16;

struct Estimate {
    // The parser requires these limits from its handler; the largest size_t means the handler sets
    // no limit on element, key or string counts.
    constexpr static std::size_t max_object_size = std::size_t(-1);
    constexpr static std::size_t max_array_size = std::size_t(-1);
    constexpr static std::size_t max_key_size = std::size_t(-1);
    constexpr static std::size_t max_string_size = std::size_t(-1);

    std::size_t bytes = 0;
    // Length of the string or key pieces seen so far; reset when the last piece arrives.
    std::size_t string_length = 0;

    void element() { bytes += kSlot + kStackSlot; }
    void text(std::size_t length) {
        // Short strings fit in the value slot; a longer one adds its bytes, a terminator and a
        // block header, e.g. 20 characters cost 20 + 1 + 16 = 37 more.
        if (length > kInlineString) bytes += length + 1 + kBlock;
    }

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }
    bool on_array_begin(boost::system::error_code&) {
        element();
        bytes += kContainer;
        return true;
    }
    bool on_array_end(std::size_t, boost::system::error_code&) { return true; }
    bool on_object_begin(boost::system::error_code&) {
        element();
        bytes += kContainer;
        return true;
    }
    bool on_object_end(std::size_t, boost::system::error_code&) { return true; }
    bool on_string_part(std::string_view s, std::size_t, boost::system::error_code&) {
        string_length += s.size();
        return true;
    }
    bool on_string(std::string_view s, std::size_t, boost::system::error_code&) {
        element();
        text(string_length + s.size());
        string_length = 0;
        return true;
    }
    bool on_key_part(std::string_view s, std::size_t, boost::system::error_code&) {
        string_length += s.size();
        return true;
    }
    bool on_key(std::string_view s, std::size_t, boost::system::error_code&) {
        // Keys always cost their text plus one byte and the member overhead, whatever their
        // length, and take no value slot.
        bytes += kMemberExtra + string_length + s.size() + 1;
        string_length = 0;
        return true;
    }
    bool on_number_part(std::string_view, boost::system::error_code&) { return true; }
    bool on_int64(std::int64_t, std::string_view, boost::system::error_code&) { return scalar(); }
    bool on_uint64(std::uint64_t, std::string_view, boost::system::error_code&) { return scalar(); }
    bool on_double(double, std::string_view, boost::system::error_code&) { return scalar(); }
    bool on_bool(bool, boost::system::error_code&) { return scalar(); }
    bool on_null(boost::system::error_code&) { return scalar(); }
    bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
    bool on_comment(std::string_view, boost::system::error_code&) { return true; }

private:
    bool scalar() {
        element();
        return true;
    }
};

}  // namespace

std::optional<std::size_t> estimate_parse_memory(std::string_view text, std::size_t max_depth) {
    boost::json::parse_options options;
    options.max_depth = max_depth;
    boost::json::basic_parser<Estimate> parser(options);
    boost::system::error_code ec;
    // Passing false marks the text as complete, so a document cut short sets ec, and text after
    // one complete document leaves used below the size.
    auto used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec || used != text.size()) return std::nullopt;
    // Example: {"a":1} costs 96 for the object, 26 for its key and 48 for the number, 170 in all.
    return parser.handler().bytes;
}

}  // namespace vorn::bridge
