#pragma once
// The upstream transport for what the Asio client does not serve (https, and
// plain http when the options ask): libcurl on a thread per transfer on Linux
// (upstream_curl.cpp), WinHTTP on Windows. Its replies come as they were
// sent; the client decodes gzip on top of either transport.
#include "bridge/mod/upstream.hpp"

namespace vorn::bridge {

// Fails only when the system's HTTP library cannot be set up; the text is its own.
Expected<std::shared_ptr<UpstreamClient>, std::string> make_system_transport(const UpstreamOptions& options);

// Shared by the transports.
bool has_header(const HeaderList& headers, std::string_view name);
bool is_cancelled(const std::shared_ptr<UpstreamCancel>& cancel);
TransportFailure cancelled_failure();  // the request's client went away

}  // namespace vorn::bridge
