#pragma once
// The local bridge's run state inside the service: whether it runs, its port
// and the running server, behind a lock that is held while it starts.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vorn::service {

struct BridgeState {
    std::mutex start_lock;
    bool running = false;  // guarded by start_lock
    std::atomic<std::uint16_t> port{0};
    std::shared_ptr<void> server;  // guarded by start_lock; kept alive until the program ends
};

}  // namespace vorn::service
