// The maker's unsigned store catalogue: prices, a short text, page paths. It never decides what may be
// installed, so every failure quietly falls back to the last copy that could be read, and then to nothing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http.h"

namespace zv::catalogue {

struct StoreItem {
  std::optional<double> usd;
  std::optional<double> eur;
  std::optional<double> original_usd;
  std::string description;
  bool purchasable = false;
  std::optional<std::string> sale_ends;
  std::optional<std::string> page;
  std::optional<bool> lab;

  bool operator==(const StoreItem&) const = default;
};

// Product id -> item, in byte order of the ids. Empty: no store information.
using StoreMap = std::map<std::string, StoreItem, std::less<>>;

inline constexpr std::string_view store_cache_name = "store-v1.cache";
// The catalogue is read up to this many bytes; whatever follows is left unread.
inline constexpr std::size_t store_read_limit = 65536;
// Prices outside [0, store_price_ceiling) are not prices.
inline constexpr double store_price_ceiling = 100000.0;
// Texts taken from the catalogue keep at most this many characters.
inline constexpr std::size_t store_text_limit = 600;

// Nothing when the text is not a schema-1 catalogue; an empty map when it is one without usable products.
[[nodiscard]] std::optional<StoreMap> parse_store_catalog(std::string_view text);

// A path on the maker's own site: "/" and then lower-case letters, digits, "-" and "/", 1 to 64 bytes,
// never "//" at the start, never a ".".
[[nodiscard]] bool is_site_path(std::string_view text);

// Reads the catalogue from the site, refreshing "store-v1.cache" in `data_folder` when the body parsed;
// otherwise the cached copy, and without one the empty map. Blocks for one HTTP request.
StoreMap fetch_store_catalog(const std::optional<std::filesystem::path>& data_folder, const http::NetConfig& net);

// The cached copy alone (the empty map when it is missing, oversized or does not parse).
StoreMap read_store_cache(const std::filesystem::path& data_folder);

}  // namespace zv::catalogue
