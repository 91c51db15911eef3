// Feeds arbitrary bytes to the store catalogue parser as the site's reply would reach it: nothing may crash,
// throw or recurse without bound, and every item taken must keep the catalogue's promises, so that the
// page's reply can always be written.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalogue/store_catalog.h"
#include "catalogue/store_commands.h"
#include "base/utf8.h"
#include "tests/fuzz/seeds.h"

namespace {

using namespace zv::catalogue;

void require(bool condition) {
  if (!condition) std::abort();
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

void check_text(const std::string& text) {
  require(zv::base::is_valid_utf8(text));
  require(scalar_count(text) <= store_text_limit);
}

void check_price(const std::optional<double>& price) {
  if (price) require(*price >= 0.0 && *price < store_price_ceiling);
}

}  // namespace

// A catalogue nested as deep as the read limit lets it be, closed and unclosed, and one holding as many
// products as fit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zv::fuzz::write_seeds_if_asked([] {
    using zv::fuzz::nested;
    const std::string head = R"({"schema":1,"products":[{"id":"mapo","x":)";
    const std::size_t room = store_read_limit - head.size() - 3;
    zv::fuzz::Seeds seeds;
    seeds.emplace_back("nested-at-read-limit.json", head + nested(room / 2, "[", "]") + "}]}");
    seeds.emplace_back("nested-objects-at-read-limit.json",
                       head + nested((room - 1) / 6, R"({"a":)", "}", "1") + "}]}");
    seeds.emplace_back("unclosed-at-read-limit.json", std::string(store_read_limit, '{'));
    std::string many = R"({"schema":1,"products":[)";
    const std::string item = R"({"id":"p0000","price":{"USD":9.5,"EUR":9},"description":"d"},)";
    for (int i = 0; many.size() + item.size() + 2 <= store_read_limit; ++i) {
      std::string one = item;
      const std::string n = std::to_string(10000 + i).substr(1);
      one.replace(8, 4, n);
      many += one;
    }
    many.back() = ']';
    many += "}";
    seeds.emplace_back("many-products-at-read-limit.json", many);
    return seeds;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The text helpers take any bytes.
  const std::string repaired = zv::base::utf8_lossy(bytes);
  require(zv::base::is_valid_utf8(repaired));
  require(zv::base::utf8_prefix(repaired, 7).size() <= repaired.size());
  (void)is_site_path(bytes);

  // The fetch hands over only valid UTF-8.
  if (!zv::base::is_valid_utf8(bytes)) return 0;
  auto map = parse_store_catalog(bytes);
  if (!map) return 0;
  for (const auto& [id, item] : *map) {
    require(!id.empty());
    for (char c : id) require((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    check_price(item.usd);
    check_price(item.eur);
    check_price(item.original_usd);
    check_text(item.description);
    if (item.sale_ends) check_text(*item.sale_ends);
    if (item.page) require(is_site_path(*item.page));
  }
  // Writing the page's reply throws on bad UTF-8: it must never meet any.
  const std::string reply = store_prices_json(*map).dump();
  require(!reply.empty());
  return 0;
}
