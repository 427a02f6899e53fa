#include "bridge/mod/handler.hpp"

#include "bridge/mod/checks.hpp"
#include "util/utf8.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace vorn::bridge {

namespace net = boost::asio;
using net::awaitable;

namespace {

std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (utf8::ascii_iequals(n, name)) return std::string_view(v);
    }
    return std::nullopt;
}

// Passes a forwarded reply's body on as it arrives; a failure part-way is a cut.
class UpstreamBody final : public BodySource {
public:
    explicit UpstreamBody(std::unique_ptr<UpstreamReply> reply) : reply_(std::move(reply)) {}
    awaitable<Next> next(std::string& piece) override {
        auto r = co_await reply_->read_some(piece);
        if (!r) co_return Next::cut;
        if (*r == UpstreamReply::Read::end) co_return piece.empty() ? Next::end : Next::piece;
        co_return Next::piece;
    }

private:
    std::unique_ptr<UpstreamReply> reply_;
};

awaitable<BridgeReply> pass_through(std::shared_ptr<BridgeShared> shared, IncomingRequest request) {
    auto path = std::string(target_path(request.target));
    auto target = forwarding_target(request.target);
    if (!target) {
        co_return error_body(400, "请求的地址不对。", "invalid_request_error");
    }
    UpstreamRequest up;
    up.method = std::move(request.method);
    up.url = shared->upstream + *target;
    for (auto& h : request.headers) {
        if (forwards_request_header(h.first)) up.headers.push_back(std::move(h));
    }
    up.body = std::move(request.body);
    auto reply = co_await shared->client->send(std::move(up));
    if (!reply) {
        bridge_log(*shared, "本机转换：转发 " + path + " 时" + describe_upstream_failure(reply.error()));
        co_return upstream_failure_body(reply.error());
    }
    auto& upstream = *reply;
    // A status that cannot carry a reply to this request (an interim or
    // switching answer) cannot be passed back.
    if (upstream->status < 200 || upstream->status > 999) {
        co_return error_body(502, "网站的回复转不回来。", "server_error");
    }
    BridgeReply out;
    out.status = upstream->status;
    for (auto& h : upstream->headers) {
        if (forwards_reply_header(h.first)) out.headers.push_back(std::move(h));
    }
    upstream->headers.clear();
    out.stream = std::make_unique<UpstreamBody>(std::move(upstream));
    co_return out;
}

std::string content_encoding_for_log(const HeaderList& headers) {
    auto value = find_header(headers, "content-encoding");
    if (!value || !is_visible_ascii(*value)) return "无";
    return std::string(*value);
}

}  // namespace

std::optional<BridgeReply> refuse_foreign_caller(const HeaderList& headers) {
    if (find_header(headers, "origin") || !is_loopback_host(find_header(headers, "host"))) {
        return error_body(403, "Vorn 的本机转换服务只接受这台电脑上的程序。", "forbidden");
    }
    return std::nullopt;
}

BridgeReply body_too_large() { return error_body(413, "请求太大了。", "invalid_request_error"); }

std::vector<std::string> filter_unreported_names(const std::vector<std::string>& names,
                                                 std::unordered_set<std::string>& reported) {
    std::vector<std::string> fresh;
    for (const auto& name : names) {
        if (reported.insert(name).second) fresh.push_back(name);
    }
    return fresh;
}

awaitable<BridgeReply> handle_bridge_request(std::shared_ptr<BridgeShared> shared, IncomingRequest request) {
    if (request.method != "POST" || !is_responses_path(target_path(request.target))) {
        co_return co_await pass_through(std::move(shared), std::move(request));
    }
    auto parsed = json::parse(request.body);
    if (!parsed) {
        bridge_log(*shared, "本机转换：收到一个读不懂的请求体（content-encoding：" +
                                content_encoding_for_log(request.headers) + "），没有转换，原样转发了");
        co_return co_await pass_through(std::move(shared), std::move(request));
    }
    co_return co_await pass_through(std::move(shared), std::move(request));
}

}  // namespace vorn::bridge
