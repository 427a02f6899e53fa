#pragma once
// A transfer on a thread of its own (libcurl's, WinHTTP's), handing its reply
// to a reader on the bridge's runtime. The body crosses over through a
// bounded channel, so a slow reader pauses the transfer. The channel belongs
// to the reading side and lives on its worker: the transfer thread reaches it
// only under the lock and only while the reader is there, so neither a reader
// that leaves nor a runtime torn down under it leaves the thread holding on to
// it. A reader that leaves wakes the thread (the transport says how), which
// ends the transfer at once.
#include "bridge/mod/upstream.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace vorn::bridge {

struct TransferEvent {
    enum class Kind { head, data, end, fail } kind = Kind::data;
    unsigned status = 0;
    HeaderList headers;
    std::string data;
    TransportFailure failure;
};

using TransferChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, TransferEvent)>;

// The state the thread and the reader share.
class ThreadTransfer {
public:
    virtual ~ThreadTransfer() = default;

    // Set before the thread starts.
    UpstreamRequest request;
    UpstreamOptions options;

    bool reader_gone();
    // Waits while the channel is full; false once the reader has gone.
    bool deliver(TransferEvent event);
    void deliver_failure(TransportFailure failure);

    std::mutex mutex;
    std::condition_variable room;
    TransferChannel* channel = nullptr;  // null once the reader has gone

protected:
    friend class TransferReceiver;
    // Under the lock, when the reader leaves: ends whatever the thread waits in.
    virtual void wake_locked() {}
};

// Starts `run` on a thread of its own for `transfer` and completes with the
// reply once the thread has delivered its head (or its failure).
boost::asio::awaitable<Expected<std::unique_ptr<UpstreamReply>, TransportFailure>> start_thread_transfer(
    std::shared_ptr<ThreadTransfer> transfer, std::shared_ptr<UpstreamCancel> cancel, std::function<void()> run);

}  // namespace vorn::bridge
