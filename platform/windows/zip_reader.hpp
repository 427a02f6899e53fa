#pragma once
// A small ZIP reader for the Windows build (no libzip there): the central
// directory (zip64 included) is read into memory within fixed bounds, and one
// entry at a time is streamed out, stored or deflated (zlib), never more
// bytes than the caller allows. Entry names are only compared, never used as
// paths.
#include "util/expected.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::platform::win {

struct ZipError {
    enum Kind {
        missing,  // the archive file could not be opened
        damaged,  // not a ZIP archive, or a broken one (also: encrypted or an unknown method)
        io,       // the system failed to read it; `system_error` is the errno value
        stopped,  // the caller's sink asked to stop
    };
    Kind kind = damaged;
    int system_error = 0;
};

struct ZipEntry {
    std::string name;  // UTF-8: legacy names are decoded from code page 437
    bool encrypted = false;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;  // as the central directory declares it
    std::uint64_t local_offset = 0;
};

// Far above a real central directory (the MSIX package's is well under 1 MiB):
// a damaged size field cannot make the reader allocate without end.
inline constexpr std::uint64_t kMaxCentralDirectory = 64u << 20;

class ZipArchive {
public:
    static Expected<ZipArchive, ZipError> open(const std::filesystem::path& path);

    const std::vector<ZipEntry>& entries() const { return entries_; }
    // The first entry named exactly `name`; null when there is none.
    const ZipEntry* find(std::string_view name) const;

    // Streams the entry's data to `sink` in pieces and gives the number of
    // bytes handed over. Reads stop after `limit` + 1 bytes whatever the
    // headers say, so a result above `limit` means the entry is larger.
    using Sink = std::function<bool(std::string_view piece)>;
    Expected<std::uint64_t, ZipError> extract(const ZipEntry& entry, std::uint64_t limit, const Sink& sink);

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    Expected<void, ZipError> read_at(std::uint64_t offset, void* out, std::size_t size);
    Expected<void, ZipError> read_directory();

    std::unique_ptr<std::FILE, FileCloser> file_;
    std::uint64_t file_size_ = 0;
    std::vector<ZipEntry> entries_;
};

// Code page 437 (the ZIP format's legacy name encoding) to UTF-8.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace vorn::platform::win
