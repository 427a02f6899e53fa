#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace vorn::shell {

extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;

std::optional<Asset> find_asset(std::string_view path) {
    if (path == "/" || path.empty()) path = "/index.html";
    for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) {
        const EmbeddedAsset& asset = kEmbeddedAssets[i];
        if (path != asset.path) continue;
        Asset out{asset.mime, std::string(asset.original_size, '\0')};
        std::size_t decoded = out.body.size();
        auto result = BrotliDecoderDecompress(asset.size, asset.data, &decoded,
                                              reinterpret_cast<std::uint8_t*>(out.body.data()));
        if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.original_size) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

std::size_t asset_count() { return kEmbeddedAssetCount; }
const EmbeddedAsset& asset_at(std::size_t index) { return kEmbeddedAssets[index]; }

}  // namespace vorn::shell
