/*
 * Parses JSON into boost::json values and writes values back as text. parse tries a simdjson-based
 * fast path first and falls back to the Boost parser only when that path declines. The fallback
 * first runs a SAX pass that stops at the first duplicate key, then builds the tree and refuses
 * numbers that overflowed. Writers share write_value, which recurses through write_object and
 * write_array in compact, pretty or key-sorted canonical style, using a word-at-a-time escape scan
 * and shortest round-trip digits for doubles. Lookup helpers give null or nullopt for a missing
 * key or a wrong type.
 */
#include "util/json.hpp"
#include "util/json_simd.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace vorn::json {
namespace {

// Finds duplicate keys in one pass, without building a value.
class DuplicateKeyHandler {
public:
    // boost::json::basic_parser requires these limits; the largest size_t means sizes are not
    // capped by the handler.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    // Set once a key repeats. The handler has then stopped the parse, so later content is not
    // checked.
    bool duplicate = false;

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }
    // Each object opens a fresh key set, so the same key in sibling or nested objects is not a
    // duplicate. Arrays need no scope because their elements have no keys.
    bool on_object_begin(boost::system::error_code&) {
        scopes_.emplace_back();
        return true;
    }
    bool on_object_end(std::size_t, boost::system::error_code&) {
        scopes_.pop_back();
        return true;
    }
    bool on_array_begin(boost::system::error_code&) { return true; }
    bool on_array_end(std::size_t, boost::system::error_code&) { return true; }
    // A long key may arrive in several parts; they accumulate here until on_key brings the last
    // one.
    bool on_key_part(std::string_view s, std::size_t, boost::system::error_code&) {
        key_.append(s);
        return true;
    }
    // Returning false with an error set stops the parser at the first duplicate; callers read
    // duplicate rather than the error code.
    bool on_key(std::string_view s, std::size_t, boost::system::error_code& ec) {
        key_.append(s);
        if (!scopes_.back().insert(key_).second) {
            duplicate = true;
            ec = boost::json::error::syntax;  // stop early
            key_.clear();
            return false;
        }
        key_.clear();
        return true;
    }
    bool on_string_part(std::string_view, std::size_t, boost::system::error_code&) { return true; }
    bool on_string(std::string_view, std::size_t, boost::system::error_code&) { return true; }
    bool on_number_part(std::string_view, boost::system::error_code&) { return true; }
    bool on_int64(std::int64_t, std::string_view, boost::system::error_code&) { return true; }
    bool on_uint64(std::uint64_t, std::string_view, boost::system::error_code&) { return true; }
    bool on_double(double, std::string_view, boost::system::error_code&) { return true; }
    bool on_bool(bool, boost::system::error_code&) { return true; }
    bool on_null(boost::system::error_code&) { return true; }
    bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
    bool on_comment(std::string_view, boost::system::error_code&) { return true; }

private:
    std::vector<std::unordered_set<std::string>> scopes_;
    std::string key_;
};

// Lists every member whose key came earlier in its object, by its JSON Pointer.
class RepeatedMemberHandler {
public:
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    // JSON Pointers of repeated members in document order. For example, {"a":[1,{"b":1,"b":2}]}
    // yields /a/1/b.
    std::vector<std::string> repeated;

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }
    // Objects and arrays both push a scope so pointer() can name every level.
    bool on_object_begin(boost::system::error_code&) {
        scopes_.push_back({true, {}, {}, 0});
        return true;
    }
    bool on_object_end(std::size_t, boost::system::error_code&) { return end_scope(); }
    bool on_array_begin(boost::system::error_code&) {
        scopes_.push_back({false, {}, {}, 0});
        return true;
    }
    bool on_array_end(std::size_t, boost::system::error_code&) { return end_scope(); }
    bool on_key_part(std::string_view s, std::size_t, boost::system::error_code&) {
        key_.append(s);
        return true;
    }
    // The pointer is built while the new key is current, so it names the repeated member itself.
    // Parsing continues, so every repeat is listed.
    bool on_key(std::string_view s, std::size_t, boost::system::error_code&) {
        key_.append(s);
        Scope& scope = scopes_.back();
        scope.key = std::move(key_);
        key_.clear();
        if (!scope.keys.insert(scope.key).second) repeated.push_back(pointer());
        return true;
    }
    bool on_string_part(std::string_view, std::size_t, boost::system::error_code&) { return true; }
    // Each finished scalar advances the index of an enclosing array, so the next element gets the
    // next number.
    bool on_string(std::string_view, std::size_t, boost::system::error_code&) { return value_done(); }
    bool on_number_part(std::string_view, boost::system::error_code&) { return true; }
    bool on_int64(std::int64_t, std::string_view, boost::system::error_code&) { return value_done(); }
    bool on_uint64(std::uint64_t, std::string_view, boost::system::error_code&) { return value_done(); }
    bool on_double(double, std::string_view, boost::system::error_code&) { return value_done(); }
    bool on_bool(bool, boost::system::error_code&) { return value_done(); }
    bool on_null(boost::system::error_code&) { return value_done(); }
    bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
    bool on_comment(std::string_view, boost::system::error_code&) { return true; }

private:
    // keys holds every key already seen in this object. key is used only by object scopes and
    // index only by array scopes.
    struct Scope {
        bool object;
        std::unordered_set<std::string> keys;
        std::string key;        // an object's current member
        std::size_t index = 0;  // an array's current element
    };

    // A closed container counts as one finished element of its parent, so the parent array's index
    // moves on too.
    bool end_scope() {
        scopes_.pop_back();
        return value_done();
    }
    bool value_done() {
        if (!scopes_.empty() && !scopes_.back().object) ++scopes_.back().index;
        return true;
    }
    // "~" and "/" in a key are written "~0" and "~1" (RFC 6901).
    std::string pointer() const {
        // Writes one segment per open scope, outermost first. For example, key a/b inside an
        // object under array index 2 gives /2/a~1b.
        std::string out;
        for (const Scope& scope : scopes_) {
            out += '/';
            if (!scope.object) {
                out += std::to_string(scope.index);
                continue;
            }
            for (char c : scope.key) {
                if (c == '~') out += "~0";
                else if (c == '/') out += "~1";
                else out += c;
            }
        }
        return out;
    }

    std::vector<Scope> scopes_;
    std::string key_;
};

// Looks for a double that is infinite or NaN. Past depth 100000 it stops descending and reports
// nothing found.
bool has_non_finite(const value& v, std::size_t depth = 0) {
    if (depth > 100000) return false;
    switch (v.kind()) {
    case kind::double_: return !std::isfinite(v.get_double());
    case kind::array:
        for (const auto& e : v.get_array())
            if (has_non_finite(e, depth + 1)) return true;
        return false;
    case kind::object:
        for (const auto& m : v.get_object())
            if (has_non_finite(m.value(), depth + 1)) return true;
        return false;
    default: return false;
    }
}

bool mentions_huge_number(std::string_view text) {
    // Cheap pre-check: only texts with an exponent or a long digit run can
    // overflow a double, so the tree walk is skipped for ordinary input.
    return text.find_first_of("eE") != std::string_view::npos || text.size() > 300;
}

constexpr char hex_digits[] = "0123456789abcdef";

// Index of the first byte in the 8 loaded at p that needs an escape (a control
// byte, '"' or '\\'), or 8. Word-at-a-time byte tests; bytes >= 0x80 never match.
// Long texts (whole replies, base64 media) are mostly plain bytes, so skipping
// eight at a time is what keeps the writer fast.
[[gnu::always_inline]] inline std::size_t first_escape_in_word(const char* p) {
    std::uint64_t w;
    // memcpy loads the 8 bytes whatever their alignment.
    std::memcpy(&w, p, 8);
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    // zero_byte flags a zero byte. XOR with a repeated '"' or '\\' turns each matching byte into
    // zero.
    auto zero_byte = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
    // A byte below 0x20 wraps when 0x20 is subtracted, which sets its high bit. Masking with ~w
    // drops bytes that already had the high bit set, so bytes >= 0x80 are never flagged.
    std::uint64_t control = (w - ones * 0x20) & ~w & highs;
    std::uint64_t hits = control | zero_byte(w ^ (ones * '"')) | zero_byte(w ^ (ones * '\\'));
    if (hits == 0) return 8;
    // The lowest flagged byte is exact; flags above it may be false positives,
    // which only costs a byte-wise look.
    return static_cast<std::size_t>(__builtin_ctzll(hits)) / 8;
}

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Position of the next byte that needs an escape at or after i, or n.
std::size_t next_escape(const char* p, std::size_t i, std::size_t n) {
    while (i < n) {
        // Whole words are tested only while 8 bytes remain. On a hit, i jumps to the flagged byte,
        // which the byte-wise test below confirms. The last 1 to 7 bytes are checked one at a
        // time.
        if (i + 8 <= n) {
            std::size_t k = first_escape_in_word(p + i);
            if (k == 8) {
                i += 8;
                continue;
            }
            i += k;
        }
        if (needs_escape(static_cast<unsigned char>(p[i]))) return i;
        ++i;
    }
    return n;
}

void append_escaped_body(std::string& out, std::string_view text) {
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t start = 0;
    // Each run of plain bytes is copied in one append before the escaped byte is replaced. start
    // marks where the next plain run begins. For example, the bytes a, quote, b, newline come out
    // as a\"b\n.
    for (std::size_t i = next_escape(p, 0, n); i < n; i = next_escape(p, i, n)) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        out.append(p + start, i - start);
        start = ++i;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            out += "\\u00";
            out += hex_digits[c >> 4];
            out += hex_digits[c & 0xF];
        }
    }
    out.append(p + start, n - start);
}

std::size_t escaped_size(std::string_view text) {
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t size = n + 2;
    for (std::size_t i = next_escape(p, 0, n); i < n; i = next_escape(p, i + 1, n)) {
        switch (static_cast<unsigned char>(p[i])) {
        case '"': case '\\': case '\n': case '\r': case '\t': case '\b': case '\f': size += 1; break;
        default: size += 5;
        }
    }
    return size;
}

void append_int(std::string& out, std::int64_t i) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, r.ptr);
}

void append_uint(std::string& out, std::uint64_t i) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, r.ptr);
}

// Compact writes no spaces. Pretty breaks lines and indents two spaces per level. Canonical is
// compact with object keys sorted.
enum class Style { compact, pretty, canonical };

void write_value(std::string& out, const value& v, Style style, int indent);

void newline_indent(std::string& out, int indent) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent) * 2, ' ');
}

// Empty containers are written as {} in every style, so pretty output puts no line break inside
// them. In pretty style, {"a":1} becomes {, a newline, two spaces, "a": 1, a newline and }.
void write_object(std::string& out, const object& o, Style style, int indent) {
    if (o.empty()) {
        out += "{}";
        return;
    }
    out += '{';
    auto write_member = [&](bool first, std::string_view key, const value& member) {
        if (!first) out += ',';
        if (style == Style::pretty) newline_indent(out, indent + 1);
        append_quoted(out, key);
        out += style == Style::pretty ? ": " : ":";
        write_value(out, member, style, indent + 1);
    };
    // Sorts pointers to the members by key, leaving the object untouched. Equal objects built in
    // different member orders therefore give the same text.
    if (style == Style::canonical) {
        std::vector<const object::value_type*> members;
        members.reserve(o.size());
        for (const auto& m : o) members.push_back(&m);
        std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
        bool first = true;
        for (auto* m : members) {
            write_member(first, m->key(), m->value());
            first = false;
        }
    } else {
        bool first = true;
        for (const auto& m : o) {
            write_member(first, m.key(), m.value());
            first = false;
        }
    }
    if (style == Style::pretty) newline_indent(out, indent);
    out += '}';
}

void write_array(std::string& out, const array& a, Style style, int indent) {
    if (a.empty()) {
        out += "[]";
        return;
    }
    out += '[';
    bool first = true;
    for (const auto& e : a) {
        if (!first) out += ',';
        first = false;
        if (style == Style::pretty) newline_indent(out, indent + 1);
        write_value(out, e, style, indent + 1);
    }
    if (style == Style::pretty) newline_indent(out, indent);
    out += ']';
}

void write_value(std::string& out, const value& v, Style style, int indent) {
    switch (v.kind()) {
    case kind::null: out += "null"; break;
    case kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case kind::int64: append_int(out, v.get_int64()); break;
    case kind::uint64: append_uint(out, v.get_uint64()); break;
    case kind::double_: append_double(out, v.get_double()); break;
    case kind::string: append_quoted(out, v.get_string()); break;
    case kind::array: write_array(out, v.get_array(), style, indent); break;
    case kind::object: write_object(out, v.get_object(), style, indent); break;
    }
}

// Numbers are measured by writing them to a scratch string, so the size always agrees with what
// write_value produces.
std::size_t number_size(const value& v) {
    std::string tmp;
    write_value(tmp, v, Style::compact, 0);
    return tmp.size();
}

// Mirrors the compact writer: two brackets, one comma between each pair of elements, and for each
// member its quoted key and a colon. For example, {"a":[1,2]} counts 2 + 3 + 1 + (2 + 1 + 1 + 1) =
// 11.
std::size_t compact_size_at(const value& v) {
    switch (v.kind()) {
    case kind::null: return 4;
    case kind::bool_: return v.get_bool() ? 4 : 5;
    case kind::string: return escaped_size(v.get_string());
    case kind::array: {
        const auto& a = v.get_array();
        std::size_t n = 2 + (a.empty() ? 0 : a.size() - 1);
        for (const auto& e : a) n += compact_size_at(e);
        return n;
    }
    case kind::object: {
        const auto& o = v.get_object();
        std::size_t n = 2 + (o.empty() ? 0 : o.size() - 1);
        for (const auto& m : o) n += escaped_size(m.key()) + 1 + compact_size_at(m.value());
        return n;
    }
    default: return number_size(v);
    }
}

}  // namespace

ParseResult parse(std::string_view text, const ParseOptions& options) { return parse(text, options, {}); }

// A parsed or duplicate-key outcome from the fast path is final. Only a declined one reaches the
// Boost parser, with the same options and storage.
ParseResult parse(std::string_view text, const ParseOptions& options, boost::json::storage_ptr storage) {
    auto fast = detail::parse_with_simdjson(text, options, storage);
    ParseResult result;
    switch (fast.outcome) {
    case detail::SimdParse::Outcome::parsed: result.parsed = std::move(fast.parsed); return result;
    case detail::SimdParse::Outcome::duplicate_key: result.error = "duplicate key"; return result;
    case detail::SimdParse::Outcome::declined: break;
    }
    return detail::parse_without_simdjson(text, options, std::move(storage));
}

// Parse errors are ignored. On invalid text, the list holds the repeats met before the parser
// stopped.
std::vector<std::string> repeated_member_paths(std::string_view text, std::size_t max_depth) {
    boost::json::parse_options po;
    po.max_depth = max_depth;
    po.allow_invalid_utf8 = false;
    boost::json::basic_parser<RepeatedMemberHandler> p(po);
    boost::system::error_code ec;
    p.write_some(false, text.data(), text.size(), ec);
    return std::move(p.handler().repeated);
}

ParseResult detail::parse_without_simdjson(std::string_view text, const ParseOptions& options,
                                           boost::json::storage_ptr storage) {
    ParseResult result;
    boost::json::parse_options po;
    po.max_depth = options.max_depth;
    po.allow_comments = options.allow_comments;
    po.allow_trailing_commas = options.allow_trailing_commas;
    po.allow_invalid_utf8 = false;

    // This pass builds nothing, and its syntax errors are ignored because the full parse below
    // reports them.
    if (options.reject_duplicate_keys) {
        boost::json::basic_parser<DuplicateKeyHandler> p(po);
        boost::system::error_code ec;
        p.write_some(false, text.data(), text.size(), ec);
        if (p.handler().duplicate) {
            result.error = "duplicate key";
            return result;
        }
    }

    boost::system::error_code ec;
    boost::json::parser parser({}, po);
    // The tree is allocated from the caller's storage; an empty storage_ptr selects Boost's
    // default resource.
    parser.reset(std::move(storage));
    parser.write(text.data(), text.size(), ec);
    if (ec) {
        result.error = ec.message();
        return result;
    }
    value v = parser.release();
    // A non-finite double in the tree can only come from a literal too large for a double, such as
    // 1e999. Such text is refused rather than returned holding an infinity.
    if (mentions_huge_number(text) && has_non_finite(v)) {
        result.error = "number out of range";
        return result;
    }
    result.parsed = std::move(v);
    return result;
}

// Non-finite values are written as null, and zero keeps its sign as -0.0 or 0.0. Otherwise the
// shortest round-trip digits from scientific to_chars are laid out by the decimal exponent.
// 1.2345e+03 has point 4 and gives 1234.5. 1e+20 has point 21, above 16, and gives 1e20. 1e-03 has
// point -2 and gives 0.001. 1e-06 has point -5 and stays 1e-6.
void append_double(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    if (v == 0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    auto e_pos = sci.find('e');
    std::string_view mantissa = sci.substr(0, e_pos);
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    // to_chars writes the exponent with a sign, as in e+03. The plus is dropped first because
    // from_chars does not accept it.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    // Shortest significant digits without the point.
    char digits[32];
    std::size_t nd = 0;
    for (char c : mantissa)
        if (c != '.') digits[nd++] = c;
    int point = exponent + 1;  // digits before the decimal point

    if (negative) out += '-';
    if (point > 0 && point <= 16) {
        // Integral values keep a decimal point and a trailing zero, so they stay distinct from
        // integers. For example, 1.5e+02 becomes 150.0.
        if (static_cast<std::size_t>(point) >= nd) {
            out.append(digits, nd);
            out.append(static_cast<std::size_t>(point) - nd, '0');
            out += ".0";
        } else {
            out.append(digits, static_cast<std::size_t>(point));
            out += '.';
            out.append(digits + point, nd - static_cast<std::size_t>(point));
        }
        return;
    }
    if (point <= 0 && point > -5) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits, nd);
        return;
    }
    out += digits[0];
    if (nd > 1) {
        out += '.';
        out.append(digits + 1, nd - 1);
    }
    out += 'e';
    append_int(out, exponent);
}

std::string format_double(double v) {
    std::string out;
    append_double(out, v);
    return out;
}

void append_quoted(std::string& out, std::string_view text) {
    // Sized exactly: a long text must not make the output regrow halfway. A
    // caller that reserved room already is spared the extra pass over the text.
    if (text.size() > 256 && out.capacity() - out.size() < text.size() + text.size() / 8 + 2) {
        out.reserve(out.size() + escaped_size(text));
    }
    out += '"';
    append_escaped_body(out, text);
    out += '"';
}

// Reserves only the unescaped size plus quotes. For texts over 256 bytes, append_quoted still
// grows this to the exact escaped size.
std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_quoted(out, text);
    return out;
}

void append_compact(std::string& out, const value& v) { write_value(out, v, Style::compact, 0); }

// Reserves the exact compact length first, so the output is allocated once.
std::string write_compact(const value& v) {
    std::string out;
    out.reserve(compact_size(v));
    write_value(out, v, Style::compact, 0);
    return out;
}

std::string write_pretty(const value& v) {
    std::string out;
    write_value(out, v, Style::pretty, 0);
    return out;
}

std::string write_canonical(const value& v) {
    std::string out;
    write_value(out, v, Style::canonical, 0);
    return out;
}

std::size_t compact_size(const value& v) { return compact_size_at(v); }

// Returns a pointer into o, or null when the key is absent.
const value* find(const object& o, std::string_view key) {
    auto it = o.find(key);
    return it == o.end() ? nullptr : &it->value();
}

const value* find(const value& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    return find(v.get_object(), key);
}

namespace {

std::optional<std::string_view> string_of(const value* m) {
    if (!m || !m->is_string()) return std::nullopt;
    return std::string_view(m->get_string());
}

// Unsigned values up to INT64_MAX convert. Larger ones and doubles, even integral ones like 3.0,
// give nothing.
std::optional<std::int64_t> int_of(const value* m) {
    if (!m) return std::nullopt;
    if (m->is_int64()) return m->get_int64();
    if (m->is_uint64() && m->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(m->get_uint64());
    return std::nullopt;
}

std::optional<bool> bool_of(const value* m) {
    if (!m || !m->is_bool()) return std::nullopt;
    return m->get_bool();
}

}  // namespace

// Each accessor returns nullopt both when the key is missing and when its value has another type.
// The string views point into the JSON value and last only as long as it does.
std::optional<std::string_view> string_at(const value& v, std::string_view key) { return string_of(find(v, key)); }
std::optional<std::string_view> string_at(const object& o, std::string_view key) { return string_of(find(o, key)); }
std::optional<std::int64_t> int_at(const value& v, std::string_view key) { return int_of(find(v, key)); }
std::optional<std::int64_t> int_at(const object& o, std::string_view key) { return int_of(find(o, key)); }
std::optional<bool> bool_at(const value& v, std::string_view key) { return bool_of(find(v, key)); }
std::optional<bool> bool_at(const object& o, std::string_view key) { return bool_of(find(o, key)); }

// Integers beyond 2^53 in magnitude may round when converted. Any kind other than a number gives
// nothing.
std::optional<double> number_as_double(const value& v) {
    switch (v.kind()) {
    case kind::int64: return static_cast<double>(v.get_int64());
    case kind::uint64: return static_cast<double>(v.get_uint64());
    case kind::double_: return v.get_double();
    default: return std::nullopt;
    }
}

}  // namespace vorn::json
