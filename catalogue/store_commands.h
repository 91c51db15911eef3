// The page's two store commands: the store map as the page reads it, and opening a product's purchase or
// listening page in the user's browser.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include <zv/build_settings.h>

#include "catalogue/store_catalog.h"

namespace zv::catalogue {

// Every store item in id order, members in the page's order; prices as floating-point numbers (59.0),
// anything absent as null.
nlohmann::ordered_json store_prices_json(const StoreMap& map);

enum class StoreRejection : std::uint8_t { UnknownProduct, NoPage, BadLink, NoBrowser };

// The sentence the page shows for a rejection.
std::string store_rejection_text(StoreRejection rejection);

// The store read that "listen" needs; nothing when it could not complete.
using StoreReader = std::function<std::optional<StoreMap>()>;

// The address `open_store` would open. The reader is called only for "listen".
[[nodiscard]] std::expected<std::string, StoreRejection> store_address(std::string_view id, std::string_view kind,
                                                                       const StoreReader& read_store);

// Hands the address to `open_tool` and returns once it has started; an opener that gives up is NoBrowser.
[[nodiscard]] std::expected<void, StoreRejection> open_store(std::string_view id, std::string_view kind,
                                                             const StoreReader& read_store,
                                                             const std::filesystem::path& open_tool = build::tool_open);

}  // namespace zv::catalogue
