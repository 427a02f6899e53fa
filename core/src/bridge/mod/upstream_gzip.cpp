/*
 * Decodes gzip reply bodies as they are read, behind the UpstreamReply interface. The wrapper
 * takes the inner reply's status and headers and drops content-encoding and content-length.
 * read_some fills a pending buffer from the inner reply and inflates it in 32 KiB pieces, up to a
 * bound per call. Concatenated gzip members are decoded in turn, and an inner end that comes
 * before a member is complete is reported as a failure.
 */
#include "bridge/mod/upstream_gzip.hpp"

#include "util/utf8.hpp"

#include <zlib.h>

#include <cstddef>
#include <string>

namespace vorn::bridge {

namespace {

using boost::asio::awaitable;

// Below glibc's 64 KiB free-consolidation threshold: freeing a piece that size
// would trim the heap and shoot down TLBs on every CPU once per reply.
constexpr std::size_t kReadPiece = 32 * 1024;
// The loop stops once this many bytes are decoded, so one call can pass it by at most one piece.
constexpr std::size_t kMaxInflatePerRead = 256 * 1024;

// Removes every header with that name, not just the first.
void remove_headers(HeaderList& headers, std::string_view name) {
    std::erase_if(headers, [&](const auto& h) { return utf8::ascii_iequals(h.first, name); });
}

class GzipReply final : public UpstreamReply {
public:
    // The headers are moved out, leaving the inner reply's list empty. 16 + MAX_WBITS selects
    // gzip-wrapped input with the largest window. If init fails, every read_some fails.
    explicit GzipReply(std::unique_ptr<UpstreamReply> inner) : inner_(std::move(inner)) {
        status = inner_->status;
        headers = std::move(inner_->headers);
        remove_headers(headers, "content-encoding");
        remove_headers(headers, "content-length");
        // Zeroing leaves zalloc, zfree and opaque null, so zlib uses its default allocator.
        zs_ = {};
        ok_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK;
    }
    ~GzipReply() override {
        if (ok_) inflateEnd(&zs_);
    }

    awaitable<Expected<Read, TransportFailure>> read_some(std::string& out) override {
        if (!ok_) co_return Unexpected<TransportFailure>({TransportFailure::Kind::other, "gzip init"});
        for (;;) {
            if (pending_pos_ < pending_.size()) {
                // All that has arrived is decoded together, up to a bound on
                // the output of one call.
                std::size_t total = 0;
                while (pending_pos_ < pending_.size() && total < kMaxInflatePerRead) {
                    auto before = pending_pos_;
                    auto produced = inflate_some(out);
                    if (!produced) co_return Unexpected<TransportFailure>(produced.error());
                    total += *produced;
                    // Stops when a call neither decoded output nor consumed input.
                    if (*produced == 0 && pending_pos_ == before) break;
                }
                // With nothing decoded, control goes on to fetch more compressed input.
                if (total > 0) co_return Read::data;
                continue;
            }
            // Every pending byte is consumed, so the buffer is emptied and reused for the next
            // inner read.
            pending_.clear();
            pending_pos_ = 0;
            if (inner_done_) {
                // The inner body ended partway through a member.
                if (!stream_ended_) {
                    co_return Unexpected<TransportFailure>({TransportFailure::Kind::other, "gzip body cut short"});
                }
                co_return Read::end;
            }
            auto r = co_await inner_->read_some(pending_);
            if (!r) co_return Unexpected<TransportFailure>(r.error());
            if (*r == Read::end) inner_done_ = true;
        }
    }
    // True while undecoded input is held, the inner reply has ended, or the inner reply has bytes
    // waiting.
    bool buffered() const override { return pending_pos_ < pending_.size() || inner_done_ || inner_->buffered(); }

private:
    // Decodes at most one piece of output, so a small compressed body cannot
    // blow up into one huge allocation.
    Expected<std::size_t, TransportFailure> inflate_some(std::string& out) {
        // Reached only with input left after a member's end. inflateReset keeps the gzip mode and
        // starts on the next member.
        if (stream_ended_) {
            // Bytes after the end of the last member: another member follows.
            if (inflateReset(&zs_) != Z_OK) return Unexpected<TransportFailure>({TransportFailure::Kind::other, "gzip"});
            stream_ended_ = false;
        }
        // One piece per reply, allocated on first use and reused. make_unique_for_overwrite skips
        // zero-filling it.
        if (!piece_) piece_ = std::make_unique_for_overwrite<char[]>(kReadPiece);
        zs_.next_in = reinterpret_cast<Bytef*>(pending_.data() + pending_pos_);
        zs_.avail_in = static_cast<uInt>(pending_.size() - pending_pos_);
        zs_.next_out = reinterpret_cast<Bytef*>(piece_.get());
        zs_.avail_out = static_cast<uInt>(kReadPiece);
        int rc = inflate(&zs_, Z_NO_FLUSH);
        // If 12,288 bytes of the 32,768 are still free, 20,480 were decoded. pending_pos_ moves
        // past every input byte that zlib consumed.
        std::size_t produced = kReadPiece - zs_.avail_out;
        pending_pos_ = pending_.size() - zs_.avail_in;
        out.append(piece_.get(), produced);
        if (rc == Z_STREAM_END) {
            stream_ended_ = true;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return Unexpected<TransportFailure>({TransportFailure::Kind::other, "gzip data invalid"});
        }
        return produced;
    }

    std::unique_ptr<UpstreamReply> inner_;
    z_stream zs_;
    bool ok_ = false;
    bool inner_done_ = false;
    bool stream_ended_ = false;
    std::string pending_;
    std::size_t pending_pos_ = 0;
    std::unique_ptr<char[]> piece_;
};

}  // namespace

std::unique_ptr<UpstreamReply> decode_if_gzip(std::unique_ptr<UpstreamReply> reply) {
    auto encoding = reply->header("content-encoding");
    if (!encoding) return reply;
    // Trimming and lowercasing let " GZIP " match. A list such as "gzip, br" does not match, and
    // its reply passes through undecoded.
    auto e = utf8::ascii_lower(utf8::trim(*encoding));
    if (e != "gzip" && e != "x-gzip") return reply;
    return std::make_unique<GzipReply>(std::move(reply));
}

}  // namespace vorn::bridge
