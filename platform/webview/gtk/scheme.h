// The page's own origin: the scheme under which the shell serves the embedded page from memory, and the
// test of whether an address belongs to it. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <span>
#include <string>
#include <string_view>

#include "platform/webview/webview.h"

namespace zv::webview::gtk {

// What the scheme serves: the embedded files, each with the policy header.
struct PageSource {
  std::span<const EmbeddedFile> files;
  std::string csp;
};

// Serves `source` under the page's scheme in `context`, as a secure origin that may make CORS requests.
// `source` must outlive the context.
void register_page_scheme(WebKitWebContext* context, const PageSource& source);

// The address of the embedded page at `path` (without the leading "/").
std::string page_address(std::string_view path);

// The page's own addresses as a pattern list ended by a null, for what only the page's own frames get.
const char* const* own_uri_patterns();

// Whether `uri` is of the page's own origin: its scheme and host, no port, no user.
bool is_own_uri(const char* uri);

}  // namespace zv::webview::gtk
