#pragma once
// The front end's built files, compiled into the program brotli-compressed and
// handed out decompressed by path.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::shell {

struct EmbeddedAsset {
    const char* path;  // "/index.html", "/assets/..."
    const char* mime;
    const unsigned char* data;  // brotli (RFC 7932)
    std::size_t size;
    std::size_t original_size;
};

struct Asset {
    std::string mime;
    std::string body;
};

// The decompressed file at `path` ("/" means "/index.html"); none when the
// path is not embedded or its data does not decompress.
std::optional<Asset> find_asset(std::string_view path);

// An embedded file's bytes; none when its data does not decompress.
std::optional<std::string> unpack_asset(const EmbeddedAsset& asset);

// Every embedded path, for checks.
std::size_t asset_count();
const EmbeddedAsset& asset_at(std::size_t index);

}  // namespace vorn::shell
