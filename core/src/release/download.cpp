/*
 * Downloads the Codex package named in the release manifest into a folder under the app home,
 * resuming from a ".part" file, checking size and SHA-256 and renaming the finished partial to the
 * package's name. download_package claims the service's download_in_progress flag, runs
 * download_steps and passes the path to an optional callback while the flag is still held.
 * download_steps reuses a verified package if one is present, else tries each published address up
 * to three times through download_attempt. download_attempt streams one response through header
 * and data callbacks that write the partial file. service.download_cancel is cleared at the start
 * and checked between attempts and on every chunk.
 */
#include "release/download.hpp"

#include "release/manifest.hpp"
#include "service/atomic_write.hpp"
#include "util/encoding.hpp"
#include "util/file_open.hpp"
#include "util/links.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <vector>

namespace vorn::release {
namespace {

namespace fs = std::filesystem;

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Only printable ASCII and tab are accepted, so a Content-Range with control or non-ASCII bytes is
// treated as a mismatch.
bool visible_ascii_or_tab(std::string_view text) {
    for (char c : text) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

// Clears the in-progress flag however the download ends.
struct DownloadFlag {
    service::Service& service;
    // Runs on every return from download_package after the flag was claimed, including early
    // failures and after the callback.
    ~DownloadFlag() { service.download_in_progress.store(false); }
};

struct Target {
    std::string url;
    fs::path partial;
    std::uint64_t size = 0;
};

// One attempt against one address: resumes from the partial file, at most
// two requests (the second only after a 416 to a ranged first one).
Result<> download_attempt(service::Service& service, const Target& target, const DownloadProgress& progress) {
    // A missing file, a link or a non-regular file counts as zero bytes. A partial larger than the
    // published size is deleted and restarted; one of exactly that size returns without a request,
    // leaving the hash check to the caller.
    std::uint64_t offset = is_plain_file(target.partial).value_or(0);
    if (offset > target.size) {
        remove_quietly(target.partial);
        offset = 0;
    }
    if (offset == target.size) return {};

    // The second request happens only when the first, ranged one got 416: the partial is then
    // deleted and fetched again with no Range header.
    for (int request_no = 0; request_no < 2; ++request_no) {
        service::HttpRequest request;
        request.url = target.url;
        request.headers = {{"User-Agent", service.user_agent}};
        if (offset > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");

        File file;
        std::optional<AppError> failure;
        bool delete_partial = false;
        bool again_from_zero = false;
        bool first_chunk = true;
        std::int64_t last_report = 0;

        // Returning false stops the transfer. For 206, the start in Content-Range must equal the
        // resume offset, or the partial is deleted. A 200 means the whole body is coming, so the
        // offset drops to zero and the file is truncated. Example: offset 1000 with a 200 reply
        // opens the partial with "wb" and counts from 0.
        auto on_head = [&](long status, const service::HeaderList& headers) {
            if (status == 206) {
                std::optional<std::string_view> range;
                for (const auto& [name, value] : headers) {
                    if (name == "content-range") {
                        range = value;
                        break;
                    }
                }
                if (!range || !visible_ascii_or_tab(*range) || parse_content_range(*range) != offset) {
                    failure = AppError::make("server", kRangeMismatch);
                    delete_partial = true;
                    return false;
                }
            } else if (status == 200) {
                offset = 0;
            } else if (status == 416 && request_no == 0 && offset > 0) {
                again_from_zero = true;
                return false;
            } else {
                failure = AppError::make("server", "下载处暂时取不到安装包（HTTP " + std::to_string(status) + "）。");
                return false;
            }
            // A nonzero offset here can only follow a 206 whose range matched.
            if (offset > 0) {
                // Appending never creates the file: the resume point must be the file that is there.
                std::error_code ec;
                if (!fs::is_regular_file(target.partial, ec)) {
                    failure = app_error_from_errno(ENOENT);
                    return false;
                }
                file.reset(util::open_file(target.partial, "ab"));
            } else {
                // Starting over never writes through a link someone left under the partial file's name.
                std::error_code ec;
                if (util::is_link(target.partial)) util::remove_entry(target.partial, ec);
                file.reset(util::open_file(target.partial, "wb"));
            }
            if (!file) {
                failure = app_error_from_errno(errno);
                return false;
            }
            progress(offset, target.size);
            return true;
        };
        // The offset grows before the write, so a body exceeding the published size is caught
        // before the extra chunk is written, and the partial is then deleted. Progress is reported
        // for the first chunk and then at most once every 200 ms of steady time.
        auto on_data = [&](std::string_view chunk) {
            if (service.download_cancel.load()) {
                failure = AppError::make("cancelled", kDownloadCancelled);
                return false;
            }
            offset += chunk.size();
            if (offset > target.size) {
                failure = AppError::make("server", kLargerThanPublished);
                delete_partial = true;
                return false;
            }
            if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
                failure = app_error_from_errno(errno);
                return false;
            }
            const std::int64_t now = service.clock->steady_millis();
            if (first_chunk || now - last_report >= 200) {
                progress(offset, target.size);
                last_report = now;
            }
            first_chunk = false;
            return true;
        };

        auto sent = service.download_client->send_streaming(request, on_head, on_data);
        // The file is closed before any result is judged. had_file is false when the header
        // callback never opened one.
        const bool had_file = static_cast<bool>(file);
        const bool closed_ok = !file || std::fclose(file.release()) == 0;
        if (delete_partial) remove_quietly(target.partial);
        // An error set by a callback takes precedence over the transport result, since stopping
        // from a callback also ends the transfer.
        if (failure) return fail(std::move(*failure));
        if (!sent) return fail(download_network_error(sent.error()));
        if (again_from_zero) {
            remove_quietly(target.partial);
            offset = 0;
            continue;
        }
        if (!closed_ok) return fail(app_error_from_errno(errno));
        // The transfer reported success without ever opening the file.
        if (!had_file) return fail("network", kDownloadInterrupted);
        progress(offset, target.size);
        // A short body fails, but the partial is kept, so the next attempt resumes from it.
        if (offset < target.size) return fail("network", kDownloadInterrupted);
        return {};
    }
    return fail("server", "下载处暂时取不到安装包（HTTP 416）。");
}

Result<fs::path> download_steps(service::Service& service, const DownloadProgress& progress) {
    // Clearing first keeps a cancel left from an earlier download from stopping this one.
    service.download_cancel.store(false);
    auto manifest = fetch_release_manifest(service, false);
    // A manifest fetch error and a manifest without a Codex package both become not_found.
    if (!manifest || !manifest->codex) return fail("not_found", kNoOnlinePackage);
    if (service.download_cancel.load()) return fail("cancelled", kDownloadCancelled);

    const fs::path folder = download_folder(service);
    // Pruning empties this folder: a link in its place goes as a link first.
    if (std::error_code link_ec; !util::remove_link_at(folder, link_ec)) {
        return fail("io", "下载文件夹 " + utf8::decode_lossy(util::path_to_utf8(folder)) +
                              " 是一个链接，删不掉它，所以没有下载，也没有动它指向的文件。请删掉这个链接后再试。");
    }
    if (auto made = service::ensure_dir(folder); !made) return fail(made.error());

    const ReleasePackage& package = *manifest->codex;
    // Names from the manifest are treated as UTF-8, and the partial uses the same name plus
    // ".part".
    const fs::path package_path = folder / fs::u8path(package.file);
    const fs::path partial_path = folder / fs::u8path(package.file + ".part");

    bool done = false;
    // An existing package is reused only if it is a plain file of exactly the published size and
    // its hash matches; a mismatch falls through to downloading, and an I/O error while hashing
    // aborts.
    if (is_plain_file(package_path) == package.size) {
        auto match = sha256_file(package_path, package.sha256);
        if (!match) return fail(match.error());
        if (*match) {
            prune_downloads(folder, package_path);
            progress(package.size, package.size);
            done = true;
        }
    }

    if (!done) {
        // Keeping only the partial deletes a mismatched package file and any other download, while
        // the partial survives for resuming.
        prune_downloads(folder, partial_path);
        std::optional<AppError> last_error;
        for (const auto& url : package.urls) {
            const Target target{url, partial_path, package.size};
            bool next_address = false;
            // After a failed attempt the same address is retried only if the partial grew;
            // otherwise the loop moves to the next address. Example: a partial at 0 that reaches 5
            // MB before failing is retried from 5 MB; a second failure with no growth moves on.
            for (int attempt = 0; attempt < 3 && !next_address && !done; ++attempt) {
                if (service.download_cancel.load()) return fail("cancelled", kDownloadCancelled);
                const std::uint64_t before = is_plain_file(partial_path).value_or(0);
                auto outcome = download_attempt(service, target, progress);
                if (!outcome) {
                    if (outcome.error().code == "cancelled") return fail(std::move(outcome.error()));
                    last_error = std::move(outcome.error());
                    const auto after = is_plain_file(partial_path);
                    next_address = !(after && *after > before);
                    continue;
                }
                auto match = sha256_file(partial_path, package.sha256);
                if (!match) return fail(match.error());
                // A finished file with the wrong hash is deleted and the next address is tried; a
                // hashing error ends the whole download.
                if (!*match) {
                    remove_quietly(partial_path);
                    last_error = AppError::make("invalid_input", kDigestMismatch);
                    next_address = true;
                    continue;
                }
                std::error_code ec;
                fs::rename(partial_path, package_path, ec);
                if (ec) return fail(app_error_from_io(ec));
                progress(package.size, package.size);
                done = true;
            }
            if (done) break;
        }
        // With no addresses listed, or none succeeding without an error, the failure is
        // kDownloadInterrupted.
        if (!done) return fail(last_error.value_or(AppError::make("network", kDownloadInterrupted)));
    }

    // A cancel arriving during the final hash or rename is still reported as cancelled, though the
    // renamed package stays on disk.
    if (service.download_cancel.load()) return fail("cancelled", kDownloadCancelled);
    return package_path;
}

}  // namespace

// Timeouts and connection failures get their own messages; every other transport error kind is
// reported as an interrupted download.
AppError download_network_error(const service::TransportError& error) {
    switch (error.kind) {
    case service::TransportError::timeout: return AppError::make("network", "连接下载处超时，请检查网络后重试。");
    case service::TransportError::connect: return AppError::make("network", "连不上下载处，请检查网络或代理设置。");
    default: return AppError::make("network", kDownloadInterrupted);
    }
}

// Returns the first byte position of a range such as "bytes 1000-1999/5000", which gives 1000. One
// leading '+' is allowed; any other non-digit, an empty number or a value beyond 64 bits gives
// none.
std::optional<std::uint64_t> parse_content_range(std::string_view value) {
    auto trim = [](std::string_view s) { return utf8::trim(s); };
    std::string_view rest = trim(value);
    if (!rest.starts_with("bytes")) return std::nullopt;
    rest = trim(rest.substr(5));
    rest = trim(rest.substr(0, rest.find('-')));
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (ec != std::errc() || ptr != rest.data() + rest.size()) return std::nullopt;
    return n;
}

// Gives a size only for a regular file that is not a link; any error while checking gives none.
std::optional<std::uint64_t> is_plain_file(const fs::path& path) {
    std::error_code ec;
    if (util::is_link(path)) return std::nullopt;
    const auto status = fs::symlink_status(path, ec);
    if (ec || status.type() != fs::file_type::regular) return std::nullopt;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

// Deletes every regular file in the folder except `keep`, matched after lexical normalization.
// Subdirectories and entries whose type cannot be read are left, and a folder that cannot be
// opened is ignored.
void prune_downloads(const fs::path& folder, const fs::path& keep) {
    if (util::is_link(folder)) return;  // never through a link at the folder itself
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    const fs::path keep_normal = keep.lexically_normal();
    for (const auto& entry : it) {
        std::error_code entry_ec;
        if (!entry.is_regular_file(entry_ec) || entry_ec) continue;
        if (entry.path().lexically_normal() == keep_normal) continue;
        remove_quietly(entry.path());
    }
}

// Reads in 1 MiB blocks until a short read, and uses ferror to tell a read error from end of file,
// reporting EIO when errno is 0. The hex comparison ignores ASCII case, and a mismatch is false,
// not an error.
Result<bool> sha256_file(const fs::path& path, std::string_view expected_hex) {
    File file(util::open_file(path, "rb"));
    if (!file) return fail(app_error_from_errno(errno));
    encoding::Sha256 hasher;
    std::vector<char> buffer(1'048'576);
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (n > 0 && !hasher.update(std::string_view(buffer.data(), n))) return fail("io", "核对下载的文件时出错。");
        if (n < buffer.size()) {
            if (std::ferror(file.get())) return fail(app_error_from_errno(errno ? errno : EIO));
            break;
        }
    }
    const auto digest = hasher.finish();
    if (!digest) return fail("io", "核对下载的文件时出错。");
    const std::string text = encoding::hex(*digest);
    return utf8::ascii_iequals(text, expected_hex);
}

fs::path download_folder(const service::Service& service) { return service.paths.app_home / kDownloadFolder; }

Result<fs::path> download_package(service::Service& service, const DownloadProgress& progress,
                                  const std::function<Result<>(const fs::path&)>& with_file) {
    // A second call while a download runs is refused without creating a DownloadFlag, so the
    // running download keeps the flag.
    if (service.download_in_progress.exchange(true)) return fail("invalid_input", kAlreadyDownloading);
    DownloadFlag flag{service};
    // A missing progress callback is replaced by one that does nothing, so later steps can call it
    // unchecked.
    auto path = download_steps(service, progress ? progress : DownloadProgress([](std::uint64_t, std::uint64_t) {}));
    if (path && with_file) {
        // A callback failure is returned even though the package stays in the download folder.
        if (auto used = with_file(*path); !used) return fail(std::move(used.error()));
    }
    return path;
}

}  // namespace vorn::release
