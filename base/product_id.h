// The one rule for a product id wherever one comes from (the list, the store catalogue, the page): ASCII
// lower-case letters, digits and "-", never empty, so that an id can go into a file name or a site address
// as it is.
#pragma once

#include <string_view>

namespace zv::base {

constexpr bool is_product_id(std::string_view id) {
  if (id.empty()) return false;
  for (const char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace zv::base
