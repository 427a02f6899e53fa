/*
 * Turns the login session and cached API keys into compact JSON stored under derived entry names,
 * and keeps each entry of a file-backed store in its own file. The entry-name functions give the
 * key and the serialisers give the value. FileSecretStore::file_for maps a name to a file in the
 * store's folder by the name's SHA-256 hex. set makes sure the folder exists before each atomic
 * write, get refuses stored bytes that are not valid UTF-8, and remove treats a missing file as
 * success.
 */
#include "service/secret_store.hpp"

#include "service/file_read.hpp"

#include "service/atomic_write.hpp"
#include "util/encoding.hpp"
#include "util/json.hpp"
#include "util/links.hpp"
#include "util/utf8.hpp"
#include "util/path_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace vorn::service {

namespace fs = std::filesystem;

namespace {

// Owner-only permissions: read, write and search on the folder; read and write on each file.
constexpr mode_t kSecretFolderMode = 0700;
constexpr mode_t kSecretFileMode = 0600;

AppError unreadable_session() { return AppError{"invalid_input", "保存的登录信息无法读取。"}; }
AppError unreadable_key() { return AppError{"invalid_input", "保存的 API 密钥无法读取。"}; }

// Signed and unsigned JSON integers are both accepted; an unsigned value above INT64_MAX or a
// value of any other kind gives nullopt.
std::optional<std::int64_t> as_i64(const json::value& v) {
    if (v.is_int64()) return v.get_int64();
    if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(v.get_uint64());
    }
    return std::nullopt;
}

// Parse errors and any JSON value other than an object give nullopt; the object is moved out of
// the parsed value.
std::optional<json::object> parse_object(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed.parsed->is_object()) return std::nullopt;
    return std::move(parsed.parsed->get_object());
}

}  // namespace

std::string session_entry_name(std::string_view origin) { return "session|" + std::string(origin); }

std::string cached_key_entry_name(std::string_view origin, std::int64_t user_id, std::string_view group) {
    return "key|" + std::string(origin) + "|" + std::to_string(user_id) + "|" + std::string(group);
}

std::string serialize_session(const Session& session) {
    json::object o;
    o["cookie"] = session.cookie;
    o["user_id"] = session.user_id;
    return json::write_compact(o);
}

std::string serialize_cached_key(const CachedKey& key) {
    json::object o;
    // An absent token id is written as JSON null, so the member is always present.
    o["token_id"] = key.token_id ? json::value(*key.token_id) : json::value(nullptr);
    o["key"] = key.key;
    return json::write_compact(o);
}

Result<Session> deserialize_session(std::string_view text) {
    auto o = parse_object(text);
    if (!o) return fail(unreadable_session());
    const auto* cookie = o->if_contains("cookie");
    const auto* user_id = o->if_contains("user_id");
    // Both members are required: the cookie must be a string, and it may be empty; user_id must be
    // an integer that fits int64.
    if (!cookie || !cookie->is_string() || !user_id) return fail(unreadable_session());
    auto id = as_i64(*user_id);
    if (!id) return fail(unreadable_session());
    return Session{std::string(cookie->get_string()), *id};
}

Result<CachedKey> deserialize_cached_key(std::string_view text) {
    auto o = parse_object(text);
    if (!o) return fail(unreadable_key());
    CachedKey result;
    // A missing or null token_id both mean no id; a present value that is not an int64-sized
    // integer is an error.
    if (const auto* token_id = o->if_contains("token_id"); token_id && !token_id->is_null()) {
        auto id = as_i64(*token_id);
        if (!id) return fail(unreadable_key());
        result.token_id = *id;
    }
    const auto* key = o->if_contains("key");
    if (!key || !key->is_string()) return fail(unreadable_key());
    result.key = std::string(key->get_string());
    return result;
}

// Hashing gives a fixed-length file name that holds only hex digits, whatever characters the entry
// name has, such as '|' or ':' from an origin.
fs::path FileSecretStore::file_for(std::string_view name) const {
    return folder_ / util::path_from_utf8(encoding::sha256_hex(name) + ".secret");
}

Result<std::optional<std::string>> FileSecretStore::get(std::string_view name) const {
    // A read error is returned unchanged, and an empty optional from read_file_bytes passes
    // through as "no entry".
    auto read = read_file_bytes(file_for(name));
    if (!read) return read;
    if (*read && !utf8::is_valid(**read)) {
        return fail(app_error_from_io(std::make_error_code(std::errc::illegal_byte_sequence)));
    }
    return read;
}

Result<> FileSecretStore::set(std::string_view name, std::string_view value) const {
    // The folder is ensured on every write, so the first set creates it and a folder removed in
    // the meantime is made again.
    if (auto made = ensure_dir(folder_, kSecretFolderMode); !made) return made;
    return write_file_atomic(file_for(name), value, AtomicWriteOptions{kSecretFileMode});
}

Result<> FileSecretStore::remove(std::string_view name) const {
    const auto file = file_for(name);
    std::error_code ec;
    // Only an entry's file (or a link in its place) is removed, never a folder
    // standing there nor what a link points at.
    if (!util::is_link(file) && std::filesystem::is_directory(std::filesystem::symlink_status(file, ec))) {
        return fail(app_error_from_errno(EISDIR));
    }
    util::remove_entry(file, ec);  // a missing file is no error
    if (ec) return fail(app_error_from_io(ec));
    return {};
}

}  // namespace vorn::service
