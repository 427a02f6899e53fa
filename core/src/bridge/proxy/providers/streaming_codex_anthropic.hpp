#pragma once
// Converts an Anthropic Messages event stream into a Responses event stream
// while it arrives.
//
// Push use (the server's connection loop owns the upstream reads):
//   AnthropicStreamConverter conv(std::move(registry));
//   while (!conv.done()) {
//       read a chunk:  ok   -> send(conv.feed(chunk))
//                      end  -> send(conv.finish()); break
//                      fail -> send(conv.fail(description)); break
//   }
// Every call returns ready frames ("event: ...\ndata: ...\n\n"), each to be
// sent as its own body chunk. Exactly one terminal event is produced per reply;
// after it, feed() keeps converting block events but never ends the reply again.
//
// Pull use: ResponsesFrameStream wraps the converter around a "read next
// chunk" source and reads upstream only when the caller asks for a frame.
//
// replay_anthropic_message() turns a whole Anthropic message (the upstream
// answered JSON although a stream was asked for) into the same event stream.
#include "bridge/proxy/providers/codex_responses_sse.hpp"
#include "bridge/proxy/sse.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vorn::bridge {

// An upstream event's "index": a JSON integer of 0 or more, else none.
std::optional<std::uint64_t> block_index(const json::value& event);

// The replay of one whole upstream message, produced a step at a time (the
// announcement, then per content block its opening and its closing events,
// then the end), so a large message never has all its frames in memory at
// once. The message is consumed: its texts move into the frames.
class MessageReplay {
public:
    MessageReplay(json::value message, ToolRegistry registry);
    // Appends the next step's frames; false once nothing is left.
    bool next(Frames& out);
    bool finished() const { return step_ == Step::done; }

private:
    json::value message_;
    StreamState state_;
    enum class Step { start, block_open, block_close, end, done } step_ = Step::start;
    std::size_t index_ = 0;
};

class AnthropicStreamConverter {
public:
    explicit AnthropicStreamConverter(ToolRegistry registry);

    // Upstream bytes in, frames out.
    Frames feed(std::string_view chunk);
    void feed(std::string_view chunk, Frames& out);
    // The upstream body ended (cleanly or cut off).
    Frames finish();
    // The same, leaving the replay of a whole JSON message (when the body was
    // one) to replay_more(), one step per call.
    Frames finish_lazily();
    // Appends the next frames of a pending replay; false when none is pending.
    bool replay_more(Frames& out);
    bool replay_pending() const { return replay_ && !replay_->finished(); }
    // Reading the upstream body failed; `description` follows "Stream error: ".
    Frames fail(std::string_view description);
    // True when nothing more from upstream can change the reply: an upstream
    // error event, a read failure, a bound error, or finish() was called.
    bool done() const { return ended_; }

    const StreamState& state() const { return state_; }

private:
    void handle_event(std::string_view text, Frames& out);

    StreamState state_;
    SseEventReader reader_;
    std::unique_ptr<MessageReplay> replay_;
    bool stopped_ = false;  // an upstream "error" event or a read failure ended the reply
    bool ended_ = false;
};

// One step of an upstream body: a chunk, its clean end, or a read failure.
struct UpstreamEnd {};
struct UpstreamFailure {
    std::string description;
};
using UpstreamRead = std::variant<std::string, UpstreamEnd, UpstreamFailure>;

class ResponsesFrameStream {
public:
    ResponsesFrameStream(ToolRegistry registry, std::function<UpstreamRead()> next_chunk);
    // The next frame; none once the stream has ended.
    std::optional<std::string> next_frame();

private:
    AnthropicStreamConverter converter_;
    std::function<UpstreamRead()> next_chunk_;
    std::deque<std::string> ready_;
    bool upstream_done_ = false;
};

Frames replay_anthropic_message(const json::value& message, ToolRegistry registry);
Frames replay_anthropic_message(json::value&& message, ToolRegistry registry);

// The pieces of the conversion, shared with the replay.
// Converts one upstream event, appending its frames to `out`; true when the
// event (an upstream "error") ends the reply.
bool parse_sse_frame(StreamState& state, std::string_view text, Frames& out);
Frames on_message_start(StreamState& state, const json::value& event);
void on_message_delta(StreamState& state, const json::value& event);
struct UpstreamErrorEvent {
    std::string message;
    std::optional<std::string> code;
};
UpstreamErrorEvent on_error_event(const json::value& event);
void record_usage(StreamState& state, const json::value& usage);

Frames on_content_block_start(StreamState& state, const json::value& event);
void on_content_block_delta(StreamState& state, const json::value& event, Frames& out);
Frames on_content_block_stop(StreamState& state, const json::value& event);
Frames finish_output_block(StreamState& state, std::uint64_t index);

std::string message_item_id(std::string_view response_id);
std::string call_item_id(std::string_view tool_use_id, std::string_view upstream_name, const ToolRegistry& registry);

}  // namespace vorn::bridge
