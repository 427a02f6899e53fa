// The application's own scheme: the embedded front end, each file with the
// security policy header and, for the page, a fresh style nonce.
#include "shell/gtk/gtk_application.hpp"

#include "service/atomic_write.hpp"
#include "shell/app_config.hpp"
#include "shell/assets.hpp"
#include "shell/page_policy.hpp"
#include "util/encoding.hpp"

namespace vorn::shell::gtk {

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<Asset> asset;
    if (is_app_uri(text_of(uri))) asset = find_asset(webkit_uri_scheme_request_get_path(request));
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    std::string nonce = encoding::base64_encode(service::random_hex(16));
    asset->body = with_style_nonce(std::move(asset->body), nonce);
    GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->body.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy(nonce).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace vorn::shell::gtk
