#pragma once

#include "fakes/test_sockets.hpp"

#include <cstdint>
#include <string>

namespace vorn::testing {

// A port on 127.0.0.1 that refuses connections for as long as this lives. It
// is held bound without listening: a released port could meanwhile be handed
// to another test's listener, which would then answer in its place.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::uint16_t port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    Socket fd_ = kNoSocket;
    std::uint16_t port_ = 0;
};

}  // namespace vorn::testing
