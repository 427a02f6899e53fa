#pragma once
// The error of the bridge's request and reply conversions, the OpenAI-shaped
// error body every bridge failure is answered with, the mapping of a failed
// upstream reply, and the reading of the caller's key.
#include "util/expected.hpp"
#include "util/json.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace vorn::bridge {

enum class ProxyErrorKind {
    InvalidRequest,  // a Responses request that cannot be converted
    Transform,       // an upstream answer that cannot be read or converted back
};

struct ProxyError {
    ProxyErrorKind kind = ProxyErrorKind::InvalidRequest;
    std::string text;

    static ProxyError invalid_request(std::string text) {
        return ProxyError{ProxyErrorKind::InvalidRequest, std::move(text)};
    }
    static ProxyError transform(std::string text) { return ProxyError{ProxyErrorKind::Transform, std::move(text)}; }

    // "Invalid request: {text}" or "Transform error: {text}": the form that goes
    // into the handler's replies and log lines.
    std::string display() const;
    bool operator==(const ProxyError&) const = default;
};

std::string display_proxy_error(const ProxyError& error);
std::ostream& operator<<(std::ostream& os, const ProxyError& error);

template <class T>
using ProxyResult = Expected<T, ProxyError>;

inline Unexpected<ProxyError> invalid_request(std::string text) {
    return {ProxyError::invalid_request(std::move(text))};
}
inline Unexpected<ProxyError> transform_error(std::string text) { return {ProxyError::transform(std::move(text))}; }

// {"error": {"message", "type", "code", "param"}} in that order; "code" is null
// when absent and "param" is always null.
json::value openai_error_json(std::string_view message, std::string_view type,
                              std::optional<std::string_view> code = std::nullopt);
// The same as compact JSON text, ready to be a reply body.
std::string openai_error_text(std::string_view message, std::string_view type,
                              std::optional<std::string_view> code = std::nullopt);

// What a failed upstream reply says, in the bridge's error terms.
struct UpstreamError {
    std::string message;              // never empty
    std::string type;                 // may be empty when the web service sent an empty "type"
    std::optional<std::string> code;  // absent when the web service gave none
    bool operator==(const UpstreamError&) const = default;
};

// Reads the upstream status and (the first bytes of) the upstream body.
UpstreamError map_upstream_error(int status, std::string_view body);

// The key from the request's "authorization" header value (pass nothing when
// the request has none) ("Bearer KEY", "bearer KEY" or
// a bare key), or nothing. Values with bytes outside visible ASCII and tab give
// nothing, so no control or non-ASCII byte can reach the upstream header.
std::optional<std::string> bearer_token(std::optional<std::string_view> authorization);

}  // namespace vorn::bridge
