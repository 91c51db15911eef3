/*
 * Turns the parsed store map into the JSON the page reads and answers the page's store commands.
 * store_address checks the id, then either builds a buy address at once or, for "listen", asks the
 * reader for the map and uses the item's page. open_store hands that address to the opener. Each
 * failure becomes a StoreRejection, and store_rejection_text turns it into the sentence the page
 * shows.
 */
#include "catalogue/store_commands.h"

#include "base/product_id.h"
#include "platform/process/process.h"

namespace zv::catalogue {

namespace {

using Json = nlohmann::ordered_json;

// An absent optional becomes JSON null, so every entry always carries all eight members; for
// example, a missing eur gives "eur": null.
template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Store ids are short and plain so that an id can go into a site address as it is.
bool is_store_id(std::string_view id) { return id.size() <= 32 && base::is_product_id(id); }

}  // namespace

Json store_prices_json(const StoreMap& map) {
  Json out = Json::object();
  for (const auto& [id, item] : map) {
    Json entry = Json::object();
    entry["usd"] = or_null(item.usd);
    entry["eur"] = or_null(item.eur);
    entry["original_usd"] = or_null(item.original_usd);
    entry["description"] = item.description;
    entry["purchasable"] = item.purchasable;
    entry["sale_ends"] = or_null(item.sale_ends);
    entry["page"] = or_null(item.page);
    entry["lab"] = or_null(item.lab);
    out[id] = std::move(entry);
  }
  return out;
}

std::string store_rejection_text(StoreRejection rejection) {
  switch (rejection) {
    case StoreRejection::UnknownProduct: return "VAND could not find that product.";
    case StoreRejection::NoPage: return "This product has no page on " + std::string(build::site_host) + " yet.";
    case StoreRejection::BadLink: return "VAND could not open that link.";
    // NoBrowser falls out of the switch to the return below, which also answers any value outside
    // the enum.
    case StoreRejection::NoBrowser: break;
  }
  return "VAND could not open your browser.";
}

std::expected<std::string, StoreRejection> store_address(std::string_view id, std::string_view kind,
                                                         const StoreReader& read_store) {
  // The id is checked before the kind, so a bad id with an unknown kind reports UnknownProduct,
  // not BadLink.
  if (!is_store_id(id)) return std::unexpected(StoreRejection::UnknownProduct);
  if (kind == "buy") return std::string(build::site_base_url) + "/buy/" + std::string(id);
  if (kind != "listen") return std::unexpected(StoreRejection::BadLink);
  std::optional<StoreMap> map = read_store ? read_store() : std::nullopt;
  if (!map) return std::unexpected(StoreRejection::NoPage);
  auto item = map->find(id);
  // lab is compared with false, so only an explicit false rejects; an item with no lab value but
  // with a page still opens.
  if (item == map->end() || item->second.lab == false || !item->second.page) {
    return std::unexpected(StoreRejection::NoPage);
  }
  return std::string(build::site_base_url) + *item->second.page + "#listen";
}

std::expected<void, StoreRejection> open_store(std::string_view id, std::string_view kind,
                                               const StoreReader& read_store, const std::filesystem::path& open_tool) {
  auto address = store_address(id, kind, read_store);
  if (!address) return std::unexpected(address.error());
  if (!process::start_opener(open_tool.string(), *address)) return std::unexpected(StoreRejection::NoBrowser);
  return {};
}

}  // namespace zv::catalogue
