/*
 * Holds the client-side helpers shared by the upstream transports. Header lookups match names
 * without regard to ASCII case. A request counts as cancelled only through a set UpstreamCancel.
 * read_whole drains a reply into one string under a size cap.
 */
#include "bridge/mod/upstream.hpp"

#include "bridge/mod/upstream_transport.hpp"
#include "util/utf8.hpp"

namespace vorn::bridge {

// Returns the first match. The view points into `headers`, so it stays valid only while that list
// is unchanged.
std::optional<std::string_view> UpstreamReply::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (utf8::ascii_iequals(n, name)) return std::string_view(v);
    }
    return std::nullopt;
}

bool has_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (utf8::ascii_iequals(n, name)) return true;
    }
    return false;
}

// An empty pointer counts as not cancelled.
bool is_cancelled(const std::shared_ptr<UpstreamCancel>& cancel) { return cancel && cancel->cancelled(); }

TransportFailure cancelled_failure() { return {TransportFailure::Kind::other, "the client went away"}; }

// Each read_some appends to the text, and the size is checked before the end, so a final read that
// crosses the limit still sets too_large. With a limit of 10, a read that brings the text to 14
// cuts it to 10 and leaves the rest unread. A body of exactly 10 bytes is not too_large.
boost::asio::awaitable<Expected<WholeBody, TransportFailure>> read_whole(UpstreamReply& reply, std::size_t limit) {
    WholeBody body;
    for (;;) {
        auto r = co_await reply.read_some(body.text);
        if (!r) co_return Unexpected<TransportFailure>(r.error());
        if (body.text.size() > limit) {
            body.text.resize(limit);
            body.too_large = true;
            co_return body;
        }
        if (*r == UpstreamReply::Read::end) co_return body;
    }
}

}  // namespace vorn::bridge
