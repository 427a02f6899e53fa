/*
 * Runs a transfer's `run` on a detached thread and turns what that thread delivers into an
 * UpstreamReply read on the caller's executor. The thread pushes events through deliver, which
 * blocks on `room` while the 16-slot channel is full. Each receive or try_receive notifies `room`.
 * A head event must come first, then data, then end or fail. TransferReceiver owns the channel and
 * publishes it through ThreadTransfer::channel under the mutex. Its leave, run on cancel or
 * destruction, nulls that pointer, wakes the thread and closes the channel.
 */
#include "bridge/mod/upstream_thread.hpp"

#include "bridge/mod/upstream_transport.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <thread>
#include <tuple>

namespace vorn::bridge {

namespace net = boost::asio;
using net::awaitable;

bool ThreadTransfer::reader_gone() {
    std::lock_guard lock(mutex);
    return channel == nullptr;
}

bool ThreadTransfer::deliver(TransferEvent event) {
    std::unique_lock lock(mutex);
    for (;;) {
        // Checked again after every wake-up: leave nulls the pointer under this mutex, so a woken
        // sender returns false and drops the event rather than touching a closed channel.
        if (!channel) return false;
        if (channel->try_send(boost::system::error_code{}, std::move(event))) return true;
        // Full: waiting here is the backpressure, until the reader takes an
        // event or leaves.
        room.wait(lock);
    }
}

void ThreadTransfer::deliver_failure(TransportFailure failure) {
    TransferEvent e;
    e.kind = TransferEvent::Kind::fail;
    e.failure = std::move(failure);
    deliver(std::move(e));
}

// The reading side of a transfer: owns the channel.
class TransferReceiver {
public:
    TransferReceiver(const net::any_io_executor& exec, std::shared_ptr<ThreadTransfer> t,
                     std::shared_ptr<UpstreamCancel> cancel)
        : channel_(exec, 16), t_(std::move(t)), cancel_(std::move(cancel)) {
        {
            std::lock_guard lock(t_->mutex);
            // Published before start_thread_transfer starts the thread, so the thread's first
            // deliver already finds the channel.
            t_->channel = &channel_;
        }
        // A cancel runs leave, which closes the channel, so a receive pending in
        // start_thread_transfer or read_some ends with an error.
        if (cancel_) serial_ = cancel_->on_cancel([this] { leave(); });
    }
    ~TransferReceiver() {
        if (cancel_) cancel_->clear(serial_);
        // Leaving on destruction detaches the thread even when no cancel came.
        leave();
    }
    TransferReceiver(const TransferReceiver&) = delete;
    TransferReceiver& operator=(const TransferReceiver&) = delete;

    awaitable<std::tuple<boost::system::error_code, TransferEvent>> receive() {
        auto result = co_await channel_.async_receive(net::as_tuple(net::use_awaitable));
        {
            std::lock_guard lock(t_->mutex);
            // The notify is under the mutex, so it cannot fall between a sender's failed try_send
            // and its wait, which deliver does under the same lock.
            t_->room.notify_one();
        }
        co_return result;
    }
    bool ready() const { return channel_.ready(); }

    // An event that has arrived already, without waiting.
    bool try_receive(TransferEvent& event) {
        bool failed = false;
        bool got = channel_.try_receive([&](boost::system::error_code ec, TransferEvent e) {
            if (ec) failed = true;
            else event = std::move(e);
        });
        // An error from the channel counts as nothing received.
        if (!got || failed) return false;
        std::lock_guard lock(t_->mutex);
        t_->room.notify_one();
        return true;
    }

    // Detaches the thread from the channel and wakes it; a wait on the
    // channel ends with an error.
    void leave() {
        {
            std::lock_guard lock(t_->mutex);
            // Returns on a second call, so cancel and the destructor may both run it.
            if (!t_->channel) return;
            t_->channel = nullptr;
            t_->wake_locked();
            t_->room.notify_all();
        }
        // Closing after unlocking makes any pending async_receive complete with an error.
        channel_.close();
    }

private:
    TransferChannel channel_;
    std::shared_ptr<ThreadTransfer> t_;
    std::shared_ptr<UpstreamCancel> cancel_;
    std::uint64_t serial_ = 0;
};

namespace {

class ThreadReply final : public UpstreamReply {
public:
    ThreadReply(std::unique_ptr<TransferReceiver> receiver, unsigned s, HeaderList h) : receiver_(std::move(receiver)) {
        status = s;
        headers = std::move(h);
    }
    awaitable<Expected<Read, TransportFailure>> read_some(std::string& out) override {
        // An end or failure found by take_arrived on the previous call is reported here, without
        // waiting.
        if (ended_) co_return Read::end;
        if (failure_) co_return Unexpected<TransportFailure>(*failure_);
        auto [ec, e] = co_await receiver_->receive();
        if (ec) co_return Unexpected<TransportFailure>({TransportFailure::Kind::other, ec.message()});
        switch (e.kind) {
            case TransferEvent::Kind::data:
                out += e.data;
                take_arrived(out);
                co_return Read::data;
            case TransferEvent::Kind::end:
                ended_ = true;
                co_return Read::end;
            case TransferEvent::Kind::fail:
                co_return Unexpected<TransportFailure>(e.failure);
            case TransferEvent::Kind::head:
                break;
        }
        co_return Unexpected<TransportFailure>({TransportFailure::Kind::other, "unexpected reply head"});
    }

    bool buffered() const override { return ended_ || failure_ || receiver_->ready(); }

private:
    // Takes the data that arrived together with the first piece; an end or a
    // failure among it is kept for the next read.
    void take_arrived(std::string& out) {
        TransferEvent next;
        // Stops at the first end or failure. With data, data, end queued, one read appends both
        // pieces and the next returns end at once.
        while (!ended_ && !failure_ && receiver_->try_receive(next)) {
            if (next.kind == TransferEvent::Kind::data) out += next.data;
            else if (next.kind == TransferEvent::Kind::end) ended_ = true;
            else if (next.kind == TransferEvent::Kind::fail) failure_ = next.failure;
            else failure_ = TransportFailure{TransportFailure::Kind::other, "unexpected reply head"};
        }
    }

    std::unique_ptr<TransferReceiver> receiver_;
    bool ended_ = false;
    std::optional<TransportFailure> failure_;
};

}  // namespace

awaitable<Expected<std::unique_ptr<UpstreamReply>, TransportFailure>> start_thread_transfer(
    std::shared_ptr<ThreadTransfer> t, std::shared_ptr<UpstreamCancel> cancel, std::function<void()> run) {
    if (is_cancelled(cancel)) co_return Unexpected<TransportFailure>(cancelled_failure());
    auto receiver = std::make_unique<TransferReceiver>(co_await net::this_coro::executor, t, cancel);
    std::thread(std::move(run)).detach();
    auto [ec, e] = co_await receiver->receive();
    if (ec) {
        // leave closes the channel on cancel, so a receive error while the cancel is set is
        // reported as a cancel.
        if (is_cancelled(cancel)) co_return Unexpected<TransportFailure>(cancelled_failure());
        co_return Unexpected<TransportFailure>({TransportFailure::Kind::other, ec.message()});
    }
    if (e.kind == TransferEvent::Kind::fail) co_return Unexpected<TransportFailure>(e.failure);
    // Data or an end arriving before any head means the transfer broke its order.
    if (e.kind != TransferEvent::Kind::head) {
        co_return Unexpected<TransportFailure>({TransportFailure::Kind::other, "no reply head"});
    }
    std::unique_ptr<UpstreamReply> reply =
        std::make_unique<ThreadReply>(std::move(receiver), e.status, std::move(e.headers));
    co_return reply;
}

}  // namespace vorn::bridge
