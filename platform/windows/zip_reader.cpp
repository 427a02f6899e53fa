/*
 * Reads a ZIP archive from disk and streams its entries out. open measures the file and calls
 * read_directory, which finds the end record in the file's tail, follows the zip64 locator when a
 * field is saturated, and parses every central directory entry into entries_. extract then works
 * from one ZipEntry: it reads the local header to find where the data starts, copies stored data
 * or inflates deflated data in pieces, and hands each piece to the caller's sink. It runs a CRC
 * over everything handed over. read_at is the bounds-checked positioned read shared by both, and
 * all of them share the one open FILE, whose position each seek resets.
 */
#include "windows/zip_reader.hpp"

#include "util/utf8.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorn::platform::win {
namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
// The end record's fixed part is 22 bytes, and its comment length is a 16-bit field, so the record
// always starts within the last 22 + 65,535 bytes.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::size_t kReadBuffer = 8 * 1024;
// Raw data is read in 8 KiB chunks, and inflated output is handed to the sink in pieces of at most
// 64 KiB.
constexpr std::size_t kPiece = 64 * 1024;
// A 32-bit field stored as all ones means its real value is in the zip64 extra field or record.
constexpr std::uint32_t kNoValue32 = 0xFFFFFFFF;

Unexpected<ZipError> damaged() { return Unexpected<ZipError>{{ZipError::damaged, 0}}; }

// Little-endian: the bytes 0x34 0x12 give 0x1234.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const unsigned char* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

// Fields of an extra block: (id, data) pairs; a block that runs past its end
// makes the whole entry damaged.
template <class F>
bool for_each_extra(std::string_view extra, F&& field) {
    while (!extra.empty()) {
        // Each field has a 4-byte header holding the id and the data size; fewer than 4 bytes left
        // means the header itself is cut off.
        if (extra.size() < 4) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
        const std::uint16_t id = u16(p);
        const std::size_t size = u16(p + 2);
        // Subtracting first cannot wrap, since the size is known to be at least 4 here.
        if (extra.size() - 4 < size) return false;
        if (!field(id, extra.substr(4, size))) return false;
        extra.remove_prefix(4 + size);
    }
    return true;
}

// Indexed by byte - 0x80: only bytes 0x80 to 0xFF need the table, because the lower half is copied
// unchanged.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310,
    0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0,
};

// The name as libzip guesses it: UTF-8 when flagged or when the bytes are
// valid UTF-8, else code page 437; an Info-ZIP Unicode path field that
// matches the stored name wins.
std::string entry_name(std::string_view raw, std::uint16_t flags, std::string_view extra) {
    std::string unicode;
    for_each_extra(extra, [&](std::uint16_t id, std::string_view data) {
        // The field layout is a version byte (1), then a CRC-32 of the stored name, then the name
        // in UTF-8 from offset 5.
        if (id == 0x7075 && data.size() >= 5 && data[0] == 1) {
            const auto* p = reinterpret_cast<const unsigned char*>(data.data());
            // The CRC is taken over the raw stored bytes, so a field whose CRC does not match the
            // name beside it is ignored.
            const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size()));
            if (u32(p + 1) == crc && utf8::is_valid(data.substr(5))) unicode = std::string(data.substr(5));
        }
        return true;
    });
    // A matching field with an empty name counts as absent, and the checks below decide.
    if (!unicode.empty()) return unicode;
    // Flag bit 0x0800 marks the name as UTF-8.
    if ((flags & 0x0800) || utf8::is_valid(raw)) return std::string(raw);
    return cp437_to_utf8(raw);
}

}  // namespace

std::string cp437_to_utf8(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        const char16_t u = kCp437High[c - 0x80];
        // Every table value fits in 16 bits, so two or three bytes suffice. 0x0100 becomes C4 80,
        // and 0x2000 becomes E2 80 80.
        if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
    return out;
}

Expected<ZipArchive, ZipError> ZipArchive::open(const std::filesystem::path& path) {
    ZipArchive archive;
    // Opened with the wide-character call, so paths outside the ANSI code page still open.
    archive.file_.reset(::_wfopen(path.c_str(), L"rb"));
    if (!archive.file_) return Unexpected<ZipError>{{ZipError::missing, errno}};
    // The size comes from seeking to the end. The 64-bit calls keep files over 2 GiB right, and
    // every later read is checked against this size.
    if (::_fseeki64(archive.file_.get(), 0, SEEK_END) != 0) return Unexpected<ZipError>{{ZipError::io, errno}};
    const auto size = ::_ftelli64(archive.file_.get());
    if (size < 0) return Unexpected<ZipError>{{ZipError::io, errno}};
    archive.file_size_ = static_cast<std::uint64_t>(size);
    if (auto read = archive.read_directory(); !read) return Unexpected<ZipError>{read.error()};
    return archive;
}

// This is a linear scan, and the directory may hold duplicate names, so the earliest one wins.
const ZipEntry* ZipArchive::find(std::string_view name) const {
    for (const auto& e : entries_) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

Expected<void, ZipError> ZipArchive::read_at(std::uint64_t offset, void* out, std::size_t size) {
    // Checked this way round so that offset + size cannot overflow.
    if (offset > file_size_ || size > file_size_ - offset) return damaged();
    if (::_fseeki64(file_.get(), static_cast<long long>(offset), SEEK_SET) != 0) {
        return Unexpected<ZipError>{{ZipError::io, errno}};
    }
    if (std::fread(out, 1, size, file_.get()) != size) {
        // A short read without a stream error means the file ended early, which is treated as
        // damage. EIO stands in when errno was left at 0, so the error always carries a nonzero
        // code.
        if (std::ferror(file_.get())) return Unexpected<ZipError>{{ZipError::io, errno ? errno : EIO}};
        return damaged();
    }
    return {};
}

Expected<void, ZipError> ZipArchive::read_directory() {
    // The end record is in the last 22 + 65,535 bytes; the last signature
    // whose comment reaches exactly to the end of the file is the real one,
    // else the last one found.
    const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size_, kEndSize + kMaxComment));
    // Files shorter than 22 bytes cannot hold an end record.
    if (tail_size < kEndSize) return damaged();
    std::vector<unsigned char> tail(tail_size);
    if (auto r = read_at(file_size_ - tail_size, tail.data(), tail_size); !r) return r;
    std::size_t end_at = std::string::npos;
    // The scan runs backwards from the last position where a whole record fits. For a 1,000-byte
    // file it starts at 978, where a comment length of 0 gives 978 + 22 + 0 = 1000 and stops the
    // scan.
    for (std::size_t i = tail_size - kEndSize + 1; i-- > 0;) {
        if (u32(&tail[i]) != kEndOfDirectory) continue;
        if (end_at == std::string::npos) end_at = i;
        if (i + kEndSize + u16(&tail[i + 20]) == tail_size) {
            end_at = i;
            break;
        }
    }
    if (end_at == std::string::npos) return damaged();
    const unsigned char* end = &tail[end_at];
    const std::uint64_t end_offset = file_size_ - tail_size + end_at;
    // Nonzero disk numbers at +4 and +6 mark a multi-disk archive.
    if (u16(end + 4) != 0 || u16(end + 6) != 0) return damaged();  // split archives are not read
    // Entry count, directory size and directory offset sit at +10, +12 and +16.
    std::uint64_t count = u16(end + 10);
    std::uint64_t directory_size = u32(end + 12);
    std::uint64_t directory_offset = u32(end + 16);

    if (count == 0xFFFF || directory_size == kNoValue32 || directory_offset == kNoValue32) {
        // zip64: a locator just before the end record points at the zip64 end record.
        if (end_offset < 20) return damaged();
        unsigned char locator[20];
        if (auto r = read_at(end_offset - 20, locator, sizeof locator); !r) return r;
        if (u32(locator) != kZip64Locator) return damaged();
        unsigned char record[56];
        if (auto r = read_at(u64(locator + 8), record, sizeof record); !r) return r;
        if (u32(record) != kZip64End) return damaged();
        count = u64(record + 32);
        directory_size = u64(record + 40);
        directory_offset = u64(record + 48);
    }
    // Each directory entry takes at least 46 bytes, so a count above size / 46 cannot be true.
    // This also caps the reserve below.
    if (directory_size > kMaxCentralDirectory || directory_offset > file_size_ ||
        directory_size > file_size_ - directory_offset || count > directory_size / 46) {
        return damaged();
    }
    std::vector<unsigned char> directory(static_cast<std::size_t>(directory_size));
    if (auto r = read_at(directory_offset, directory.data(), directory.size()); !r) return r;

    std::size_t at = 0;
    entries_.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        // The fixed part of an entry is 46 bytes. The name, extra and comment lengths sit at +28,
        // +30 and +32, and the local header offset sits at +42.
        if (directory.size() - at < 46 || u32(&directory[at]) != kDirectoryEntry) return damaged();
        const unsigned char* h = &directory[at];
        const std::size_t name_size = u16(h + 28), extra_size = u16(h + 30), comment_size = u16(h + 32);
        // The three lengths are 16-bit values, so their sum cannot overflow size_t.
        if (directory.size() - at - 46 < name_size + extra_size + comment_size) return damaged();
        const std::string_view raw_name(reinterpret_cast<const char*>(h + 46), name_size);
        const std::string_view extra(reinterpret_cast<const char*>(h + 46 + name_size), extra_size);
        ZipEntry entry;
        const std::uint16_t flags = u16(h + 8);
        entry.encrypted = (flags & 0x0001) != 0;
        entry.method = u16(h + 10);
        entry.crc = u32(h + 16);
        entry.compressed_size = u32(h + 20);
        entry.size = u32(h + 24);
        entry.local_offset = u32(h + 42);
        // zip64 values replace, in this order, those stored as all ones.
        const bool ok = for_each_extra(extra, [&](std::uint16_t id, std::string_view data) {
            if (id != 0x0001) return true;
            const auto* p = reinterpret_cast<const unsigned char*>(data.data());
            std::size_t used = 0;
            // The zip64 extra field holds only the values that are saturated, in this order. For
            // example, if only the offset is all ones, its 8 bytes come first.
            for (std::uint64_t* field : {&entry.size, &entry.compressed_size, &entry.local_offset}) {
                if (*field != kNoValue32) continue;
                if (data.size() - used < 8) return false;
                *field = u64(p + used);
                used += 8;
            }
            return true;
        });
        if (!ok) return damaged();
        // The name is decoded only after the extra block has been checked, since entry_name
        // ignores malformed extra fields.
        entry.name = entry_name(raw_name, flags, extra);
        entries_.push_back(std::move(entry));
        at += 46 + name_size + extra_size + comment_size;
    }
    return {};
}

// Only method 0 (stored) and method 8 (deflated) are read.
Expected<std::uint64_t, ZipError> ZipArchive::extract(const ZipEntry& entry, std::uint64_t limit, const Sink& sink) {
    if (entry.encrypted || (entry.method != 0 && entry.method != 8)) return damaged();
    unsigned char local[30];
    if (auto r = read_at(entry.local_offset, local, sizeof local); !r) return Unexpected<ZipError>{r.error()};
    if (u32(local) != kLocalHeader) return damaged();
    // The local header's own name and extra lengths at +26 and +28 decide where the data begins,
    // and they may differ from the central directory's.
    const std::uint64_t data_at = entry.local_offset + 30 + u16(local + 26) + u16(local + 28);
    if (data_at > file_size_ || entry.compressed_size > file_size_ - data_at) return damaged();
    if (::_fseeki64(file_.get(), static_cast<long long>(data_at), SEEK_SET) != 0) {
        return Unexpected<ZipError>{{ZipError::io, errno}};
    }

    // One byte past the limit is let through so the caller can tell that the entry is larger. With
    // limit 100, a 500-byte stored entry hands over 101 bytes and returns 101.
    const std::uint64_t most = limit == UINT64_MAX ? limit : limit + 1;
    std::uint64_t left_in = entry.compressed_size;
    std::uint64_t given = 0;
    uLong crc = ::crc32(0, nullptr, 0);
    std::vector<char> input(kReadBuffer);
    std::vector<char> piece(kPiece);

    auto read_more = [&]() -> Expected<std::size_t, ZipError> {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_in, input.size()));
        const std::size_t n = std::fread(input.data(), 1, want, file_.get());
        if (n != want) {
            if (std::ferror(file_.get())) return Unexpected<ZipError>{{ZipError::io, errno ? errno : EIO}};
            return damaged();
        }
        left_in -= n;
        return n;
    };
    auto hand_over = [&](const char* data, std::size_t size) -> Expected<void, ZipError> {
        // The last piece is trimmed so that given never passes most, and the CRC covers only what
        // was handed over.
        const std::size_t allowed = static_cast<std::size_t>(std::min<std::uint64_t>(size, most - given));
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(allowed));
        given += allowed;
        // An empty piece never reaches the sink, and a sink returning false ends the read with a
        // stopped error.
        if (allowed > 0 && !sink(std::string_view(data, allowed))) return Unexpected<ZipError>{{ZipError::stopped, 0}};
        return {};
    };

    if (entry.method == 0) {
        while (left_in > 0 && given < most) {
            auto n = read_more();
            if (!n) return Unexpected<ZipError>{n.error()};
            if (auto h = hand_over(input.data(), *n); !h) return Unexpected<ZipError>{h.error()};
        }
    } else {
        z_stream z{};
        // Negative window bits select a raw deflate stream with no zlib header, which is how ZIP
        // stores it.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return damaged();
        // The guard frees the inflate state on every return below.
        struct End {
            z_stream* z;
            ~End() { inflateEnd(z); }
        } end{&z};
        bool finished = false;
        while (!finished && given < most) {
            if (z.avail_in == 0) {
                // Input is used up but the stream has not ended, so the compressed size is too
                // short for its data.
                if (left_in == 0) return damaged();  // the data ends inside the stream
                auto n = read_more();
                if (!n) return Unexpected<ZipError>{n.error()};
                z.next_in = reinterpret_cast<Bytef*>(input.data());
                z.avail_in = static_cast<uInt>(*n);
            }
            z.next_out = reinterpret_cast<Bytef*>(piece.data());
            z.avail_out = static_cast<uInt>(piece.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                finished = true;
            } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_in == 0)) {
                return damaged();
            }
            if (auto h = hand_over(piece.data(), piece.size() - z.avail_out); !h) return Unexpected<ZipError>{h.error()};
        }
    }
    // Cut at the limit: the data past it was never read, so nothing to check.
    if (given > limit) return given;
    // The CRC is checked only after the whole entry has been read.
    if (crc != entry.crc) return damaged();
    return given;
}

}  // namespace vorn::platform::win
