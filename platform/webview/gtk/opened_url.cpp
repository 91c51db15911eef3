#include <glib.h>

#include "platform/webview/webview.h"

namespace zv::webview {

std::optional<OpenedUrl> parse_opened_url(std::string_view text) {
  const std::string copy(text);
  if (copy.size() != text.size() || !g_uri_is_valid(copy.c_str(), G_URI_FLAGS_ENCODED, nullptr)) return std::nullopt;
  // The text goes on exactly as delivered: a parser's own rendering decodes escapes in the host
  // ("%61uth" becomes "auth"), which would let a forged link pass the callback's checks. Only the scheme
  // is taken from the parser, which holds it in lower case.
  const char* scheme = g_uri_peek_scheme(copy.c_str());
  if (scheme == nullptr) return std::nullopt;
  return OpenedUrl{scheme, copy};
}

}  // namespace zv::webview
