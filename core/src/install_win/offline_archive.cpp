/*
 * Extracts one named entry from a zip archive into a destination file, up to a size ceiling.
 * open_offline_package first checks that the archive opens as a plain file, then opens it
 * read-only with libzip and locates the entry. It rejects encrypted or oversized entries and
 * streams the rest out in 1 MiB chunks. A missing entry, or a name that is empty or ends in a
 * separator, is not an error but an outcome with missing set. Any failure after the destination is
 * created removes the partial file, and the archive is discarded, never written back.
 */
#include "install_win/offline_archive.hpp"

#include "util/file_open.hpp"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace vorn::install_win {
namespace {

namespace fs = std::filesystem;

struct ArchiveCloser {
    void operator()(zip_t* z) const {
        // zip_discard closes without saving, which suits an archive opened read-only.
        if (z) zip_discard(z);
    }
};
struct EntryCloser {
    void operator()(zip_file_t* f) const {
        if (f) zip_fclose(f);
    }
};
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// A read failure of the archive's data: damaged data, or the system's own error.
AppError read_failure(zip_error_t* error) {
    // Read and memory errors carry a system errno, passed on as an I/O error (EIO when it is 0);
    // every other libzip code is reported as a damaged archive.
    const int code = zip_error_code_zip(error);
    if (code == ZIP_ER_READ || code == ZIP_ER_MEMORY) {
        const int sys = zip_error_code_system(error);
        return app_error_from_errno(sys != 0 ? sys : EIO);
    }
    return AppError::make("invalid_input", kDamagedArchive);
}

}  // namespace

Result<EntryOutcome> open_offline_package(const fs::path& archive, std::string_view entry, const fs::path& destination,
                                          std::uint64_t largest) {
    {
        // A file that cannot be opened at all gets the not-found answer before libzip's own open
        // codes are consulted.
        std::unique_ptr<std::FILE, FileCloser> probe(util::open_file(archive, "rb"));
        if (!probe) return fail("not_found", "找不到这个安装包，它可能被移走了。");
    }
    int open_error = 0;
    std::unique_ptr<zip_t, ArchiveCloser> zip(zip_open(archive.c_str(), ZIP_RDONLY, &open_error));
    if (!zip) {
        if (open_error == ZIP_ER_NOENT || open_error == ZIP_ER_OPEN) return fail("not_found", "找不到这个安装包，它可能被移走了。");
        return fail("invalid_input", kDamagedArchive);
    }
    // Checked after opening, so a damaged archive is still reported even when the name is a
    // directory.
    if (entry.empty() || entry.back() == '/' || entry.back() == '\\') return EntryOutcome{true, 0};
    // Names stored without the UTF-8 flag are read as code page 437 (ZIP_FL_ENC_GUESS).
    const std::string name(entry);
    const zip_int64_t index = zip_name_locate(zip.get(), name.c_str(), ZIP_FL_ENC_GUESS);
    if (index < 0) return EntryOutcome{true, 0};

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
        return fail("invalid_input", kDamagedArchive);
    }
    // Each stat field counts only when its valid bit is set; an entry without a known size is
    // still capped by the read loop.
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
        return fail("invalid_input", kDamagedArchive);
    }
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > largest) return fail("invalid_input", kEntryTooLarge);
    std::unique_ptr<zip_file_t, EntryCloser> data(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(index), 0));
    if (!data) return fail("invalid_input", kDamagedArchive);

    std::unique_ptr<std::FILE, FileCloser> out(util::open_file(destination, "wb"));
    if (!out) return fail(app_error_from_errno(errno));

    // Closes the output first and then deletes it, so no truncated entry stays at the destination.
    auto failed = [&](AppError error) -> Result<EntryOutcome> {
        out.reset();
        remove_quietly(destination);
        return fail(std::move(error));
    };
    std::vector<char> buffer(1'048'576);
    std::uint64_t written = 0;
    for (;;) {
        // Never more than one byte past the limit, whatever the header said.
        const std::uint64_t room = largest + 1 - written;
        const auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(buffer.size(), room));
        const zip_int64_t n = zip_fread(data.get(), buffer.data(), want);
        if (n < 0) return failed(read_failure(zip_file_get_error(data.get())));
        if (n == 0) break;
        written += static_cast<std::uint64_t>(n);
        if (written > largest) return failed(AppError::make("invalid_input", kEntryTooLarge));
        if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out.get()) != static_cast<std::size_t>(n)) {
            return failed(app_error_from_errno(errno));
        }
    }
    if (std::fflush(out.get()) != 0) return failed(app_error_from_errno(errno));
    // release hands the FILE to fclose so the closer does not close it a second time; a failed
    // close still deletes the file.
    if (std::fclose(out.release()) != 0) {
        const int err = errno;
        remove_quietly(destination);
        return fail(app_error_from_errno(err));
    }
    // missing is false and the count is the exact number of bytes written.
    return EntryOutcome{false, written};
}

}  // namespace vorn::install_win
