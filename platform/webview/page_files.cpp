/*
 * Serves the application's own files to the page: the Content-Security-Policy header built from
 * the configured directives, the content type a path's suffix implies, and an embedded file's
 * bytes decoded from its stored Brotli form.
 */
#include <brotli/decode.h>

#include <algorithm>

#include "platform/webview/webview.h"

namespace zv::webview {

std::string csp_header(const Config& config) {
  std::string out;
  for (const auto& [directive, sources] : config.csp) {
    if (!out.empty()) out += "; ";
    out += directive;
    for (const std::string& s : sources) out += " " + s;
    // Injected script hashes join only a configured script-src directive. For example,
    // {"script-src": ["'self'"]} with hash h gives "script-src 'self' h".
    if (directive == "script-src") {
      for (const std::string& h : config.injected_script_hashes) out += " " + h;
    }
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view suffix, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},   {".js", "text/javascript"}, {".css", "text/css"},      {".png", "image/png"},
      {".jpg", "image/jpeg"},   {".jpeg", "image/jpeg"},    {".svg", "image/svg+xml"}, {".webp", "image/webp"},
      {".ico", "image/x-icon"}, {".woff2", "font/woff2"},   {".woff", "font/woff"},    {".json", "application/json"},
      {".txt", "text/plain"},
  };
  // Matching is case-sensitive and the first suffix wins, so "a.JS" gets application/octet-stream.
  for (const Type& t : kTypes) {
    if (path.ends_with(t.suffix)) return t.type;
  }
  return "application/octet-stream";
}

std::optional<std::string> embedded_file(std::span<const EmbeddedFile> files, std::string_view path) {
  auto it = std::find_if(files.begin(), files.end(), [&](const EmbeddedFile& f) { return f.path == path; });
  if (it == files.end()) return std::nullopt;
  // The buffer holds exactly the recorded size. A stream decoding to more fails for lack of room,
  // and one decoding to less fails the size check below.
  std::string out(it->size, '\0');
  std::size_t decoded = out.size();
  BrotliDecoderResult r =
      BrotliDecoderDecompress(it->brotli.size(), reinterpret_cast<const std::uint8_t*>(it->brotli.data()), &decoded,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != it->size) return std::nullopt;
  return out;
}

}  // namespace zv::webview
