// The bridge's upstream transport on WinHTTP (https, and plain http when the
// options ask): the Windows form of the libcurl transport. Each transfer runs
// on a thread of its own, waiting on WinHTTP's asynchronous calls one at a
// time, and hands the body over through a small bounded channel, so a slow
// reader holds the transfer back. A reader that leaves (or a request called
// off) ends the wait in progress; the thread then closes the request, which
// is how WinHTTP ends an asynchronous request and lets go of its connection.
#include "bridge/mod/upstream_thread.hpp"
#include "bridge/mod/upstream_transport.hpp"

#include "windows/winhttp_session.hpp"

#include <charconv>

namespace vorn::bridge {

using boost::asio::awaitable;
using platform::win::WinHttpError;
using platform::win::WinHttpFailure;
using platform::win::WinHttpSession;

namespace {

constexpr std::size_t kReadPiece = 32 * 1024;

TransportFailure failure_of(const WinHttpError& e) {
    switch (e.kind) {
    case WinHttpFailure::timeout: return {TransportFailure::Kind::timeout, e.detail};
    case WinHttpFailure::connect: return {TransportFailure::Kind::connect, e.detail};
    case WinHttpFailure::other: break;
    }
    return {TransportFailure::Kind::other, e.detail};
}

// WinHTTP's transfer state: the request in progress, which a reader that
// leaves calls off.
struct WinHttpTransfer final : ThreadTransfer {
    std::shared_ptr<WinHttpSession> session;      // set before the thread starts
    platform::win::AsyncRequest* active = nullptr;  // under the lock, while the thread drives it

protected:
    void wake_locked() override {
        if (active) active->cancel();
    }
};

// The head's lines into a status and headers, names as received.
bool parse_head(const std::vector<std::string>& lines, unsigned& status, HeaderList& headers) {
    const std::string_view first = lines.front();
    const auto space = first.find(' ');
    if (!first.starts_with("HTTP/") || space == std::string_view::npos || first.size() < space + 4) return false;
    if (std::from_chars(first.data() + space + 1, first.data() + space + 4, status).ec != std::errc{}) return false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return true;
}

void drive_transfer(WinHttpTransfer& t, platform::win::AsyncRequest& request) {
    auto failed = [&](const WinHttpError& e) { t.deliver_failure(failure_of(e)); };
    HINTERNET handle = request.handle();
    if (auto added = platform::win::add_headers(handle, t.request.headers); !added) return failed(added.error());
    if (auto sent = request.send_and_receive(t.request.body); !sent) return failed(sent.error());
    auto lines = platform::win::reply_head_lines(handle);
    if (!lines) return failed(lines.error());
    TransferEvent head;
    head.kind = TransferEvent::Kind::head;
    if (!parse_head(*lines, head.status, head.headers)) {
        return t.deliver_failure({TransportFailure::Kind::other, "no reply head"});
    }
    if (!t.deliver(std::move(head))) return;
    if (t.request.method != "HEAD") {
        platform::win::BodyReader body(handle, &request);
        for (;;) {
            auto piece = body.read_some(kReadPiece);
            if (!piece) return failed(piece.error());
            if (piece->empty()) break;
            TransferEvent data;
            data.kind = TransferEvent::Kind::data;
            data.data = std::move(*piece);
            if (!t.deliver(std::move(data))) return;
        }
    }
    TransferEvent end;
    end.kind = TransferEvent::Kind::end;
    t.deliver(std::move(end));
}

void run_transfer(std::shared_ptr<WinHttpTransfer> t) {
    auto opened = t->session->open_request(t->request.method, t->request.url,
                                           {t->options.connect_timeout, t->options.read_timeout});
    if (!opened) return t->deliver_failure(failure_of(opened.error()));
    auto request = platform::win::AsyncRequest::start(std::move(*opened));
    if (!request) return t->deliver_failure(failure_of(request.error()));
    {
        std::lock_guard lock(t->mutex);
        if (!t->channel) return;  // the reader left before the transfer began
        t->active = request->get();
    }
    drive_transfer(*t, **request);
    {
        std::lock_guard lock(t->mutex);
        t->active = nullptr;  // no cancel reaches the request from here on
    }
    request->reset();
}

class WinHttpTransport final : public UpstreamClient {
public:
    WinHttpTransport(UpstreamOptions options, std::shared_ptr<WinHttpSession> session)
        : options_(options), session_(std::move(session)) {}

    awaitable<Expected<std::unique_ptr<UpstreamReply>, TransportFailure>> send(UpstreamRequest request) override {
        auto cancel = std::move(request.cancel);
        auto t = std::make_shared<WinHttpTransfer>();
        t->options = options_;
        t->session = session_;
        t->request = std::move(request);
        // Named, not temporaries: GCC 12 mishandles temporaries in a co_await's operands.
        std::function<void()> run = [t] { run_transfer(t); };
        std::shared_ptr<ThreadTransfer> transfer = t;
        auto reply = co_await start_thread_transfer(std::move(transfer), std::move(cancel), std::move(run));
        co_return reply;
    }

private:
    UpstreamOptions options_;
    std::shared_ptr<WinHttpSession> session_;
};

}  // namespace

Expected<std::shared_ptr<UpstreamClient>, std::string> make_system_transport(const UpstreamOptions& options) {
    auto session = WinHttpSession::open(true);
    if (!session) return Unexpected<std::string>(std::move(session.error().detail));
    return std::shared_ptr<UpstreamClient>(std::make_shared<WinHttpTransport>(options, std::move(*session)));
}

}  // namespace vorn::bridge
