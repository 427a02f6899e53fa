// The upstream transport on libcurl (Linux); Windows has its own on WinHTTP.
// Each transfer runs on a thread of its own with handles taken from the
// client's pool, so connections, TLS sessions and DNS answers outlive it.
#include "bridge/mod/upstream_thread.hpp"
#include "bridge/mod/upstream_transport.hpp"
#include "service/curl_share.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace vorn::bridge {

namespace net = boost::asio;
using service::CurlShare;
using net::awaitable;

namespace {

// libcurl's transfer state: what the thread learns, and the multi handle a
// reader that leaves wakes.
struct CurlTransfer final : ThreadTransfer {
    // The thread's own.
    unsigned status = 0;
    HeaderList headers;
    bool head_sent = false;
    // Under the lock.
    CURLM* multi = nullptr;  // null outside the transfer

protected:
    void wake_locked() override {
        if (multi) curl_multi_wakeup(multi);
    }
};

size_t on_curl_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<CurlTransfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t->headers.clear();
        auto sp = line.find(' ');
        t->status = sp == std::string_view::npos ? 0 : static_cast<unsigned>(std::atoi(std::string(line.substr(sp + 1, 3)).c_str()));
        return size * count;
    }
    if (line == "\r\n" || line == "\n") {
        if (t->status >= 200 || t->status == 101) {
            TransferEvent e;
            e.kind = TransferEvent::Kind::head;
            e.status = t->status;
            e.headers = std::move(t->headers);
            t->headers.clear();
            t->head_sent = true;
            if (!t->deliver(std::move(e))) return 0;
        }
        return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

size_t on_curl_data(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<CurlTransfer*>(user);
    TransferEvent e;
    e.kind = TransferEvent::Kind::data;
    e.data.assign(data, size * count);
    return t->deliver(std::move(e)) ? size * count : 0;
}

TransportFailure curl_failure(CURLcode rc) {
    std::string text = curl_easy_strerror(rc);
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT:
            return {TransportFailure::Kind::timeout, text};
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return {TransportFailure::Kind::connect, text};
        default:
            return {TransportFailure::Kind::other, text};
    }
}

// One transfer's handles, kept between transfers: the multi handle holds the
// connection cache, so the next transfer made with it finds the connection to
// the service still open. libcurl does not share connections between threads
// that run at once, so each kept pair serves one transfer at a time.
struct CurlHandles {
    std::shared_ptr<CurlShare> share;  // outlives the easy handle that uses it
    CURLM* multi = curl_multi_init();
    CURL* easy = curl_easy_init();
    explicit CurlHandles(std::shared_ptr<CurlShare> s) : share(std::move(s)) {}
    ~CurlHandles() {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
    }
    CurlHandles(const CurlHandles&) = delete;
    CurlHandles& operator=(const CurlHandles&) = delete;
    bool usable() const { return multi && easy; }
};

// As many idle pairs as there were transfers at once lately, up to 16.
using CurlHandlePool = service::CurlHandlePool<CurlHandles, 16>;

// Runs the transfer on its own multi handle, so a reader that leaves can wake
// it out of a wait for a silent server.
CURLcode perform_until_done_or_left(CurlTransfer& t, CURLM* multi, CURL* curl) {
    CURLcode rc = CURLE_OK;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
    {
        std::lock_guard lock(t.mutex);
        t.multi = multi;
    }
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        if (t.reader_gone()) break;
        if (running > 0 && curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) rc = msg->data.result;
    }
    {
        std::lock_guard lock(t.mutex);
        t.multi = nullptr;
    }
    // A transfer taken off before its end closes its connection; a finished
    // one leaves it in the multi handle's cache for the next.
    curl_multi_remove_handle(multi, curl);
    return rc;
}

void run_curl_transfer(std::shared_ptr<CurlTransfer> t, CurlHandlePool& pool) {
    auto handles = pool.take();
    if (!handles) {
        TransferEvent e;
        e.kind = TransferEvent::Kind::fail;
        e.failure = {TransportFailure::Kind::other, "curl_easy_init"};
        t->deliver(std::move(e));
        return;
    }
    CURL* curl = handles->easy;
    curl_slist* list = nullptr;
    for (const auto& [name, value] : t->request.headers) {
        std::string line = name + (value.empty() ? ";" : ": " + value);
        list = curl_slist_append(list, line.c_str());
    }
    // libcurl would add these on its own; the request says what it sends.
    list = curl_slist_append(list, "Expect:");
    if (!has_header(t->request.headers, "accept")) list = curl_slist_append(list, "Accept:");
    if (!has_header(t->request.headers, "content-type")) list = curl_slist_append(list, "Content-Type:");

    if (handles->share->get()) curl_easy_setopt(curl, CURLOPT_SHARE, handles->share->get());
    curl_easy_setopt(curl, CURLOPT_URL, t->request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t->options.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(t->options.read_timeout.count() / 1000)));
    if (!t->options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, t->options.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_curl_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_curl_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    const auto& method = t->request.method;
    if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && t->request.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, t->request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request.body.size()));
        if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    CURLcode rc = perform_until_done_or_left(*t, handles->multi, curl);
    pool.put(std::move(handles));
    curl_slist_free_all(list);
    if (t->reader_gone()) return;
    TransferEvent e;
    if (rc != CURLE_OK) {
        e.kind = TransferEvent::Kind::fail;
        e.failure = curl_failure(rc);
    } else if (!t->head_sent) {
        e.kind = TransferEvent::Kind::fail;
        e.failure = {TransportFailure::Kind::other, "no reply head"};
    } else {
        e.kind = TransferEvent::Kind::end;
    }
    t->deliver(std::move(e));
}

class CurlTransport final : public UpstreamClient {
public:
    explicit CurlTransport(UpstreamOptions options) : options_(options) {}

    awaitable<Expected<std::unique_ptr<UpstreamReply>, TransportFailure>> send(UpstreamRequest request) override {
        auto cancel = std::move(request.cancel);
        auto t = std::make_shared<CurlTransfer>();
        t->options = options_;
        t->request = std::move(request);
        // Named, not temporaries: GCC 12 mishandles temporaries in a co_await's operands.
        std::function<void()> run = [t, pool = pool_] { run_curl_transfer(t, *pool); };
        std::shared_ptr<ThreadTransfer> transfer = t;
        auto reply = co_await start_thread_transfer(std::move(transfer), std::move(cancel), std::move(run));
        co_return reply;
    }

private:
    UpstreamOptions options_;
    // Shared with the transfer threads, which may outlive the client.
    std::shared_ptr<CurlHandlePool> pool_ = std::make_shared<CurlHandlePool>();
};

}  // namespace

Expected<std::shared_ptr<UpstreamClient>, std::string> make_system_transport(const UpstreamOptions& options) {
    static CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (init != CURLE_OK) return Unexpected<std::string>(curl_easy_strerror(init));
    return std::shared_ptr<UpstreamClient>(std::make_shared<CurlTransport>(options));
}

}  // namespace vorn::bridge
