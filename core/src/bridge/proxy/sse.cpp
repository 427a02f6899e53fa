#include "bridge/proxy/sse.hpp"

#include "util/utf8.hpp"

#include <cstring>
#include <limits>

namespace vorn::bridge {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::size_t add_saturating(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

// Outcome of looking at the UTF-8 sequence that starts at pos.
enum class Seq { valid, invalid, truncated };

// For `valid`, len is the sequence length; for `invalid`, the length of the
// maximal subpart to replace; for `truncated`, the bytes that remain.
Seq classify(std::string_view s, std::size_t pos, std::size_t& len) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        len = 1;
        return Seq::invalid;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (pos + k >= s.size()) {
            len = k;
            return Seq::truncated;
        }
        unsigned char b = byte(pos + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            len = k;
            return Seq::invalid;
        }
    }
    len = need + 1;
    return Seq::valid;
}

// Length of the leading run of ASCII bytes, eight at a time.
std::size_t ascii_run(const char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ULL) break;
    }
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    return i;
}

// Appends the decodable part of bytes to out; what a border cut off goes to tail.
void decode_into(std::string& out, std::string& tail, std::string_view bytes) {
    std::size_t pos = 0, run_start = 0;
    while (pos < bytes.size()) {
        pos += ascii_run(bytes.data() + pos, bytes.size() - pos);
        if (pos >= bytes.size()) break;
        std::size_t len = 0;
        switch (classify(bytes, pos, len)) {
        case Seq::valid: pos += len; break;
        case Seq::invalid:
            out.append(bytes.data() + run_start, pos - run_start);
            out += kReplacement;
            pos += len;
            run_start = pos;
            break;
        case Seq::truncated:
            out.append(bytes.data() + run_start, pos - run_start);
            tail.assign(bytes.data() + pos, len);
            return;
        }
    }
    out.append(bytes.data() + run_start, bytes.size() - run_start);
}

// Terminator state at the start of a chunk, from the current event's text.
int carried_state(const SseEventReader& r) {
    if (!r.undecoded_tail.empty() || r.event_start >= r.text.size()) return 0;
    std::string_view ev(r.text);
    ev.remove_prefix(r.event_start);
    if (ev.back() == '\n') return 1;
    if (ev.size() >= 2 && ev.back() == '\r' && ev[ev.size() - 2] == '\n') return 2;
    return 0;
}

// The first LF of `rest` that ends an event: an LF whose state (from the
// bytes before it, or the carried state at the start) is "after LF" (1) or
// "after LF CR" (2). Jumps from LF to LF instead of stepping every byte.
std::size_t first_event_end(std::string_view rest, int carried) {
    const char* base = rest.data();
    std::size_t n = rest.size();
    std::size_t k = 0;
    while (k < n) {
        const void* hit = std::memchr(base + k, '\n', n - k);
        if (!hit) return std::string_view::npos;
        k = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
        int state;
        if (k == 0) state = carried;
        else if (base[k - 1] == '\n') state = 1;
        else if (base[k - 1] != '\r') state = 0;
        else if (k >= 2) state = base[k - 2] == '\n' ? 2 : 0;
        else state = carried == 1 ? 2 : 0;
        if (state != 0) return k;
        ++k;
    }
    return std::string_view::npos;
}

std::size_t current_event_size(const SseEventReader& r) {
    return r.text.size() > r.event_start ? r.text.size() - r.event_start : 0;
}

}  // namespace

std::string sse_event_too_large(std::size_t limit) {
    return "Upstream SSE event exceeds " + std::to_string(limit) + " bytes";
}

std::string sse_json_too_large(std::size_t limit) {
    return "Upstream JSON fallback document exceeds " + std::to_string(limit) + " bytes";
}

std::optional<SseEventEnd> find_sse_event_end(std::string_view text, std::size_t from) {
    const char* base = text.data();
    std::size_t n = text.size();
    std::size_t p = from;
    while (p < n) {
        const void* hit = std::memchr(base + p, '\n', n - p);
        if (!hit) return std::nullopt;
        p = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
        std::size_t term = 0;
        if (p + 1 < n && base[p + 1] == '\n') term = 2;
        else if (p + 2 < n && base[p + 1] == '\r' && base[p + 2] == '\n') term = 3;
        if (term != 0) {
            std::size_t end = (p > 0 && base[p - 1] == '\r') ? p - 1 : p;
            return SseEventEnd{end, p + term};
        }
        ++p;
    }
    return std::nullopt;
}

void append_sse_bytes(SseEventReader& r, std::string_view bytes) {
    if (r.undecoded_tail.empty()) {
        decode_into(r.text, r.undecoded_tail, bytes);
        return;
    }
    // The cut-off sequence needs at most three more bytes to be decided; glue
    // only that much so a chunk is never copied whole.
    std::string head = std::move(r.undecoded_tail);
    r.undecoded_tail.clear();
    std::size_t take = std::min<std::size_t>(bytes.size(), 3);
    head.append(bytes.data(), take);
    std::size_t len = 0;
    Seq kind = classify(head, 0, len);
    if (kind == Seq::truncated) {
        // Still cut off: all of bytes went into head.
        r.undecoded_tail = std::move(head);
        return;
    }
    if (kind == Seq::valid) r.text.append(head.data(), len);
    else r.text += kReplacement;
    // Bytes of head past the decided sequence came from `bytes`; resume there.
    std::size_t from_old = head.size() - take;  // tail bytes placed in front
    std::size_t resume = len > from_old ? len - from_old : 0;
    decode_into(r.text, r.undecoded_tail, bytes.substr(resume));
}

std::optional<std::string> push_sse_chunk(SseEventReader& r, std::string_view chunk) {
    if (chunk.empty()) return std::nullopt;
    if (r.consumed != 0) {
        r.text.erase(0, r.consumed);
        r.dropped += r.consumed;
        r.scan_from = r.scan_from > r.consumed ? r.scan_from - r.consumed : 0;
        r.event_start = r.event_start > r.consumed ? r.event_start - r.consumed : 0;
        r.consumed = 0;
    }
    const std::size_t limit = r.limit();
    std::string_view rest = chunk;
    while (!rest.empty()) {
        std::size_t end_at = first_event_end(rest, carried_state(r));
        std::size_t piece = end_at == std::string_view::npos ? rest.size() : end_at + 1;
        std::size_t size = add_saturating(add_saturating(current_event_size(r), r.undecoded_tail.size()), piece);
        if (size > limit) return sse_event_too_large(limit);
        append_sse_bytes(r, rest.substr(0, piece));
        rest.remove_prefix(piece);
        if (end_at == std::string_view::npos) break;
        r.event_start = r.text.size();
    }
    if (pending_looks_like_json(r)) {
        std::size_t size = add_saturating(sse_pending_text(r).size(), r.undecoded_tail.size());
        if (size > limit) return sse_json_too_large(limit);
    }
    return std::nullopt;
}

std::optional<std::string_view> next_sse_event(SseEventReader& r) {
    std::string_view pending = sse_pending_text(r);
    std::size_t from = r.scan_from > r.consumed ? r.scan_from - r.consumed : 0;
    auto found = find_sse_event_end(pending, from);
    if (!found) {
        if (pending.size() < 2) {
            r.scan_from = r.consumed;
        } else {
            // Back up to a character boundary at most two bytes before the end,
            // so a terminator split between chunks is still found.
            std::size_t at = pending.size() - 2;
            while (at > 0 && (static_cast<unsigned char>(pending[at]) & 0xC0) == 0x80) --at;
            r.scan_from = r.consumed + at;
        }
        return std::nullopt;
    }
    std::string_view event = pending.substr(0, found->event_end);
    r.consumed += found->consumed;
    r.scan_from = r.consumed;
    return event;
}

std::string_view sse_pending_text(const SseEventReader& r) {
    std::string_view t(r.text);
    return r.consumed < t.size() ? t.substr(r.consumed) : std::string_view{};
}

namespace {

// Scans from `pos`; returns 1 ("{" or "[" first), 0 (anything else first) or
// -1 (only white space and U+FEFF so far), leaving pos after the white space.
int probe_json_start(std::string_view text, std::size_t& pos) {
    while (pos < text.size()) {
        char c = text[pos];
        if (c == '{' || c == '[') return 1;
        std::size_t at = pos;
        char32_t cp = utf8::next(text, at);
        if (cp != 0xFEFF && !utf8::is_white_space(cp)) return 0;
        pos = at;
    }
    return -1;
}

}  // namespace

bool looks_like_json(std::string_view text) {
    std::size_t pos = 0;
    return probe_json_start(text, pos) == 1;
}

bool pending_looks_like_json(SseEventReader& r) {
    std::size_t start = r.dropped + r.consumed;
    if (r.json_probe_start != start) {
        r.json_probe_start = start;
        r.json_probe_len = 0;
        r.json_probe_result = -1;
    }
    if (r.json_probe_result < 0) {
        std::string_view pending = sse_pending_text(r);
        r.json_probe_result = probe_json_start(pending, r.json_probe_len);
    }
    return r.json_probe_result == 1;
}

}  // namespace vorn::bridge
