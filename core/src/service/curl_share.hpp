#pragma once
// What every transfer of one libcurl client shares: DNS answers and TLS
// sessions, so a new connection to the same host skips the look-up and
// resumes its TLS session instead of a full handshake. Used from many threads
// at once, hence the locks. Connections themselves are not shared this way:
// libcurl does not support one connection cache for threads that run at once,
// so each client keeps its handles (and their connections) for reuse instead.
#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace vorn::service {

class CurlShare {
public:
    CurlShare() : share_(curl_share_init()) {
        if (!share_) return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~CurlShare() {
        if (share_) curl_share_cleanup(share_);
    }
    CurlShare(const CurlShare&) = delete;
    CurlShare& operator=(const CurlShare&) = delete;
    // Null when libcurl could not make one: each handle then keeps its own.
    CURLSH* get() const { return share_; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<CurlShare*>(user)->mutexes_[index(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<CurlShare*>(user)->mutexes_[index(data)].unlock();
    }
    static std::size_t index(curl_lock_data data) {
        const auto i = static_cast<std::size_t>(data);
        return i < kLocks ? i : 0;
    }
    static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
    CURLSH* share_;
    std::array<std::mutex, kLocks> mutexes_;
};

// The idle handles of one client, the last one put back taken first: its
// connection is the one most likely still open. `Handles` is made from the
// client's share, says whether libcurl gave it everything (`usable`), and has
// the `easy` handle that is reset, keeping its connections, when put back.
template <class Handles, std::size_t kMaxIdle>
class CurlHandlePool {
public:
    std::unique_ptr<Handles> take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                auto handles = std::move(idle_.back());
                idle_.pop_back();
                return handles;
            }
        }
        auto handles = std::make_unique<Handles>(share_);
        if (!handles->usable()) return nullptr;
        return handles;
    }
    void put(std::unique_ptr<Handles> handles) {
        curl_easy_reset(handles->easy);  // keeps its connections
        std::lock_guard lock(mutex_);
        if (idle_.size() < kMaxIdle) idle_.push_back(std::move(handles));
    }

private:
    std::shared_ptr<CurlShare> share_ = std::make_shared<CurlShare>();
    std::mutex mutex_;
    std::vector<std::unique_ptr<Handles>> idle_;
};

}  // namespace vorn::service
