// The offline package reader of the Windows build: the same outcomes and
// errors as the libzip form, on the small ZIP reader.
#include "install_win/offline_archive.hpp"

#include "windows/zip_reader.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace vorn::install_win {
namespace {

namespace fs = std::filesystem;
using platform::win::ZipArchive;
using platform::win::ZipError;

constexpr std::string_view kPackageGone = "找不到这个安装包，它可能被移走了。";
// A 1 MiB stdio buffer, so extracted data reaches the file in large blocks.
constexpr std::size_t kWriteBuffer = 1'048'576;

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// I/O failures keep their errno, with EIO when none was recorded; every other kind of ZIP error is
// reported as a damaged archive.
AppError archive_error(const ZipError& error) {
    if (error.kind == ZipError::io) return app_error_from_errno(error.system_error ? error.system_error : EIO);
    return AppError::make("invalid_input", kDamagedArchive);
}

}  // namespace

// A missing archive gets its own not-found error; an empty name, a folder name or an absent entry
// yields EntryOutcome{true, 0} without creating the destination.
Result<EntryOutcome> open_offline_package(const fs::path& archive, std::string_view entry, const fs::path& destination,
                                          std::uint64_t largest) {
    auto zip = ZipArchive::open(archive);
    if (!zip) {
        if (zip.error().kind == ZipError::missing) return fail("not_found", kPackageGone);
        return fail(archive_error(zip.error()));
    }
    // A trailing slash or backslash marks a folder entry, which has no content to write.
    if (entry.empty() || entry.back() == '/' || entry.back() == '\\') return EntryOutcome{true, 0};
    const auto* found = zip->find(entry);
    if (!found) return EntryOutcome{true, 0};
    if (found->encrypted) return fail("invalid_input", kDamagedArchive);
    // The declared size is checked here and the count actually copied again after extraction, so
    // both are held to `largest`.
    if (found->size > largest) return fail("invalid_input", kEntryTooLarge);

    std::vector<char> buffer(kWriteBuffer);  // before the file: it must outlive the file's last flush
    std::unique_ptr<std::FILE, FileCloser> out(::_wfopen(destination.c_str(), L"wb"));
    if (!out) return fail(app_error_from_errno(errno));
    std::setvbuf(out.get(), buffer.data(), _IOFBF, buffer.size());

    // Closes the stream before deleting, so no partly written destination is left behind.
    auto failed = [&](AppError error) -> Result<EntryOutcome> {
        out.reset();
        remove_quietly(destination);
        return fail(std::move(error));
    };
    int write_error = 0;
    auto copied = zip->extract(*found, largest, [&](std::string_view piece) {
        if (std::fwrite(piece.data(), 1, piece.size(), out.get()) == piece.size()) return true;
        // A short write may leave errno at 0; EIO stands in so the error still carries a code.
        write_error = errno ? errno : EIO;
        return false;
    });
    if (!copied) {
        // stopped means the callback returned false, which only a failed write does, so the
        // write's errno is reported rather than an archive error.
        if (copied.error().kind == ZipError::stopped) return failed(app_error_from_errno(write_error));
        return failed(archive_error(copied.error()));
    }
    if (*copied > largest) return failed(AppError::make("invalid_input", kEntryTooLarge));
    // Flushed apart from the close so a failure of the buffered tail is caught and the file
    // removed.
    if (std::fflush(out.get()) != 0) return failed(app_error_from_errno(errno));
    // release() first so the deleter does not close the stream a second time.
    if (std::fclose(out.release()) != 0) {
        const int err = errno;
        remove_quietly(destination);
        return fail(app_error_from_errno(err));
    }
    return EntryOutcome{false, *copied};
}

}  // namespace vorn::install_win
