/*
 * Builds ZIP archives with libzip for the installation tests. write_zip turns a list of entries,
 * taken from memory or from disk, into an archive; appx_manifest writes a small package manifest;
 * and write_msix wraps that manifest in an archive padded to an exact size. Failures are reported
 * with gtest ASSERT macros, which return only from the helper, so a caller keeps running after a
 * failed write unless it checks for a fatal failure.
 */
#pragma once
// Writing ZIP archives for the installation tests: offline packages and the
// MSIX packages inside them.
#include <zip.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vorn::install_win::test {

// A name ending in "/" becomes a directory entry; otherwise the entry holds bytes or, when file is
// set, that file's contents. store and encrypt are applied after the entry is added.
struct ZipEntry {
    std::string name;
    std::string bytes;  // used when `file` is empty
    std::filesystem::path file;
    bool store = false;  // no compression
    bool encrypt = false;
};

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    // ZIP_TRUNCATE replaces any archive already at the path, which write_msix relies on when it
    // writes the same path twice.
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr) << error;
    for (const auto& e : entries) {
        // zip_source_buffer does not copy the bytes, and libzip reads them at zip_close, so the
        // entries must stay alive until the end of this call.
        zip_source_t* source = e.file.empty() ? zip_source_buffer(zip, e.bytes.data(), e.bytes.size(), 0)
                                              : zip_source_file(zip, e.file.c_str(), 0, -1);
        ASSERT_NE(source, nullptr);
        // zip_file_add takes ownership of the source on success, but zip_dir_add takes none, so
        // the source made for a directory is freed below.
        const zip_int64_t index = e.name.ends_with("/") ? zip_dir_add(zip, e.name.c_str(), ZIP_FL_ENC_UTF_8)
                                                        : zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << e.name;
        if (e.name.ends_with("/")) zip_source_free(source);
        if (e.store) zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        // AES-128 with a fixed password, for tests that need an encrypted entry.
        if (e.encrypt) zip_file_set_encryption(zip, static_cast<zip_uint64_t>(index), ZIP_EM_AES_128, "secret");
    }
    // The message is evaluated only when zip_close fails, and a failed close leaves the handle
    // open, so zip_strerror can still read it.
    ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
}

// name and version are inserted without escaping. The publisher is fixed to the same value the
// script test requires among its constants.
inline std::string appx_manifest(const std::string& name, const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<Package xmlns=\"http://schemas.microsoft.com/appx/manifest/foundation/windows10\">\n"
           "  <Identity Name=\"" + name + "\" Publisher=\"CN=50BDFD77-8903-4850-9FFE-6E8522F64D5B\" Version=\"" +
           version + "\" ProcessorArchitecture=\"x64\"/>\n"
           "  <Applications><Application Id=\"App\" Executable=\"app\\ChatGPT.exe\"/></Applications>\n"
           "</Package>\n";
}

// An MSIX-like archive of exactly `size` bytes: the manifest (when given) and stored padding.
inline void write_msix(const std::filesystem::path& path, const std::optional<std::string>& manifest,
                       std::uintmax_t size) {
    // The manifest entry is compressed and the padding entry stored, so between the two writes
    // only the padding's length changes.
    std::vector<ZipEntry> entries;
    if (manifest) entries.push_back({"AppxManifest.xml", *manifest, {}, false, false});
    entries.push_back({"payload.bin", "", {}, true, false});
    write_zip(path, entries);
    // The first write, with an empty stored payload, measures everything except the padding. For a
    // requested size of 1000 and an overhead of 300, the second write stores 700 zero bytes and
    // the archive ends at exactly 1000.
    const std::uintmax_t overhead = std::filesystem::file_size(path);
    // A requested size smaller than the empty archive cannot be reached and fails here.
    ASSERT_LE(overhead, size);
    entries.back().bytes.assign(size - overhead, '\0');
    write_zip(path, entries);
    // Confirms that the headers kept their size between the two writes.
    ASSERT_EQ(std::filesystem::file_size(path), size);
}

}  // namespace vorn::install_win::test
