#pragma once

#include <string>

#include "catalogue/manifest/verify.h"

namespace zv::catalogue {

// RFC 3339 in UTC as "last_checked" holds it: "2026-11-15T09:30:00Z", with a fraction of a second only when
// it is not zero and then without trailing zeros ("2026-11-15T09:30:00.25Z").
std::string rfc3339_utc(manifest::Instant when);

}  // namespace zv::catalogue
