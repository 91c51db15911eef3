#include "catalogue/store_catalog.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include <zv/build_settings.h>

#include "base/product_id.h"
#include "base/small_file.h"
#include "base/utf8.h"

namespace zv::catalogue {

namespace {

using Json = nlohmann::json;

std::optional<double> price_member(const Json& object, const char* outer, const char* currency) {
  auto group = object.find(outer);
  if (group == object.end() || !group->is_object()) return std::nullopt;
  auto value = group->find(currency);
  if (value == group->end() || !value->is_number()) return std::nullopt;
  const double amount = value->get<double>();
  if (!(amount >= 0.0 && amount < store_price_ceiling)) return std::nullopt;
  return amount;
}

// The member as a text cut to the catalogue's character limit, when it is a text at all.
std::optional<std::string> cut_text(const Json& object, const char* key) {
  auto value = object.find(key);
  if (value == object.end() || !value->is_string()) return std::nullopt;
  return std::string(base::utf8_prefix(value->get_ref<const std::string&>(), store_text_limit));
}

std::optional<bool> bool_member(const Json& object, const char* key) {
  auto value = object.find(key);
  if (value == object.end() || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

StoreItem read_item(const Json& product) {
  StoreItem item;
  item.usd = price_member(product, "price", "USD");
  item.eur = price_member(product, "price", "EUR");
  item.original_usd = price_member(product, "originalPrice", "USD");
  // A description too short to say anything gives way to the tagline.
  if (auto description = cut_text(product, "description");
      description && base::trim_unicode_space(*description).size() > 39) {
    item.description = std::move(*description);
  } else if (auto tagline = cut_text(product, "tagline")) {
    item.description = std::move(*tagline);
  }
  item.purchasable = bool_member(product, "purchasable").value_or(false);
  item.sale_ends = cut_text(product, "discountEndsAt");
  if (auto website = cut_text(product, "website"); website && is_site_path(*website)) item.page = std::move(website);
  item.lab = bool_member(product, "lab");
  return item;
}

// In place, as the catalogue is only a convenience: a torn copy just fails to parse next time. A link put in
// its place is not followed.
void write_cache(const std::filesystem::path& folder, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  (void)base::write_small_file(folder / store_cache_name, text);
}

std::optional<std::string> fetch_body(const http::NetConfig& net) {
  using namespace std::chrono_literals;
  http::Agent agent{http::AgentOptions{.connect_timeout = 8000ms, .total_timeout = 15000ms, .read_timeout = {}}, net};
  http::Request request;
  request.url = std::string(build::site_base_url) + "/api/vand/catalog";
  // `send` reads one byte past its limit, so this reads exactly the catalogue's limit and no more.
  auto sent = http::send(agent, request, store_read_limit - 1);
  if (!sent || sent->response.status != 200) return std::nullopt;
  std::string body = std::move(sent->response.body);
  if (body.size() > store_read_limit) body.resize(store_read_limit);
  if (!base::is_valid_utf8(body)) return std::nullopt;
  return body;
}

}  // namespace

bool is_site_path(std::string_view text) {
  if (text.empty() || text.size() > 64 || text[0] != '/' || text.starts_with("//")) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '/')) return false;
  }
  return true;
}

std::optional<StoreMap> parse_store_catalog(std::string_view text) {
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto schema = doc.find("schema");
  if (schema == doc.end() || !schema->is_number_unsigned() || schema->get<std::uint64_t>() != 1) return std::nullopt;
  StoreMap map;
  auto products = doc.find("products");
  if (products == doc.end() || !products->is_array()) return map;
  for (const Json& product : *products) {
    if (!product.is_object()) continue;
    auto id = product.find("id");
    if (id == product.end() || !id->is_string() || !base::is_product_id(id->get_ref<const std::string&>())) continue;
    // Like every text taken from the catalogue, the id keeps at most the text limit (ids are ASCII).
    map.insert_or_assign(id->get<std::string>().substr(0, store_text_limit), read_item(product));
  }
  return map;
}

StoreMap read_store_cache(const std::filesystem::path& data_folder) {
  // Anything but a regular file of at most the catalogue's limit, a link included, reads as no catalogue.
  auto text = base::read_small_file(data_folder / store_cache_name, store_read_limit, base::Links::Refuse);
  if (!text || !base::is_valid_utf8(*text)) return {};
  return parse_store_catalog(*text).value_or(StoreMap{});
}

StoreMap fetch_store_catalog(const std::optional<std::filesystem::path>& data_folder, const http::NetConfig& net) {
  if (auto body = fetch_body(net)) {
    if (auto map = parse_store_catalog(*body)) {
      if (data_folder) write_cache(*data_folder, *body);
      return std::move(*map);
    }
  }
  if (!data_folder) return {};
  return read_store_cache(*data_folder);
}

}  // namespace zv::catalogue
