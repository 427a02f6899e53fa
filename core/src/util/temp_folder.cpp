#include "util/temp_folder.hpp"

#include "util/path_text.hpp"

#include <string>

#ifdef _WIN32
#include <random>
#else
#include <cstdlib>
#endif

namespace vorn::util {

std::optional<std::filesystem::path> make_temp_folder(std::string_view prefix) {
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec) return std::nullopt;
#ifdef _WIN32
    // No mkdtemp here: a random name, created only when nobody has it yet.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / path_from_utf8(std::string(prefix) + std::to_string(random()));
        if (std::filesystem::create_directory(candidate, ec)) return candidate;
    }
    return std::nullopt;
#else
    std::string pattern = (base / std::string(prefix)).string() + "XXXXXX";
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    return std::filesystem::path(pattern);
#endif
}

}  // namespace vorn::util
