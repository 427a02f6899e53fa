/*
 * Builds the bridge's replies: compact JSON bodies, OpenAI-shaped errors, 200 event-stream replies
 * over a body source, and 502 errors worded from an upstream transport failure. error_body and
 * upstream_failure_body both end in json_response, and a missing event stream also turns into a
 * 502 error body.
 */
#include "bridge/mod/reply.hpp"

#include "bridge/proxy/proxy_error.hpp"

namespace vorn::bridge {

BridgeReply json_response(unsigned status, const json::value& value) {
    BridgeReply reply;
    reply.status = status;
    reply.headers.emplace_back("content-type", "application/json");
    reply.body = json::write_compact(value);
    return reply;
}

BridgeReply error_body(unsigned status, std::string_view message, std::string_view type,
                       std::optional<std::string_view> code) {
    return json_response(status, openai_error_json(message, type, code));
}

BridgeReply sse_response(std::unique_ptr<BodySource> frames) {
    if (!frames) {
        // A null source gives the 502 JSON error rather than an empty 200 stream.
        return error_body(502, "回复转不回来。", "server_error");
    }
    BridgeReply reply;
    reply.status = 200;
    reply.headers.emplace_back("content-type", "text/event-stream");
    reply.headers.emplace_back("cache-control", "no-cache");
    reply.stream = std::move(frames);
    return reply;
}

std::string describe_upstream_failure(const TransportFailure& failure) {
    switch (failure.kind) {
        case TransportFailure::Kind::timeout:
            return "连接网站超时";
        case TransportFailure::Kind::connect:
            return "连不上网站";
        case TransportFailure::Kind::other:
            break;
    }
    // Kind::other, and any value outside the enum, get the general message.
    return "和网站的连接出了问题";
}

BridgeReply upstream_failure_body(const TransportFailure& failure) {
    return error_body(502, "Vorn：" + describe_upstream_failure(failure) + "，请检查网络后重试。", "server_error");
}

namespace {

class FixedPieces final : public BodySource {
public:
    explicit FixedPieces(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
    boost::asio::awaitable<Next> next(std::string& piece) override {
        if (index_ >= pieces_.size()) co_return Next::end;
        // Everything is ready: send it in writes of a useful size.
        piece = std::move(pieces_[index_++]);
        while (index_ < pieces_.size() && piece.size() < 64 * 1024) piece += pieces_[index_++];
        co_return Next::piece;
    }
    // True once the last piece is taken, so the server sends it with the final chunk.
    bool ends_next() const override { return index_ >= pieces_.size(); }
    // Always true, so the server holds the head back to leave with the first piece.
    bool ready() const override { return true; }

private:
    std::vector<std::string> pieces_;
    std::size_t index_ = 0;
};

}  // namespace

std::unique_ptr<BodySource> fixed_pieces(std::vector<std::string> pieces) {
    return std::make_unique<FixedPieces>(std::move(pieces));
}

}  // namespace vorn::bridge
