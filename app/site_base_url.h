// The maker's web site, the one base from which every address on it is formed. Header-only so that the
// catalogue, install and account code can use it without linking the application shell.
#pragma once

#include <string>

#include <zv/build_settings.h>

namespace zv {

// "https://" and the site host: no path and no "/" at the end; request paths are appended directly.
inline std::string site_base_url() { return "https://" + std::string(build::site_host); }

}  // namespace zv
