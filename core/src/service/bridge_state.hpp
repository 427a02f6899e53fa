#pragma once
// Whether the local bridge runs and on which port. Starts are serialised by
// start_lock; the port is also readable without any lock (0: no bridge).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vorn::service {

struct BridgeState {
    std::mutex start_lock;
    bool running = false;
    std::atomic<std::uint16_t> port{0};
    // Owns the running server; dropping it stops accepting new connections.
    std::shared_ptr<void> server;
};

}  // namespace vorn::service
