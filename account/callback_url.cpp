/*
 * Parses a returning sign-in URL into its parts and checks it against the pending sign-in.
 * parse_callback_url splits off the fragment, query, path, user info and port in that order.
 * form_pairs decodes the query, and callback_matches requires the pending redirect's form, no
 * credentials or fragment, unique query keys and the matching state.
 */
#include "account/callback_url.h"

#include <algorithm>
#include <set>

#include "account/pkce.h"
#include "base/hex.h"
#include "base/utf8.h"

namespace zv::account {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A "%" is decoded only when two more characters follow and base::hex_decode accepts them;
// otherwise it is copied as is, so "100%" stays "100%".
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::optional<std::string> byte =
        s[i] == '%' && i + 2 < s.size() ? base::hex_decode(s.substr(i + 1, 2)) : std::nullopt;
    if (byte) {
      out.append(*byte);
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string form_decode(std::string_view s) {
  std::string plus(s);
  // Plus signs become spaces before percent decoding, so "a+b%2Bc" reads as "a b+c".
  std::replace(plus.begin(), plus.end(), '+', ' ');
  return base::utf8_lossy(percent_decode(plus));
}

}  // namespace

std::optional<CallbackUrl> parse_callback_url(std::string_view text) {
  // As a browser does: no leading or trailing controls or spaces, and tabs and line breaks dropped.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  std::string_view rest = input;

  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(rest[0])) return std::nullopt;
  CallbackUrl url;
  for (char c : rest.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    url.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  rest.remove_prefix(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);

  // The fragment is cut off first, so a "?" after the "#" belongs to the fragment, not the query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // A special scheme treats "\" as "/".
  const bool special = url.scheme == "http" || url.scheme == "https";
  const std::size_t slash = rest.find_first_of(special ? "/\\" : "/");
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
  if (special) std::replace(url.path.begin(), url.path.end(), '\\', '/');

  // The last "@" ends the user info, so in "a@b@host" the user is "a@b"; within the user info,
  // only the first ":" separates the password.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    const std::size_t c = info.find(':');
    url.user = std::string(info.substr(0, c));
    if (c != std::string_view::npos) url.password = std::string(info.substr(c + 1));
  }
  std::string_view host = authority;
  if (!authority.starts_with('[')) {
    // Outside brackets the last colon starts the port, so "host:" yields host "host" with no port.
    if (const std::size_t c = authority.rfind(':'); c != std::string_view::npos) {
      host = authority.substr(0, c);
      std::string_view port = authority.substr(c + 1);
      if (!port.empty()) {
        if (!std::all_of(port.begin(), port.end(), is_digit)) return std::nullopt;
        unsigned value = 0;
        for (char d : port) {
          // Checking after each digit keeps the unsigned value from overflowing, and "65536" or
          // "070000" is rejected.
          value = value * 10 + static_cast<unsigned>(d - '0');
          if (value > 65535) return std::nullopt;
        }
        url.port = value;
      }
    }
  }
  if (host.empty()) return std::nullopt;
  url.host = std::string(host);
  if (special) {
    std::transform(url.host.begin(), url.host.end(), url.host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  return url;
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pieces are skipped: "a=1&&b" gives ("a","1") and ("b",""), and a key without "=" takes
    // an empty value.
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    out.emplace_back(form_decode(key), form_decode(value));
  }
  return out;
}

bool callback_matches(std::string_view text, const PendingSignIn& pending) {
  auto url = parse_callback_url(text);
  if (!url) return false;
  if (!url->user.empty() || (url->password && !url->password->empty()) || url->fragment) return false;

  if (pending.redirect_uri == link_redirect) {
    if (url->scheme != "zevvand" || url->host != "auth" || url->port || (!url->path.empty() && url->path != "/")) {
      return false;
    }
  } else {
    auto target = parse_callback_url(pending.redirect_uri);
    if (!target) return false;
    if (url->scheme != "http" || url->host != "127.0.0.1" || url->host != target->host || !url->port ||
        url->port != target->port || url->path != "/auth") {
      return false;
    }
  }

  std::set<std::string, std::less<>> keys;
  const std::string* state = nullptr;
  const auto pairs = form_pairs(url->query.value_or(""));
  for (const auto& [key, value] : pairs) {
    // A key given twice could be read either way by the two ends: such a callback belongs to nobody.
    if (!keys.insert(key).second) return false;
    // The pointer stays valid because pairs outlives both the loop and the comparison below.
    if (key == "state") state = &value;
  }
  return state != nullptr && *state == pending.state;
}

}  // namespace zv::account
