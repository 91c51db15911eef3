#include "platform/webview/gtk/scheme.h"

#include <libsoup/soup.h>

#include <cstring>
#include <optional>

#include "platform/webview/gtk/gobject.h"

namespace zv::webview::gtk {

namespace {

// 'self' in the policy matches exactly this scheme and host.
constexpr const char* kScheme = "vand";
constexpr const char* kHost = "app";

void serve(WebKitURISchemeRequest* request, const PageSource& source) {
  std::optional<std::string> body;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  std::string path;
  // An address with another host, a port or user info gets the 404 even though WebKit routed it
  // here by scheme.
  if (parsed && is_own_uri(uri)) {
    path = g_uri_get_path(parsed.get());
    body = embedded_file(source.files, path);
  }
  const int status = body ? 200 : 404;
  if (!body) body = "Not found";
  // The body is copied into the GBytes; the memory stream takes its own reference, so dropping
  // this one leaves the data alive until the response is read.
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), status == 200 ? "OK" : "Not Found");
  // The type comes from the path only for a served file; a 404 is always plain text.
  const std::string type(status == 200 ? content_type_for(path) : std::string_view("text/plain"));
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // The header set replaces the response's own, so it carries the content type as well.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", source.csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const PageSource& source) {
  webkit_web_context_register_uri_scheme(
      context, kScheme,
      [](WebKitURISchemeRequest* request, gpointer p) { serve(request, *static_cast<const PageSource*>(p)); },
      const_cast<PageSource*>(&source), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

std::string page_address(std::string_view path) {
  return std::string(kScheme) + "://" + kHost + "/" + std::string(path);
}

const char* const* own_uri_patterns() {
  static constexpr const char* kPatterns[] = {"vand://app/*", nullptr};
  return kPatterns;
}

bool is_own_uri(const char* uri) {
  if (!uri) return false;
  GUriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  return scheme && host && std::strcmp(scheme, kScheme) == 0 && std::strcmp(host, kHost) == 0 &&
         g_uri_get_port(parsed.get()) == -1 && !g_uri_get_userinfo(parsed.get());
}

}  // namespace zv::webview::gtk
