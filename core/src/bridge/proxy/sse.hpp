#pragma once
// Reading the web service's server-sent-events body: bytes arrive in chunks of
// any size; the reader decodes UTF-8 across chunk borders, finds the blank line
// that ends each event, bounds the size of one event and notices a body that is
// one JSON document instead of an event stream.
//
//   SseEventReader reader;
//   for each chunk:  if (auto err = push_sse_chunk(reader, chunk)) fail(*err);
//                    if (!looks_like_json(sse_pending_text(reader)))
//                        while (auto ev = next_sse_event(reader)) handle(*ev);
//   at the end:      sse_pending_text(reader) holds what followed the last terminator.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::bridge {

inline constexpr std::size_t kDefaultMaxSseEventSize = 67'108'864;  // 64 MiB

struct SseEventReader {
    std::string text;            // decoded text, less the prefix dropped by compaction
    std::string undecoded_tail;  // start of a UTF-8 sequence cut off by the chunk border
    std::size_t consumed = 0;    // end of the last event taken out
    std::size_t scan_from = 0;   // where the next terminator search starts
    std::size_t event_start = 0; // where the event now being received began
    std::optional<std::size_t> max_event_size;

    // Memo of the JSON test on the pending text, so a long run of leading
    // white space is not scanned again for every chunk.
    std::size_t dropped = 0;          // bytes dropped by compaction so far
    std::size_t json_probe_start = std::string::npos;  // dropped + consumed the memo belongs to
    std::size_t json_probe_len = 0;   // pending bytes already known to be white space
    int json_probe_result = -1;       // -1 undecided, 0 no, 1 yes

    std::size_t limit() const { return max_event_size.value_or(kDefaultMaxSseEventSize); }
};

struct SseEventEnd {
    std::size_t event_end;  // offset of the terminator's first byte (a CR before the LF belongs to it)
    std::size_t consumed;   // offset just past the terminator
};

// The first terminator ("\n\n" or "\n\r\n", with an optional CR before the first
// LF) whose first LF lies at or after `from`.
std::optional<SseEventEnd> find_sse_event_end(std::string_view text, std::size_t from);

// Appends one chunk. Returns the bound error's text when the event now being
// received (or a body that looks like JSON) outgrows the limit.
std::optional<std::string> push_sse_chunk(SseEventReader& reader, std::string_view chunk);

// The next complete event's text, without its terminator.
std::optional<std::string_view> next_sse_event(SseEventReader& reader);

// Received but not yet taken out as an event (never the undecoded tail).
std::string_view sse_pending_text(const SseEventReader& reader);

// Decodes bytes (UTF-8, invalid sequences become U+FFFD) and appends them.
void append_sse_bytes(SseEventReader& reader, std::string_view bytes);

// True when the text, after white space and U+FEFF, begins with "{" or "[".
bool looks_like_json(std::string_view text);
// The same test on the reader's pending text, resumed where the last call stopped.
bool pending_looks_like_json(SseEventReader& reader);

std::string sse_event_too_large(std::size_t limit);
std::string sse_json_too_large(std::size_t limit);

}  // namespace vorn::bridge
