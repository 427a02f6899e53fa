/*
 * Parses minisign public keys and signature files and verifies releases against them. Both parsers
 * accept the file text or its base64 form, split it into non-blank lines and copy fixed-size
 * decoded blobs into the structs. Verification checks library readiness and matching key ids, then
 * the signature over the bytes or their BLAKE2b-512 digest, then the global signature that binds
 * the trusted comment, and finally the version named in that comment.
 */
#include "update/minisign.hpp"

#include "util/encoding.hpp"
#include "util/path_text.hpp"
#include "util/signature.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

namespace vorn::update {

using encoding::base64_decode;
namespace crypto = vorn::signature;

namespace {

// Splits on "\n", strips a trailing "\r" and drops blank lines, so "a\r\n\nb" gives ["a", "b"];
// the views point into `text`, which must outlive them.
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!utf8::is_blank(line)) lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
    std::memcpy(out.data(), bytes.data(), N);
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

Expected<MinisignKey, std::string> parse_minisign_key(std::string_view text) {
    std::string_view trimmed = utf8::trim(text);
    std::string file;
    // Tried in order: the file text itself, base64 of the file text, and otherwise the input as
    // the bare key line.
    if (trimmed.starts_with(kUntrusted)) {
        file = std::string(trimmed);
    } else if (auto decoded = base64_decode(trimmed); decoded && decoded->starts_with(kUntrusted)) {
        file = *decoded;
    } else {
        file = std::string(trimmed);  // a bare key line
    }
    auto lines = text_lines(file);
    if (lines.empty()) return unexpected(std::string("public key is empty"));
    // In the file form the key is the second line; a lone comment line gives an empty key line,
    // which the checks below refuse.
    std::string_view key_line = lines.front().starts_with(kUntrusted) ? (lines.size() > 1 ? lines[1] : "") : lines[0];
    auto raw = base64_decode(utf8::trim(key_line));
    // 42 bytes = 2 algorithm bytes + 8 key id + 32 public key; keys accept only "Ed".
    if (!raw || raw->size() != 42) return unexpected(std::string("public key is not a minisign key"));
    if (raw->compare(0, 2, "Ed") != 0) return unexpected(std::string("public key has an unknown algorithm"));
    MinisignKey key;
    copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
    copy_into(key.public_key, std::string_view(*raw).substr(10, 32));
    return key;
}

Expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
    std::string_view trimmed = utf8::trim(text);
    std::string file;
    if (trimmed.starts_with(kUntrusted)) {
        file = std::string(trimmed);
    } else if (auto decoded = base64_decode(trimmed)) {
        file = *decoded;
    } else {
        return unexpected(std::string("signature is neither a signature file nor base64"));
    }
    auto lines = text_lines(file);
    // Exactly four non-blank lines: untrusted comment, signature, trusted comment, global
    // signature.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return unexpected(std::string("signature file is malformed"));
    }
    auto sig = base64_decode(utf8::trim(lines[1]));
    // 74 bytes = 2 algorithm bytes + 8 key id + 64 signature.
    if (!sig || sig->size() != 74) return unexpected(std::string("signature line is malformed"));
    MinisignSignature out;
    std::string_view algorithm = std::string_view(*sig).substr(0, 2);
    if (algorithm == "ED") {
        out.prehashed = true;
    } else if (algorithm != "Ed") {
        return unexpected(std::string("signature has an unknown algorithm"));
    }
    copy_into(out.key_id, std::string_view(*sig).substr(2, 8));
    copy_into(out.signature, std::string_view(*sig).substr(10, 64));
    // Only "\r" was removed, so any trailing blanks stay in the comment and are covered by the
    // global signature.
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = base64_decode(utf8::trim(lines[3]));
    if (!global || global->size() != 64) return unexpected(std::string("trusted comment signature is malformed"));
    copy_into(out.global_signature, *global);
    return out;
}

std::string signed_version(std::string_view trusted_comment) {
    std::size_t pos = 0;
    while (pos < trusted_comment.size()) {
        // E.g. "timestamp:1\tversion:1.2.3" yields "1.2.3"; consecutive separators give empty
        // fields that never match, and the first "version:" field wins.
        auto end = trusted_comment.find_first_of("\t ", pos);
        if (end == std::string_view::npos) end = trusted_comment.size();
        std::string_view field = trusted_comment.substr(pos, end - pos);
        if (field.starts_with("version:")) return std::string(field.substr(8));
        pos = end + 1;
    }
    return {};
}

namespace {

// Checks the signature over `message` (the file's bytes, or their hash for
// "ED"), then the trusted comment and the version it states.
Expected<void, std::string> verify_signed(const MinisignKey& key, const MinisignSignature& signature,
                                          std::string_view message, std::string_view expected_version) {
    if (!crypto::ed25519_verify(signature.signature, message, key.public_key)) {
        return unexpected(std::string("signature does not match the package"));
    }
    // The global signature covers the 64 signature bytes followed by the trusted comment, tying
    // the comment to this signature.
    std::string global(signature.signature.begin(), signature.signature.end());
    global += signature.trusted_comment;
    if (!crypto::ed25519_verify(signature.global_signature, global, key.public_key)) {
        return unexpected(std::string("trusted comment signature does not match"));
    }
    std::string version = signed_version(signature.trusted_comment);
    // A bare "version:" field also gives empty and is refused here.
    if (version.empty()) return unexpected(std::string("signature does not state its version"));
    if (version != expected_version) {
        return unexpected("signature is for version " + version + ", not " + std::string(expected_version));
    }
    return {};
}

Expected<void, std::string> check_ready(const MinisignKey& key, const MinisignSignature& signature) {
    if (!crypto::ready()) return unexpected(std::string("the signature library could not be initialised"));
    // Compared before any hashing, so a signature from another key fails with its own message.
    if (signature.key_id != key.key_id) return unexpected(std::string("signed with another key"));
    return {};
}

}  // namespace

Expected<void, std::string> verify_release(const MinisignKey& key, const MinisignSignature& signature,
                                           std::string_view data, std::string_view expected_version) {
    if (auto ready = check_ready(key, signature); !ready) return ready;
    if (!signature.prehashed) return verify_signed(key, signature, data, expected_version);
    // For "ED" the 64-byte digest is what was signed, not the data.
    const auto hash = crypto::blake2b_512(data);
    return verify_signed(key, signature, std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()),
                         expected_version);
}

Expected<void, std::string> verify_release_file(const MinisignKey& key, const MinisignSignature& signature,
                                                const std::filesystem::path& file, std::string_view expected_version,
                                                std::uint64_t max_whole_bytes) {
    if (auto ready = check_ready(key, signature); !ready) return ready;
    std::ifstream in(file, std::ios::binary);
    if (!in) return unexpected("the package file " + util::path_to_utf8(file) + " cannot be read");
    // A 1 MiB read buffer (1 << 20 bytes).
    std::vector<char> piece(1 << 20);
    if (!signature.prehashed) {
        std::string whole;
        // read fails on the short final piece but gcount still holds its bytes, so they are
        // appended; the loop ends when gcount is 0.
        while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
            whole.append(piece.data(), static_cast<std::size_t>(in.gcount()));
            // Checked after each append, so memory can reach the limit plus one piece before
            // refusal.
            if (whole.size() > max_whole_bytes) return unexpected(std::string("the package is too large for an \"Ed\" signature"));
        }
        // bad() separates a read error from the end of file that also ends the loop.
        if (in.bad()) return unexpected("the package file " + util::path_to_utf8(file) + " cannot be read");
        return verify_signed(key, signature, whole, expected_version);
    }
    crypto::Blake2b512 hasher;
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
        hasher.update(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount())));
    }
    if (in.bad()) return unexpected("the package file " + util::path_to_utf8(file) + " cannot be read");
    const auto hash = hasher.finish();
    return verify_signed(key, signature, std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()),
                         expected_version);
}

}  // namespace vorn::update
