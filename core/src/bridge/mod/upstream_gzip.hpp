#pragma once
// gzip decoding on top of whichever transport brought a reply.
#include "bridge/mod/upstream.hpp"

#include <memory>

namespace vorn::bridge {

// A reply whose content-encoding is gzip (or x-gzip) comes back wrapped in one
// that decodes it as it is read, without its content-encoding and
// content-length headers; any other reply comes back as it was.
std::unique_ptr<UpstreamReply> decode_if_gzip(std::unique_ptr<UpstreamReply> reply);

}  // namespace vorn::bridge
