/*
 * Builds the demo site's content. For each demo product it builds real macOS packages, serves them
 * with ranges from two alternating storage hosts behind redirects from the site host, and lists
 * them with Windows entries in a schema-2 manifest. demo_manifest_json also builds the
 * application's update package and, given an account service, offers download routes for
 * owner-only products. install_demo_content creates that service, publishes the signed list and,
 * when the fixture can be read, the store catalogue. Packages are built while the manifest is
 * assembled, so each call rebuilds every package and registers every route again.
 */
#include "devsite/demo.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <zv/build_settings.h>

#include "devsite/manifest_builder.h"
#include "devsite/packages.h"
#include "pkgtools/payload.h"

namespace zv::devsite {

namespace {

std::string read_fixture(const std::string& name) {
  // A missing or unreadable fixture yields an empty string, which install_demo_content treats as
  // no catalogue.
  std::ifstream in(std::string(ZV_SOURCE_DIR) + "/devsite/fixtures/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A one-page PDF that readers open, with the cross-reference table at the right offsets.
std::string tiny_pdf(const std::string& title) {
  // /Length below is taken from the byte size of this content stream.
  const std::string text = "BT /F1 24 Tf 72 720 Td (" + title + ") Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Each offset is taken before its object is appended, which is where the cross-reference table
    // must point; objects are numbered from 1 in list order.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // Entry 0 is the head of the free list, so the table and /Size count one more than the objects:
  // 6 for these five.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[24];
    // Each entry is exactly 20 bytes: a ten-digit offset, a space, a five-digit generation, a
    // space, "n", a space and a newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A file on the storage hosts, with resumable ranges; the site itself answers its route with a redirect to
// the storage host, as the maker's service does.
void serve_stored(Site& site, const std::string& route, std::shared_ptr<const std::string> bytes, int storage) {
  // Any storage number other than 1 selects the second storage host.
  const std::string host(storage == 1 ? build::storage_host_1 : build::storage_host_2);
  site.on(
      route, [bytes](const Request& request) { return range_reply(request, *bytes); }, host);
  Reply moved;
  moved.status = 302;
  moved.headers = {{"Location", "https://" + host + route}};
  // The site host answers the same route with a fixed 302 to the storage host, so /files/a-1.pkg
  // on the site leads to the same path on storage.
  site.serve(route, moved, std::string(build::site_host));
}

// released may be null, which leaves the manifest's date unset; manual asks for a PDF manual
// route; package_kib is the payload size in KiB.
struct DemoProduct {
  const char* id;
  const char* name;
  const char* version;
  const char* released;
  const char* note;
  const char* access;
  std::vector<manifest::FileEntry> files;
  std::size_t package_kib;
  const char* previous = nullptr;  // the version before, when the maker still offers it
  bool manual = false;
};

std::vector<manifest::FileEntry> plugin_files(const std::string& name, bool aax, bool app = false) {
  // Every product gets AU, VST3 and CLAP bundles in that order, then AAX and a standalone app when
  // asked for.
  std::vector<manifest::FileEntry> files = {
      {"au", name + ".component"}, {"vst3", name + ".vst3"}, {"clap", name + ".clap"}};
  if (aax) files.push_back({"aax", name + ".aaxplugin"});
  if (app) files.push_back({"app", name + ".app"});
  return files;
}

// The maker's eleven products, under the ids and names that the page's pictures are drawn for: some open to
// everyone, some for owners only, a few with the version before still offered, two with a standalone player.
std::vector<DemoProduct> demo_products() {
  return {
      {"mapo", "MAPO", "1.4.2", "2026-10-02", "Smoother release in LIMIT mode and a new emphasis filter.", "public",
       plugin_files("MAPO", true), 1100, "1.4.1", true},
      {"kelvo2", "KELVO 2", "2.1.0", "2026-11-04", "Two new band shapes and lower CPU use at high sample rates.",
       "owner", plugin_files("KELVO 2", true), 1500, "2.0.3", true},
      {"yurk", "YURK", "3.0.1", "2026-11-10", "Fixes a click when the ceiling is moved during playback.", "public",
       plugin_files("YURK", true), 700, nullptr, true},
      {"jorp2", "JORP 2", "2.2.0", "2026-10-28", "Two new halls, and FREEZE now keeps the tail's colour.", "owner",
       plugin_files("JORP 2", true), 1300},
      {"sarn-ul", "SARN-UL", "1.0.4", "2026-08-21", "Adds oversampling up to 8x.", "public",
       plugin_files("SARN-UL", false), 950},
      {"pul2", "PUL 2", "2.3.0", "2026-10-15", "The attenuation selector now follows the hardware's curves.", "public",
       plugin_files("PUL 2", true), 900, "2.2.1", true},
      {"wembo2", "WEMBO 2", "2.0.2", nullptr, "The side-chain filter now reaches down to 20 Hz.", "public",
       plugin_files("WEMBO 2", false), 650},
      {"vep", "VEP", "1.2.0", "2026-09-18", "Quieter at high gain, and the TONE switch has a third position.", "public",
       plugin_files("VEP", false), 550},
      {"zev-ganto", "ZEV GANTO", "1.6.0", "2026-11-01",
       "Mid/side linking and a standalone player for reference "
       "tracks.",
       "owner", plugin_files("ZEV GANTO", true, true), 2100, "1.5.2", true},
      {"zev-tandel", "ZEV TANDEL", "2.0.0", "2026-10-09", "A new tape ensemble and a standalone player.", "owner",
       plugin_files("ZEV TANDEL", true, true), 1800},
      {"fosk", "FOSK", "1.0.0", "2026-11-12", "First release.", "public", plugin_files("FOSK", false), 450},
  };
}

// A real package of the product's bundles in that version, signed, notarised and stapled, so that the
// download, its checks and the installer work on it as on the maker's own.
manifest::Package mac_package(Site& site, const std::string& id, const std::string& version,
                              const std::vector<manifest::FileEntry>& files, std::size_t kib, int storage) {
  // Id "mapo" at version "1.4.2" gives /files/mapo-1.4.2.pkg, so each version has its own route.
  const std::string route = "/files/" + id + "-" + version + ".pkg";
  pkg::PackageSpec spec;
  spec.info = product_package_info(id, version, files);
  // The size is turned into bytes: 1100 KiB gives 1,126,400 bytes of payload.
  spec.payload = product_payload(files, version, kib * 1024);
  spec.compression_level = 1;
  auto bytes = std::make_shared<const std::string>(build_package(spec));
  // The entry is made from the same bytes that the storage route then serves.
  manifest::Package package = package_for(*bytes, route);
  package.files = files;
  serve_stored(site, route, bytes, storage);
  return package;
}

// The Windows installer is listed (every product has one) but this site serves only the macOS side.
manifest::Package win_package(const std::string& id, const std::string& version, const std::string& name) {
  const std::string route = "/files/" + id + "-" + version + ".exe";
  // The route text is passed where mac_package passes the package bytes, and nothing is served at
  // this route.
  manifest::Package package = package_for(route, route);
  package.files = {{"vst3", name + ".vst3"}, {"clap", name + ".clap"}};
  package.kind = "inno";
  return package;
}

std::string today_utc(std::chrono::system_clock::time_point now) {
  // Flooring system_clock to whole days gives the UTC calendar day.
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(now)};
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return out;
}

std::string rfc3339_seconds(std::chrono::system_clock::time_point when) {
  const auto day = std::chrono::floor<std::chrono::days>(when);
  // The time of day is the whole seconds since that day's midnight; 13:05:09 gives "T13:05:09Z"
  // after the date.
  const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(when - day)};
  char out[32];
  std::snprintf(out, sizeof out, "%sT%02d:%02d:%02lldZ", today_utc(when).c_str(),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return out;
}

}  // namespace

std::string demo_manifest_json(Site& site, AccountService* account, const DemoOptions& options) {
  const auto now = std::chrono::system_clock::now();
  manifest::Manifest list;
  list.schema = 2;
  // A new number on every start: the list's dates change with each start, and a list with a known number
  // but another body would be refused.
  list.seq =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  list.generated = rfc3339_seconds(now);
  list.expires = rfc3339_seconds(now + std::chrono::days(30));

  // Products alternate between the two storage hosts in list order, starting with the first.
  int storage = 1;
  for (const DemoProduct& d : demo_products()) {
    manifest::Product p;
    p.name = d.name;
    p.version = d.version;
    if (d.released) p.released = d.released;
    p.notes = {{"en", d.note}};
    p.access = d.access;
    p.mac = mac_package(site, d.id, d.version, d.files, d.package_kib, storage);
    p.win = win_package(d.id, d.version, d.name);
    if (d.previous) {
      // The previous version goes to the same storage host as the current one, because storage
      // changes only at the end of each pass.
      manifest::Package prev_mac = mac_package(site, d.id, d.previous, d.files, d.package_kib, storage);
      p.previous = manifest::Previous{d.previous, prev_mac, win_package(d.id, d.previous, d.name)};
    }
    if (d.manual) {
      const std::string route = "/manuals/" + std::string(d.id) + ".pdf";
      auto pdf = std::make_shared<const std::string>(tiny_pdf(std::string(d.name) + " manual"));
      // Manuals are served with ranges from the site host itself, not from storage.
      p.manual = asset_for(*pdf, route);
      site.on(
          route, [pdf](const Request& request) { return range_reply(request, *pdf); }, std::string(build::site_host));
    }
    // Only owner products get a download route, and its location is the storage address of the
    // current version's macOS package.
    if (account != nullptr && p.access == "owner") {
      const std::string host(storage == 1 ? build::storage_host_1 : build::storage_host_2);
      account->offer_download(d.id, "https://" + host + p.mac.route);
    }
    list.products.emplace(d.id, std::move(p));
    storage = storage == 1 ? 2 : 1;
  }

  manifest::VandEntry vand;
  vand.version = "1.0.22";
  // The update's release date is the current UTC day.
  vand.released = today_utc(now);
  vand.notes = {{"en", "Faster start and clearer messages when a download fails."}};
  const std::string update_route = "/vand/zev-vand-1.0.22.pkg";
  pkg::PackageSpec update_spec;
  update_spec.info = vand_package_info(vand.version);
  // Without an update bundle, a generated 3 MiB payload is used; otherwise the bundle's tree is
  // packed, and a tree that cannot be read throws runtime_error.
  if (options.update_bundle.empty()) {
    update_spec.payload = vand_payload(vand.version, 3 * 1024 * 1024);
  } else {
    auto tree = pkg::entries_from_tree(options.update_bundle);
    if (!tree) throw std::runtime_error("the update bundle: " + tree.error());
    update_spec.payload = std::move(*tree);
  }
  update_spec.compression_level = 1;
  auto update = std::make_shared<const std::string>(build_package(update_spec));
  vand.mac = asset_for(*update, update_route);
  // The update package is always on the first storage host.
  serve_stored(site, update_route, update, 1);
  // Only the macOS update is built; the Windows asset is made from its route text, as in
  // win_package.
  vand.win = asset_for("/vand/zev-vand-1.0.22.exe", "/vand/zev-vand-1.0.22.exe");
  list.vand = vand;
  return manifest_json(list);
}

void install_demo_content(Site& site, const DemoOptions& options) {
  // The demo account owns three of the four products for owners, and the service approves every sign-in at
  // once. Its routes hold their own state, so the service object itself need not outlive this call.
  AccountService account(site);
  // The account owns kelvo2, jorp2 and zev-ganto, so zev-tandel is the one owner product it lacks.
  account.set_person({"Mira Kestrel", "mira@example.com", {"kelvo2", "jorp2", "zev-ganto"}});
  const std::string list = demo_manifest_json(site, &account, options);
  // The list is built before it is served, because building it also registers every package,
  // manual and download route.
  site.serve_signed_list(list);
  if (options.before_list) {
    // With a before_list hook, this handler calls the hook before each answer and then returns the
    // same list body, so a test can hold the list back.
    site.on(
        "/api/updates/v2.json",
        [list, wait = options.before_list](const Request&) {
          wait();
          Reply r;
          r.body = list;
          r.content_type = "application/json";
          return r;
        },
        std::string(build::site_host));
  }
  // An empty fixture is treated as no catalogue, and no route is added.
  if (std::string store = read_fixture("store-catalog.json"); !store.empty()) {
    Reply r;
    r.body = store;
    r.content_type = "application/json";
    site.serve("/api/vand/catalog", r);
  }
}

}  // namespace zv::devsite
