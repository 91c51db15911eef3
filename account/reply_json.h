// The account service's JSON replies read strictly: one object and nothing after it but white space, and
// no member given twice at any depth, because two readers could each pick a different copy.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json/strict_object.h"

namespace zv::account {

inline std::optional<nlohmann::json> parse_reply_object(std::string_view text) {
  return base::parse_strict_object(text);
}

}  // namespace zv::account
