// The parts of the HTTP client every platform's transport shares.
#include "service/http_client.hpp"

#include "util/utf8.hpp"

#include <boost/url.hpp>

namespace vorn::service {

// Exact comparison, so the name must be lower case to match the stored names; with duplicate
// headers, the first one wins.
std::optional<std::string_view> HttpResponse::header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers) {
        if (name == lower_name) return std::string_view(value);
    }
    return std::nullopt;
}

bool download_redirect_allowed(std::string_view url, int visited) {
    if (visited >= 3) return false;
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return false;
    const std::string scheme = utf8::ascii_lower(parsed->scheme());
    if (scheme == "https") return true;
    if (scheme != "http") return false;
    const std::string host = utf8::ascii_lower(parsed->encoded_host());
    return host == "127.0.0.1" || host == "localhost";
}

}  // namespace vorn::service
