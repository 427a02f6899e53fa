// The application's own scheme: the embedded front end, each file with the
// security policy header and, for the page, a fresh style nonce.
#include "shell/gtk/gtk_application.hpp"

#include "shell/app_content.hpp"

namespace vorn::shell::gtk {

// Each request gets its own style nonce, which app_file uses to build the file and its policy
// header; a URI that app_path_of rejects, or a path with no embedded file, ends the request with a
// not-found error.
void serve_app_scheme(WebKitURISchemeRequest* request, gpointer) {
    std::optional<AppFile> file;
    std::string nonce = fresh_style_nonce();
    if (auto path = app_path_of(text_of(webkit_uri_scheme_request_get_uri(request)))) file = app_file(*path, nonce);
    if (!file) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // g_bytes_new copies the body, so the response stream does not depend on file outliving this
    // call; the local references are dropped only after finish_with_response has taken the
    // response.
    GBytes* bytes = g_bytes_new(file->body.data(), file->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->body.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, file->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", file->mime.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", file->policy.c_str());
    // Nothing is cached, so each load comes from app_file again with a fresh nonce.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace vorn::shell::gtk
