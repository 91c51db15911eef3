// Verifying and reading a manifest of the largest accepted size, whole and in its two costly parts.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include <zv/build_settings.h>

#include "catalogue/manifest/entries.h"
#include "catalogue/manifest/reader.h"
#include "catalogue/manifest/verify.h"
#include "devsite/manifest_builder.h"
#include "devsite/site.h"

namespace {

using namespace zv;

// Realistic products (each with a manual and a previous version) until the next would not fit, then
// white space up to exactly the size limit.
std::string largest_manifest() {
  // Starts from the builder's default manifest with its products removed, so `body` holds a list
  // with no products until the first product that fits replaces it.
  devsite::ManifestBuilder b;
  b.manifest.products.clear();
  std::string body = b.to_json();
  // Each pass adds one product and writes the whole manifest again. The loop stops at the first
  // product that would push the text past `max_manifest_bytes`, and `body` keeps the last text
  // that fit.
  for (int i = 0;; ++i) {
    const std::string id = "zev-product-" + std::to_string(i);
    manifest::Product p = devsite::default_product(id, "ZEV Product " + std::to_string(i));
    p.notes["de"] = "Erste Version mit neuen Klangfarben und besserer Bedienung.";
    // Sixty-four 'e' characters form a well-formed hex digest. With 4096 bytes and a route ending
    // in ".pdf", the manual passes the manual rules in check_entries.
    p.manual = manifest::Asset{"/manuals/" + id + ".pdf", 4096, std::string(64, 'e')};
    // The previous version reuses the product's own mac and win packages, so its package checks
    // pass just as the current ones do.
    p.previous = manifest::Previous{"0.9.0", p.mac, p.win};
    b.manifest.products.emplace(id, std::move(p));
    std::string next = b.to_json();
    if (next.size() > manifest::max_manifest_bytes) break;
    body = std::move(next);
  }
  // Pads the text with spaces after the closing brace up to exactly the limit. Spaces are JSON
  // white space, so a JSON reader still accepts the padded text.
  body.resize(manifest::max_manifest_bytes, ' ');
  return body;
}

// The signature is made over the padded body, so it covers the padding too. `now` is a fixed
// instant, so whether the list counts as expired does not depend on the day the benchmark runs.
struct Fixture {
  std::string body = largest_manifest();
  std::string sig = devsite::signature_text(body);
  manifest::Instant now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 1};
};

// The function-local static is built once, on the first call. Every benchmark calls this before
// its timed loop, so building and signing the manifest is never timed.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_VerifyAndParse(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    // A floor of 0 is what read_last_seq gives when no number is recorded. ExpiredLists::Refuse
    // makes the run fail if the fixed `now` lies past the list's expiry.
    auto r = manifest::verify_and_parse_manifest(f.body, f.sig, manifest::manifest_keys(), 0, f.now,
                                                 manifest::ExpiredLists::Refuse);
    // Marks the run as failed, so a refused list is never reported as a fast verification.
    if (!r) state.SkipWithError("refused");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.body.size()));
}
BENCHMARK(BM_VerifyAndParse)->Unit(benchmark::kMillisecond);

// The signature part: the signed message built as the verification builds it, then Ed25519.
void BM_SignatureCheck(benchmark::State& state) {
  const Fixture& f = fixture();
  // Signs the same context-prefixed message that the loop builds, with the key that manifest_keys
  // lists first.
  const std::string raw = devsite::sign_raw(std::string(build::signing_context) + f.body);
  const auto& key = manifest::manifest_keys()[0].public_key;
  for (auto _ : state) {
    // The message is built inside the loop, so its allocation and copy are timed as part of the
    // signature check.
    std::vector<unsigned char> message;
    message.reserve(build::signing_context.size() + f.body.size());
    message.insert(message.end(), build::signing_context.begin(), build::signing_context.end());
    message.insert(message.end(), f.body.begin(), f.body.end());
    // A return of 0 means the signature matches the message under `key`.
    const int rc = crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(raw.data()), message.data(),
                                               message.size(), key.data());
    if (rc != 0) state.SkipWithError("bad signature");
    benchmark::DoNotOptimize(rc);
  }
}
BENCHMARK(BM_SignatureCheck)->Unit(benchmark::kMillisecond);

void BM_ReadDocument(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto m = manifest::read_manifest_document(f.body);
    if (!m) state.SkipWithError("unreadable");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.body.size()));
}
BENCHMARK(BM_ReadDocument)->Unit(benchmark::kMillisecond);

void BM_CheckEntries(benchmark::State& state) {
  // Reads the document once, outside the loop, so only the entry rules are timed.
  const auto m = manifest::read_manifest_document(fixture().body);
  for (auto _ : state) {
    auto r = manifest::check_entries(*m);
    if (!r) state.SkipWithError("damaged entry");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CheckEntries)->Unit(benchmark::kMillisecond);

// For comparison: a general DOM parse of the same document, which the reader replaces.
void BM_DomParseForComparison(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    // Passing nullptr and false means no callback and no exceptions: a parse error yields a
    // discarded value instead of throwing.
    auto j = nlohmann::json::parse(f.body, nullptr, false);
    benchmark::DoNotOptimize(j);
  }
}
BENCHMARK(BM_DomParseForComparison)->Unit(benchmark::kMillisecond);

}  // namespace
