// `catalog` as the page's start sends it: the cached view of a full-size list (262,144 bytes, 50 products of
// five formats each), every bundle installed, verified, scanned and written as JSON. Goal: 5 ms median.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "catalogue/catalog_view.h"
#include "catalogue/scan.h"
#include "devsite/installed_bundles.h"
#include "devsite/manifest_builder.h"
#include "devsite/site.h"

namespace {

namespace fs = std::filesystem;
using namespace zv;

// The exact size that `full_list_json` pads the list to.
constexpr std::size_t list_bytes = 262144;
constexpr int product_count = 50;

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Each product lists one bundle per format, and the French note holds `extra_note_bytes` filler
// characters so the list's size can be tuned.
manifest::Manifest full_list(std::size_t extra_note_bytes) {
  devsite::ManifestBuilder m;
  m.manifest.products.clear();
  for (int i = 0; i < product_count; ++i) {
    char id[16], name[32];
    std::snprintf(id, sizeof id, "zev-p%02d", i);
    std::snprintf(name, sizeof name, "ZEV Plug %02d", i);
    manifest::Product p = devsite::default_product(id, name);
    p.mac.files = {{"au", std::string(name) + ".component"},
                   {"vst3", std::string(name) + ".vst3"},
                   {"clap", std::string(name) + ".clap"},
                   {"aax", std::string(name) + ".aaxplugin"},
                   {"app", std::string(name) + ".app"}};
    p.notes["fr"] = std::string(extra_note_bytes, 'n');
    m.product(id) = p;
  }
  return m.manifest;
}

// A list of exactly `list_bytes`: notes fill most of it, blanks before the closing brace the rest.
std::string full_list_json() {
  // The size of the list with empty notes measures everything except the filler.
  const std::size_t base = devsite::manifest_json(full_list(0)).size();
  if (base > list_bytes) throw std::runtime_error("the base list is already too large");
  // Each product's note gets an equal share of the remaining room, less 8 bytes, so the body stays
  // short of `list_bytes` and padding supplies the rest. For example, a base of 62,144 bytes
  // leaves 200,000 bytes, which gives 4,000 per product and 3,992 filler characters.
  std::string body = devsite::manifest_json(full_list((list_bytes - base) / product_count - 8));
  // The blanks go just before the last character, the closing brace, so the text stays valid JSON.
  body.insert(body.size() - 1, std::string(list_bytes - body.size(), ' '));
  if (body.size() != list_bytes) throw std::runtime_error("the list is not of full size");
  return body;
}

struct Fixture {
  fs::path top;
  fs::path data;
  fs::path root;
  std::string body;

  Fixture() {
    std::string templ = (fs::temp_directory_path() / "zv-catalog-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
    top = templ;
    data = top / "data";
    root = top / "root";
    fs::create_directories(data);
    body = full_list_json();
    // The cache file holds the signature text, a newline, then the list body.
    write(data / "feed-v1.cache", devsite::signature_text(body) + "\n" + body);
    write(data / "last_seq", "1");
    write(data / "last_checked", "2026-11-20T09:30:00Z");
    // Every file entry gets a bundle whose Info.plist carries the product's version, so the scan
    // finds each format installed at the list's version; the check in `BM_CatalogCachedFullList`
    // depends on this.
    for (const auto& [id, product] : full_list(0).products) {
      for (const manifest::FileEntry& f : product.mac.files) {
        devsite::make_bundle(root, f.format, f.name, devsite::xml_plist(devsite::bundle_info(product.version)));
      }
    }
  }
  // Uses the error-code form so that a failed clean-up at exit does not throw.
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(top, ec);
  }
};

Fixture& fixture() {
  // Built once on first use and shared by every benchmark in the run, which keeps the 256 KiB list
  // and the bundle tree out of the timings.
  static Fixture f;
  return f;
}

void BM_CatalogCachedFullList(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const catalogue::CatalogView view =
        catalogue::load_cached_feed(f.data, std::chrono::system_clock::now(), f.root.string());
    auto json = catalogue::catalog_view_json(view);
    // Stops the benchmark rather than timing a shorter path: if verification or the scan failed,
    // the view would hold fewer rows or a different state.
    if (view.rows.size() != product_count || !json || view.rows[0].overall != catalogue::Overall::UpToDate) {
      state.SkipWithError("the view is not the full, installed list");
      break;
    }
    benchmark::DoNotOptimize(json);
  }
}
// Ten repetitions with aggregates only, so the report shows the median that the 5 ms goal refers
// to.
BENCHMARK(BM_CatalogCachedFullList)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

// The parts of the above, to see where the time goes.
void BM_CatalogVerifyOnly(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string sig = devsite::signature_text(f.body);
  for (auto _ : state) {
    // Times verification and parsing alone, on a body and signature already in memory, with no
    // file reading.
    auto r = manifest::verify_and_parse_manifest(f.body, sig, manifest::manifest_keys(), 1,
                                                 std::chrono::system_clock::now(), manifest::ExpiredLists::Allow);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CatalogVerifyOnly)->Unit(benchmark::kMillisecond);

void BM_CatalogScanOnly(benchmark::State& state) {
  Fixture& f = fixture();
  // The notes do not change the file entries, so the list with empty notes scans the same bundles
  // as the full one.
  const manifest::Manifest list = full_list(0);
  for (auto _ : state) {
    for (const auto& [id, product] : list.products) {
      auto r = catalogue::scan_installed(product, f.root.string());
      benchmark::DoNotOptimize(r);
    }
  }
}
BENCHMARK(BM_CatalogScanOnly)->Unit(benchmark::kMillisecond);

void BM_CatalogJsonOnly(benchmark::State& state) {
  Fixture& f = fixture();
  const catalogue::CatalogView view =
      catalogue::load_cached_feed(f.data, std::chrono::system_clock::now(), f.root.string());
  for (auto _ : state) {
    auto json = catalogue::catalog_view_json(view);
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_CatalogJsonOnly)->Unit(benchmark::kMillisecond);

// One scan of every product between two markers that strace shows (writes to a closed descriptor), for
// bench/scan_strace.sh: the full list plus one product of every kind of entry (installed, a link in place of
// the bundle, missing, no Info.plist). The begin marker carries the number of file entries.
void BM_CatalogScanMarked(benchmark::State& state) {
  Fixture& f = fixture();
  manifest::Manifest list = full_list(0);
  manifest::Product mixed = devsite::default_product("zev-mixed", "ZEV Mixed");
  mixed.mac.files = {{"au", "ZEV Mixed.component"},
                     {"vst3", "ZEV Mixed.vst3"},
                     {"clap", "ZEV Mixed.clap"},
                     {"aax", "ZEV Mixed.aaxplugin"},
                     {"app", "ZEV Mixed.app"}};
  // Installed with an XML Info.plist.
  devsite::make_bundle(f.root, "au", "ZEV Mixed.component", devsite::xml_plist(devsite::bundle_info("1.0.0")));
  std::error_code ec;
  // The VST3 entry is a link to the AU bundle; the error-code form keeps an existing link from
  // throwing. The CLAP entry is never created, so it is missing.
  fs::create_directory_symlink(devsite::bundle_path(f.root, "au", "ZEV Mixed.component"),
                               devsite::bundle_path(f.root, "vst3", "ZEV Mixed.vst3"), ec);
  // A bundle with no Info.plist.
  devsite::make_bundle(f.root, "aax", "ZEV Mixed.aaxplugin", std::nullopt);
  // An Info.plist in binary form.
  devsite::make_bundle(f.root, "app", "ZEV Mixed.app", devsite::binary_plist(devsite::bundle_info("1.0.0")));
  list.products.emplace("zev-mixed", mixed);
  std::size_t entries = 0;
  for (const auto& [id, product] : list.products) entries += product.mac.files.size();
  // With 50 products plus the mixed one at five files each, this reads "zv-scan-begin 255".
  const std::string begin = "zv-scan-begin " + std::to_string(entries);
  const std::string end = "zv-scan-end";
  const std::string root = f.root.string();
  for (auto _ : state) {
    // Writing to descriptor -1 fails, but strace still records the call with its text, which makes
    // it a marker that costs nothing else.
    benchmark::DoNotOptimize(::write(-1, begin.data(), begin.size()));
    for (const auto& [id, product] : list.products) {
      auto r = catalogue::scan_installed(product, root);
      benchmark::DoNotOptimize(r);
    }
    benchmark::DoNotOptimize(::write(-1, end.data(), end.size()));
  }
}
// A single iteration, so the trace holds exactly one pair of markers.
BENCHMARK(BM_CatalogScanMarked)->Iterations(1);

}  // namespace
