#pragma once
// Pure rules the bridge applies to every request before anything else happens:
// who may call it, which requests get converted, where a forwarded request goes
// and which headers travel. Kept free of I/O so they are tested with tables.
#include "service/app_error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::bridge {

inline constexpr std::size_t kMaxRequestBody = 100'663'296;  // 96 MiB
inline constexpr std::size_t kMaxRequestHeader = 64 * 1024;

// Bytes 0x20..0x7E and tabs only.
bool is_visible_ascii(std::string_view value);

// The Host rule: only this computer's loopback names, with or without a port.
// `host` is the header's value, or nothing when the request carries none.
bool is_loopback_host(std::optional<std::string_view> host);

// The target's path without its query.
std::string_view target_path(std::string_view target);

// One of the four Responses paths that the conversion road takes.
bool is_responses_path(std::string_view path);

// Where a forwarded request goes below the upstream: the target unchanged when
// it already lies in "/v1", else "/v1" put in front. Nothing when the target
// could leave that space (dot segments, also percent-encoded at any depth,
// backslashes, absolute or authority form).
std::optional<std::string> forwarding_target(std::string_view target);

// Hop-by-hop and framing headers are rebuilt per connection, never copied.
bool forwards_request_header(std::string_view name);
bool forwards_reply_header(std::string_view name);

// The framing rules of HTTP/1.1 that the parser lets pass: a single Host
// field, and a Transfer-Encoding (all its fields taken as one list) that is
// plain "chunked", the only coding the bridge reads. Gives the status to
// refuse with: 400 when the body's length is in doubt (chunked missing, not
// last or repeated, or any transfer coding in HTTP/1.0), 501 when chunked
// framing carries a coding the bridge does not decode; nothing when sound.
std::optional<unsigned> framing_refusal(std::size_t host_fields,
                                        const std::vector<std::string_view>& transfer_encodings, bool http10);

// Ports to try in order: the configured list with the preferred port moved to
// the front (0 means any free port).
std::vector<std::uint16_t> candidate_ports(const std::vector<std::uint16_t>& configured,
                                           std::optional<std::uint16_t> preferred);

// The upstream base address: the origin trimmed of white space and trailing
// slashes; only https, or plain http on this computer.
Result<std::string> upstream_base(std::string_view origin);

}  // namespace vorn::bridge
