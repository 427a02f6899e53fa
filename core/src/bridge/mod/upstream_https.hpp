#pragma once
// The upstream client's https road (and its plain-HTTP road when
// `curl_for_plain_http` asks for it); make_upstream_client puts the Asio
// keep-alive transport for plain HTTP in front of it.
//
// Platform seam: libcurl on Linux (defined in bridge/mod/upstream.cpp), WinHTTP
// on Windows (platform/windows). Requests arrive with their accept-encoding
// already chosen; replies go back as they came (the caller decodes gzip), and
// redirects are not followed.
#include "bridge/mod/upstream.hpp"

namespace vorn::bridge {

// Fails only when the library behind it cannot be set up; the text is its own.
Expected<std::shared_ptr<UpstreamClient>, std::string> make_https_upstream(UpstreamOptions options);

}  // namespace vorn::bridge
