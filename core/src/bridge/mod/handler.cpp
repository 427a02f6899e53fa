#include "bridge/mod/handler.hpp"

// GCC 12 reports Asio's coroutine frame allocator as a new/delete mismatch
// (a false alarm: the frame is allocated and freed by the same class).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "bridge/mod/checks.hpp"
#include "bridge/proxy/providers/streaming_codex_anthropic.hpp"
#include "bridge/proxy/providers/tool_registry.hpp"
#include "bridge/proxy/providers/upstream_request.hpp"
#include "bridge/proxy/providers/whole_reply.hpp"
#include "bridge/proxy/proxy_error.hpp"
#include "models/models.hpp"
#include "util/charset.hpp"
#include "util/utf8.hpp"

#include <deque>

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
    bool ready() const override { return reply_->buffered(); }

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
    up.cancel = request.cancel;
    auto reply = co_await shared->client->send(std::move(up));
    if (!reply) {
        // Nobody is left to tell when the client itself went away.
        if (request.cancel && request.cancel->cancelled()) co_return upstream_failure_body(reply.error());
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

constexpr std::size_t kMaxErrorBody = 256 * 1024;
constexpr std::size_t kMaxWholeReply = 64 * 1024 * 1024;
constexpr std::size_t kMaxWritePiece = 64 * 1024;

std::string join(const std::vector<std::string>& names, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < limit; ++i) {
        if (i > 0) out += "、";
        out += names[i];
    }
    return out;
}

// A status the bridge can answer with; one that cannot carry the error body
// (interim answers, 304) becomes 502.
unsigned reply_status(unsigned status) {
    if (status < 100 || status > 999 || status < 200 || status == 304) return 502;
    return status;
}

std::string log_excerpt(std::string_view message) {
    std::string out(utf8::take_chars(message, 200));
    for (auto& c : out) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return out;
}

bool is_event_stream(const UpstreamReply& reply) {
    auto type = reply.header("content-type");
    return type && is_visible_ascii(*type) && utf8::ascii_lower(*type).find("text/event-stream") != std::string::npos;
}

// The reply text in UTF-8, by the charset the content-type names (UTF-8 when
// none or one the system cannot convert), with undecodable bytes replaced.
std::string decode_reply_text(const UpstreamReply& reply, std::string bytes) {
    const std::string_view type = reply.header("content-type").value_or("");
    const std::string charset = util::canonical_charset(util::charset_of(type));
    // Already what it should be: kept without a copy.
    if ((charset.empty() || charset == "utf-8") && utf8::is_valid(bytes)) return bytes;
    return util::decode_by_content_type(bytes, type);
}

// Pulls frames from `more` until at least one is ready; false once it has
// none left.
template <class More>
bool fill_frames(std::deque<std::string>& ready, More&& more) {
    while (ready.empty()) {
        Frames frames;
        if (!more(frames)) return false;
        for (auto& f : frames) ready.push_back(std::move(f));
    }
    return true;
}

// Joins the first ready frame with those ready after it (as `has_more` finds
// them), up to one write's size: frames that became ready together leave in
// one write.
template <class HasMore>
void take_piece(std::deque<std::string>& ready, std::string& piece, HasMore&& has_more) {
    piece = std::move(ready.front());
    ready.pop_front();
    while (piece.size() < kMaxWritePiece && has_more()) {
        piece += ready.front();
        ready.pop_front();
    }
}

// The converted event stream over the upstream body: reads upstream only when
// the client has taken what was converted so far.
class ConvertedStream final : public BodySource {
public:
    ConvertedStream(std::unique_ptr<UpstreamReply> reply, ToolRegistry registry)
        : reply_(std::move(reply)), converter_(std::move(registry)) {}

    awaitable<Next> next(std::string& piece) override {
        // An upstream body that has arrived in full is taken to its end now, so
        // the closing frames leave with the rest instead of in a write of their own.
        while (ready_.empty() || (!finished_ && reply_->complete())) {
            if (finished_) {
                if (!fill_from_replay()) co_return Next::end;
                continue;
            }
            chunk_.clear();
            auto r = co_await reply_->read_some(chunk_);
            Frames frames;
            if (!r) {
                frames = converter_.fail(describe_upstream_failure(r.error()));
                finished_ = true;
            } else {
                if (!chunk_.empty()) converter_.feed(chunk_, frames);
                if (*r == UpstreamReply::Read::end) {
                    auto last = converter_.finish_lazily();
                    frames.insert(frames.end(), std::make_move_iterator(last.begin()),
                                  std::make_move_iterator(last.end()));
                    finished_ = true;
                }
            }
            if (converter_.done()) finished_ = true;
            for (auto& f : frames) ready_.push_back(std::move(f));
        }
        // None of the joined frames waits for anything that has not arrived,
        // and a long answer does not cost one system call per token.
        take_piece(ready_, piece, [this] { return !ready_.empty() || (finished_ && fill_from_replay()); });
        co_return Next::piece;
    }
    bool ends_next() const override { return finished_ && ready_.empty() && !converter_.replay_pending(); }
    bool ready() const override { return !ready_.empty() || finished_ || reply_->buffered(); }

private:
    // The replay of a whole JSON body is made a step at a time, as it is
    // written: its frames never all exist at once.
    bool fill_from_replay() {
        return fill_frames(ready_, [this](Frames& frames) { return converter_.replay_more(frames); });
    }

    std::unique_ptr<UpstreamReply> reply_;
    AnthropicStreamConverter converter_;
    std::deque<std::string> ready_;
    std::string chunk_;
    bool finished_ = false;
};

// A whole upstream message replayed as an event stream, a step at a time as
// it is written, in pieces of the same size as the other roads.
class ReplayBody final : public BodySource {
public:
    ReplayBody(json::value message, ToolRegistry registry) : replay_(std::move(message), std::move(registry)) {}
    awaitable<Next> next(std::string& piece) override {
        if (!fill()) co_return Next::end;
        take_piece(ready_, piece, [this] { return fill(); });
        co_return Next::piece;
    }
    bool ends_next() const override { return ready_.empty() && replay_.finished(); }
    bool ready() const override { return true; }

private:
    bool fill() {
        return fill_frames(ready_, [this](Frames& frames) { return replay_.next(frames); });
    }

    MessageReplay replay_;
    std::deque<std::string> ready_;
};

awaitable<BridgeReply> convert(std::shared_ptr<BridgeShared> shared, HeaderList headers, json::value body,
                               std::size_t request_size, std::shared_ptr<UpstreamCancel> cancel) {
    auto key = bearer_token(find_header(headers, "authorization"));
    if (!key) {
        co_return error_body(401, "请求里没有带密钥。请在 Vorn 里重新执行一键配置。", "invalid_request_error",
                             "invalid_api_key");
    }
    bool stream = json::bool_at(body, "stream").value_or(false);
    std::string model(json::string_at(body, "model").value_or(""));

    auto built = build_upstream_request(std::move(body), request_size, &shared->converted_tools);
    if (!built) {
        auto error = built.error().display();
        bridge_log(*shared, "本机转换：" + model + " 的请求转不成 Claude 的格式（" + error + "）");
        co_return error_body(400, "Vorn：这个请求转不成 Claude 的格式（" + error + "）。", "invalid_request_error");
    }
    if (!built->rebuilt_schemas.empty()) {
        std::vector<std::string> fresh;
        {
            std::lock_guard lock(shared->reported_mutex);
            fresh = filter_unreported_names(built->rebuilt_schemas, shared->reported_schema_tools);
        }
        if (!fresh.empty()) {
            bridge_log(*shared, "本机转换：这些工具的参数格式按 Claude 的要求整理过：" + join(fresh, fresh.size()));
        }
    }
    auto tool_names = std::move(built->tool_names);
    ToolRegistry registry = std::move(built->registry);

    UpstreamRequest up;
    up.method = "POST";
    up.url = shared->upstream + "/v1/messages";
    up.headers.emplace_back("authorization", "Bearer " + *key);
    up.headers.emplace_back("anthropic-version", "2023-06-01");
    up.headers.emplace_back("content-type", "application/json");
    up.headers.emplace_back("accept", stream ? "text/event-stream" : "application/json");
    if (auto agent = find_header(headers, "user-agent")) up.headers.emplace_back("user-agent", std::string(*agent));
    up.body = std::move(built->body);

    up.cancel = cancel;
    auto sent = co_await shared->client->send(std::move(up));
    if (!sent) {
        if (cancel && cancel->cancelled()) co_return upstream_failure_body(sent.error());
        bridge_log(*shared, "本机转换：" + model + " " + describe_upstream_failure(sent.error()));
        co_return upstream_failure_body(sent.error());
    }
    auto reply = std::move(*sent);

    if (reply->status < 200 || reply->status > 299) {
        auto whole = co_await read_whole(*reply, kMaxErrorBody);
        std::string bytes = whole ? std::move(whole->text) : std::string();
        auto mapped = map_upstream_error(static_cast<int>(reply->status), bytes);
        bridge_log(*shared, "本机转换：" + model + " 网站返回 " + std::to_string(reply->status) + "：" +
                                log_excerpt(mapped.message));
        if (reply->status == 400 && !tool_names.empty()) {
            bridge_log(*shared, "本机转换：这次请求带了 " + std::to_string(tool_names.size()) +
                                    " 个工具：" + join(tool_names, 80));
        }
        std::optional<std::string_view> code;
        if (mapped.code) code = *mapped.code;
        co_return error_body(reply_status(reply->status), mapped.message, mapped.type, code);
    }

    bool event_stream = is_event_stream(*reply);
    if (event_stream && stream) {
        co_return sse_response(std::make_unique<ConvertedStream>(std::move(reply), std::move(registry)));
    }

    auto whole = co_await read_whole(*reply, kMaxWholeReply);
    if (!whole) co_return upstream_failure_body(whole.error());
    if (whole->too_large) {
        co_return error_body(502, "Vorn：网站的回复读不懂（" +
                                      ProxyError::transform("the reply is larger than 64 MiB").display() + "）。",
                             "server_error");
    }
    std::string text = decode_reply_text(*reply, std::move(whole->text));
    reply.reset();

    ProxyResult<json::value> message = transform_error("");
    if (event_stream) {
        message = collect_anthropic_stream(text);
    } else {
        auto parsed = parse_reply_body(text);
        if (parsed) {
            message = std::move(*parsed.parsed);
        } else {
            message = transform_error(parsed.error);
        }
    }
    // The parsed message holds all that is needed: a large body should not
    // stay in memory next to it and to the reply made from it.
    std::string().swap(text);
    if (!message) {
        co_return error_body(502, "Vorn：网站的回复读不懂（" + message.error().display() + "）。", "server_error");
    }
    if (!stream) {
        auto response = anthropic_to_response(*message, registry);
        if (!response) {
            co_return error_body(502, "Vorn：网站的回复转不回来（" + response.error().display() + "）。",
                                 "server_error");
        }
        co_return json_response(200, *response);
    }
    co_return sse_response(std::make_unique<ReplayBody>(std::move(*message), std::move(registry)));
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
    auto model = json::string_at(*parsed.parsed, "model");
    if (!parsed.parsed->is_object() || !model || !models::is_claude_model(*model)) {
        co_return co_await pass_through(std::move(shared), std::move(request));
    }
    // The text is no longer needed; a large body should not be held twice.
    auto request_size = request.body.size();
    std::string().swap(request.body);
    co_return co_await convert(std::move(shared), std::move(request.headers), std::move(*parsed.parsed),
                               request_size, std::move(request.cancel));
}

}  // namespace vorn::bridge
