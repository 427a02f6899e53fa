/*
 * Finds an embedded file by exact path through a linear scan of the asset table, and decompresses
 * it into a new string on every lookup.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace vorn::shell {

extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;

std::optional<std::string> unpack_asset(const EmbeddedAsset& asset) {
    // The buffer is sized to the recorded original size; decoded starts as that capacity and is
    // set by the decoder to the bytes written.
    std::string out(asset.original_size, '\0');
    std::size_t decoded = out.size();
    auto result =
        BrotliDecoderDecompress(asset.size, asset.data, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
    // A shorter result than recorded is treated as a failure, just like a decoder error.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.original_size) return std::nullopt;
    return out;
}

std::optional<Asset> find_asset(std::string_view path) {
    if (path == "/" || path.empty()) path = "/index.html";
    for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) {
        const EmbeddedAsset& asset = kEmbeddedAssets[i];
        if (path != asset.path) continue;
        auto body = unpack_asset(asset);
        // A matching entry that does not decompress ends the search with none.
        if (!body) return std::nullopt;
        return Asset{asset.mime, std::move(*body)};
    }
    return std::nullopt;
}

std::size_t asset_count() { return kEmbeddedAssetCount; }
// No bounds check: index must be below asset_count().
const EmbeddedAsset& asset_at(std::size_t index) { return kEmbeddedAssets[index]; }

}  // namespace vorn::shell
