/*
 * Creates a stream state around a tool registry and tells whether the stream has produced anything
 * visible yet.
 */
#include "bridge/proxy/providers/stream_state.hpp"

#include "util/utf8.hpp"

namespace vorn::bridge {

StreamState new_stream_state(ToolRegistry registry) {
    StreamState state;
    state.registry = std::move(registry);
    return state;
}

bool stream_has_output(const StreamState& state) {
    if (!state.output_items.empty()) return true;
    // Open and closed blocks both count, but blocks holding only white space do not.
    for (const auto& [index, b] : state.blocks) {
        if (!utf8::is_blank(b.call_id) || !utf8::is_blank(b.name) || !utf8::is_blank(b.buffer)) return true;
    }
    return false;
}

}  // namespace vorn::bridge
