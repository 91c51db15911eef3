#include "install/trusted_hosts.h"

#include <algorithm>

namespace zv::install {

std::expected<void, DownloadError> is_trusted_download_url(const http::Url& url) {
  if (url.scheme != "https") return std::unexpected(DownloadError{DownloadKind::NotHttps});
  if (!url.user.empty() || url.has_password) return std::unexpected(DownloadError{DownloadKind::UntrustedHost});
  if (!url.port.empty() && url.port != "443") return std::unexpected(DownloadError{DownloadKind::UntrustedHost});
  bool trusted = std::any_of(trusted_download_hosts.begin(), trusted_download_hosts.end(),
                             [&](std::string_view host) { return url.host == host; });
  if (!trusted) return std::unexpected(DownloadError{DownloadKind::UntrustedHost});
  return {};
}

std::expected<void, DownloadError> is_trusted_download_url(std::string_view url) {
  auto parsed = http::parse_url(url);
  if (!parsed) return std::unexpected(DownloadError{DownloadKind::NotHttps});
  return is_trusted_download_url(*parsed);
}

}  // namespace zv::install
