/*
 * Pure request rules for the bridge: which Host values pass, which paths are Responses calls, and
 * where a forwarded target lands below "/v1" once repeated percent-decoding shows it cannot climb
 * out. It also decides which headers travel, whether the Transfer-Encoding framing can be read,
 * the order of ports to bind and the upstream base. No function keeps state, so each can be called
 * in any order.
 */
#include "bridge/mod/checks.hpp"

#include "util/address_rules.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <array>

namespace vorn::bridge {

bool is_visible_ascii(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        // Tabs are allowed; control bytes and every byte from 0x7F up, UTF-8 included, are not.
        return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
}

bool is_loopback_host(std::optional<std::string_view> host) {
    // A missing Host or one with non-visible bytes becomes empty and so fails.
    std::string_view value = host && is_visible_ascii(*host) ? *host : std::string_view{};
    if (auto colon = value.rfind(':'); colon != std::string_view::npos) {
        value = value.substr(0, colon);
    }
    return value == "127.0.0.1" || value == "localhost" || value == "[::1]";
}

std::string_view target_path(std::string_view target) {
    return target.substr(0, target.find('?'));
}

bool is_responses_path(std::string_view path) {
    return path == "/responses" || path == "/v1/responses" || path == "/responses/compact" ||
           path == "/v1/responses/compact";
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One round of percent-decoding; malformed escapes stay as they are.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after '%'; a shorter or non-hex one is copied through
        // unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Splits on both slash kinds; "/a/../b" is true and "/a..b" is false. The loop runs once more at
// the end, so a trailing empty segment is also examined.
bool has_dot_segment(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        auto segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::optional<std::string> forwarding_target(std::string_view target) {
    if (target.empty() || target.front() != '/' || target.starts_with("//")) {
        return std::nullopt;  // absolute, authority or asterisk form
    }
    std::string_view path = target_path(target);
    // Decode until nothing changes, so "%252e%252e" is seen as ".." however deep
    // the encoding goes; a peer that decodes more than once must not escape.
    std::string decoded(path);
    // For example, "/%252e%252e" decodes to "/%2e%2e" and then to "/.."; the check at the start of
    // the next round refuses it.
    for (int round = 0; round < 8; ++round) {
        if (decoded.find('\\') != std::string::npos || has_dot_segment(decoded)) {
            return std::nullopt;
        }
        std::string next = percent_decode(decoded);
        if (next == decoded) break;
        decoded = std::move(next);
        // A path still changing after the eighth decode is refused.
        if (round == 7) return std::nullopt;  // encoded deeper than any real client does
    }
    // The original target, query included, is what gets forwarded; the decoded copy only serves
    // the check. "/v1x" is not inside "/v1", so it becomes "/v1/v1x".
    if (target == "/v1" || target.starts_with("/v1/")) {
        return std::string(target);
    }
    return "/v1" + std::string(target);
}

namespace {

// Header names are compared ignoring ASCII case.
bool in_list(std::string_view name, const auto& list) {
    return std::any_of(list.begin(), list.end(), [&](std::string_view n) { return utf8::ascii_iequals(n, name); });
}

// "expect" is answered by the bridge itself; passing it on would make the
// upstream client wait for a second interim answer.
constexpr std::array<std::string_view, 12> kDroppedRequestHeaders = {
    "te",         "host",         "trailer",          "upgrade",           "connection",         "keep-alive",
    "content-length", "accept-encoding", "proxy-connection", "transfer-encoding", "proxy-authorization", "expect"};

constexpr std::array<std::string_view, 8> kDroppedReplyHeaders = {
    "te", "trailer", "upgrade", "connection", "keep-alive", "content-length", "content-encoding", "transfer-encoding"};

}  // namespace

bool forwards_request_header(std::string_view name) { return !in_list(name, kDroppedRequestHeaders); }

bool forwards_reply_header(std::string_view name) { return !in_list(name, kDroppedReplyHeaders); }

std::optional<unsigned> framing_refusal(std::size_t host_fields,
                                        const std::vector<std::string_view>& transfer_encodings, bool http10) {
    // Several Host fields are refused before Transfer-Encoding is looked at, even when there is
    // none.
    if (host_fields > 1) return 400;
    if (transfer_encodings.empty()) return std::nullopt;
    if (http10) return 400;
    std::vector<std::string_view> codings;
    for (auto value : transfer_encodings) {
        while (!value.empty()) {
            auto comma = value.find(',');
            auto element = utf8::trim(value.substr(0, comma));
            if (!element.empty()) codings.push_back(element);  // lists may hold empty elements
            value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        }
    }
    auto is_chunked = [](std::string_view coding) { return utf8::ascii_iequals(coding, "chunked"); };
    // For example, "gzip, chunked" leads to 501, while "chunked, gzip", "chunked, chunked" or a
    // list of only commas leads to 400.
    if (codings.empty() || !is_chunked(codings.back()) || std::count_if(codings.begin(), codings.end(), is_chunked) > 1) {
        return 400;
    }
    if (codings.size() > 1) return 501;
    return std::nullopt;
}

std::vector<std::uint16_t> candidate_ports(const std::vector<std::uint16_t>& configured,
                                           std::optional<std::uint16_t> preferred) {
    // Only the preferred port is removed from the configured list; for example, configured {1455,
    // 0} with preferred 8080 gives {8080, 1455, 0}.
    std::vector<std::uint16_t> ports;
    if (preferred) ports.push_back(*preferred);
    for (auto p : configured) {
        if (!preferred || p != *preferred) ports.push_back(p);
    }
    return ports;
}

Result<std::string> upstream_base(std::string_view origin) {
    std::string_view base = utf8::trim(origin);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    if (!address::https_or_http_local_prefix(base)) return fail("invalid_input", "转换服务的上游地址无效。");
    return std::string(base);
}

}  // namespace vorn::bridge
