// Feeds arbitrary bytes to the manifest reader and the signature-text parser: neither may crash, throw or
// recurse without bound, and what they accept must keep their promises.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "catalogue/manifest/cache_files.h"
#include "catalogue/manifest/entries.h"
#include "catalogue/manifest/reader.h"
#include "catalogue/manifest/rfc3339.h"
#include "catalogue/manifest/signature_text.h"
#include "base/utf8.h"
#include "catalogue/manifest/verify.h"
#include "tests/fuzz/seeds.h"

namespace {

using namespace zv::manifest;

void require(bool condition) {
  if (!condition) std::abort();
}

void check_signature_text(std::string_view text) {
  const auto pieces = split_signature_text(text);
  if (!pieces) return;
  for (std::string_view piece : {pieces->key_id, pieces->signature}) {
    require(!piece.empty());
    require(piece.data() >= text.data() && piece.data() + piece.size() <= text.data() + text.size());
  }
  const auto signature = decode_signature(pieces->signature);
  if (!signature) return;
  // Canonical Base64: exactly one text decodes to these 64 bytes.
  require(pieces->signature == zv::base::base64_encode(*signature));
}

}  // namespace

// Unknown values nested around the reader's depth limit, and documents as deep or as long as the size limit
// lets them be, closed and unclosed.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zv::fuzz::write_seeds_if_asked([] {
    using zv::fuzz::nested;
    const std::string head =
        R"({"schema":2,"seq":1,"generated":"","expires":"2099-01-01T00:00:00Z","products":{},"x":)";
    zv::fuzz::Seeds seeds;
    for (std::size_t depth : {62, 63, 64, 65, 66}) {
      seeds.emplace_back("nested-" + std::to_string(depth) + ".json", head + nested(depth, "[", "]") + "}");
      seeds.emplace_back("nested-objects-" + std::to_string(depth) + ".json",
                         head + nested(depth, R"({"a":)", "}", "1") + "}");
    }
    const std::size_t room = max_manifest_bytes - head.size() - 1;
    seeds.emplace_back("nested-at-size-limit.json", head + nested(room / 2, "[", "]") + "}");
    seeds.emplace_back("unclosed-at-size-limit.json", std::string(max_manifest_bytes, '['));
    seeds.emplace_back("text-at-size-limit.json", head + "\"" + std::string(room - 2, 'a') + "\"}");
    return seeds;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto manifest = read_manifest_document(text)) {
    // The reader is stricter than a general JSON parser, never looser, and reads the same values. The one
    // exception: nlohmann refuses a number beyond a double's range, which JSON's grammar allows (and the
    // reader accepts in an ignored value), so such a document is not compared.
    nlohmann::json json;
    try {
      json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::out_of_range&) {
      return 0;
    } catch (const nlohmann::json::exception&) {
      std::abort();
    }
    require(json.at("seq").get<std::uint64_t>() == manifest->seq);
    require(json.at("expires").get<std::string>() == manifest->expires);
    require(json.at("products").size() == manifest->products.size());
    for (const auto& [id, product] : manifest->products) {
      require(zv::base::is_valid_utf8(id) && zv::base::is_valid_utf8(product.name));
      require(json.at("products").at(id).at("name").get<std::string>() == product.name);
      require(json.at("products").at(id).at("notes").size() == product.notes.size());
    }
    (void)check_entries(*manifest);
    (void)parse_rfc3339(manifest->expires);
  } else {
    require(!manifest.error().empty());
  }
  check_signature_text(text);
  (void)parse_rfc3339(text);
  (void)parse_seq_text(text);
  return 0;
}
