// Where downloads may come from: https on the default port, no credentials in the address, and only the
// maker's site and its two storage hosts. A redirect is checked like the first address, so a compromised
// or misconfigured server cannot send the application elsewhere.
#pragma once

#include <array>
#include <expected>
#include <string_view>

#include <zv/build_settings.h>

#include "install/download_error.h"
#include "platform/http/url.h"

namespace zv::install {

inline constexpr std::array<std::string_view, 3> trusted_download_hosts = {build::site_host, build::storage_host_1,
                                                                           build::storage_host_2};

// Success, or kind 4 (not https) or kind 3 (credentials, another port, another host).
[[nodiscard]] std::expected<void, DownloadError> is_trusted_download_url(const http::Url& url);
// The same for a text; one that is not a URL at all counts as not secure.
[[nodiscard]] std::expected<void, DownloadError> is_trusted_download_url(std::string_view url);

}  // namespace zv::install
