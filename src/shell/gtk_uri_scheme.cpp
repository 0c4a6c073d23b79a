/*
 * Answers WebKit's requests for the application's scheme from memory. WebKit calls the registered
 * callback for each request; it chooses an answer by origin, wraps the body in a stream and hands
 * status, headers and stream back as one response before it returns. The files reach the callback
 * as a bare pointer, so nothing here keeps them alive.
 */
#include "shell/gtk_uri_scheme.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "shell/app_config.h"

namespace tovra::shell {
namespace {

// The path of a URL of the application's origin (query and fragment cut).
std::string_view url_path(std::string_view url) {
    // The cut is capped at the URL's own length, since substr throws when it starts past the end.
    // For the origin followed by /a.js?v=2#top, the origin goes first, then everything from the
    // question mark on, which leaves /a.js.
    std::string_view rest = url.substr(std::min(url.size(), app_origin.size()));
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest;
}

}  // namespace

void register_app_scheme(WebKitWebContext* web_context, const EmbeddedAssets& assets) {
    webkit_web_context_register_uri_scheme(
        web_context, std::string(app_scheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            const auto& files = *static_cast<const EmbeddedAssets*>(data);
            const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
            AssetResponse answer;
            if (is_app_url(uri)) {
                answer = serve_asset(files, url_path(uri));
            } else {
                answer.status = 404;
                answer.content_type = "text/plain";
            }
            // g_bytes_new copies the body, so the stream stays readable after answer is destroyed
            // at the end of the callback.
            GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            WebKitURISchemeResponse* response =
                webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
            webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
            webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
            for (const auto& [name, value] : answer.headers)
                soup_message_headers_append(headers, name.c_str(), value.c_str());
            // The response takes over the headers, so they are not freed below; the other three
            // objects are still ours to release.
            webkit_uri_scheme_response_set_http_headers(response, headers);
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
            g_object_unref(stream);
            g_bytes_unref(bytes);
        },
        const_cast<EmbeddedAssets*>(&assets), nullptr);
    // Secure, so the pages count as a secure context; CORS-enabled, so
    // module scripts load from it.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(app_scheme).c_str());
}

}  // namespace tovra::shell
