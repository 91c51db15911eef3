// Feeds arbitrary bytes to the manifest reader and the signature-text parser: neither may crash, throw or
// recurse without bound, and what they accept must keep their promises.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "catalogue/manifest/cache_files.h"
#include "catalogue/manifest/entries.h"
#include "catalogue/manifest/reader.h"
#include "catalogue/manifest/rfc3339.h"
#include "catalogue/manifest/signature_text.h"
#include "base/utf8.h"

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
  char encoded[sodium_base64_ENCODED_LEN(64, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(encoded, sizeof encoded, signature->data(), signature->size(), sodium_base64_VARIANT_ORIGINAL);
  require(pieces->signature == std::string_view(encoded));
}

}  // namespace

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
