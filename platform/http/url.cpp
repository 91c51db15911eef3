// libcurl's URL API, the parser the transfers use.
#include "platform/http/url.h"

#include <curl/curl.h>

#include <memory>

namespace zv::http {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Handle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
  char* p = nullptr;
  ~CurlText() { curl_free(p); }
};

// Every scheme is taken apart, not only those libcurl can fetch, so that a non-https target is refused as
// not secure rather than as unparseable.
constexpr unsigned kFlags = CURLU_NON_SUPPORT_SCHEME;

std::optional<std::string> part(CURLU* u, CURLUPart which, bool required) {
  CurlText t;
  CURLUcode rc = curl_url_get(u, which, &t.p, 0);
  if (rc == CURLUE_OK) return std::string(t.p);
  if (!required) return std::string();
  return std::nullopt;
}

std::optional<Url> take_apart(CURLU* u) {
  Url out;
  auto text = part(u, CURLUPART_URL, true);
  auto scheme = part(u, CURLUPART_SCHEME, true);
  auto host = part(u, CURLUPART_HOST, true);
  if (!text || !scheme || !host) return std::nullopt;
  out.text = std::move(*text);
  out.scheme = std::move(*scheme);
  out.host = std::move(*host);
  out.user = *part(u, CURLUPART_USER, false);
  CurlText password;
  out.has_password = curl_url_get(u, CURLUPART_PASSWORD, &password.p, 0) == CURLUE_OK;
  out.port = *part(u, CURLUPART_PORT, false);
  return out;
}

bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

std::optional<Url> parse_url(std::string_view absolute) {
  if (absolute.empty() || holds_nul(absolute)) return std::nullopt;
  Handle u(curl_url());
  if (!u) return std::nullopt;
  std::string text(absolute);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), kFlags) != CURLUE_OK) return std::nullopt;
  return take_apart(u.get());
}

std::optional<Url> resolve_url(std::string_view base, std::string_view reference) {
  if (base.empty() || holds_nul(base) || holds_nul(reference)) return std::nullopt;
  Handle u(curl_url());
  if (!u) return std::nullopt;
  std::string base_text(base);
  std::string ref_text(reference);
  if (curl_url_set(u.get(), CURLUPART_URL, base_text.c_str(), kFlags) != CURLUE_OK) return std::nullopt;
  // Setting a URL on a handle that holds one resolves it as a reference when it is relative.
  if (curl_url_set(u.get(), CURLUPART_URL, ref_text.c_str(), kFlags) != CURLUE_OK) return std::nullopt;
  return take_apart(u.get());
}

}  // namespace zv::http
