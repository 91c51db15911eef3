/*
 * Tests check_entries, the field-by-field check of a parsed Manifest. Each case starts from
 * devsite::default_manifest, applies one change, and compares the detail text of the refusal with
 * the expected one, "" meaning accepted. A detail text names the product id or "vand", then the
 * slot (mac, win, previous mac, previous win, manual), then the field. Where several fields are
 * broken, the order cases fix which one is reported. Products come first, in byte order of id,
 * then version before access, mac before win, the package before the manual, and all products
 * before the release entry. The last test shows the same text reaching a caller of verify.
 */
#include "catalogue/manifest/entries.h"

#include <gtest/gtest.h>

#include <functional>

#include "support.h"

namespace zv::manifest::testing {
namespace {

// change edits the default manifest in place. want is compared with the whole detail text, so its
// exact wording and spacing matter.
struct Case {
  const char* name;
  std::function<void(Manifest&)> change;
  std::string want;  // detail text, or "" for accepted
};

// at() throws if the id is absent, so every case relies on the default manifest holding
// "zev-comp".
Product& comp(Manifest& m) { return m.products.at("zev-comp"); }
// The default gives 64 lower-case hex digits, the form the sha256 checks accept. Other letters or
// lengths make the malformed digests the cases need.
std::string digest(char c = 'a', std::size_t n = 64) { return std::string(n, c); }
// Fields go in the Asset's order: route, bytes, sha256. The defaults are a nonzero size within the
// manual limit and a well-formed digest, so a case that passes only a route tests the route alone.
Asset manual(std::string route, std::uint64_t bytes = 100, std::string sha = digest()) {
  return {std::move(route), bytes, std::move(sha)};
}
// Copies the current mac and win packages into previous under version "0.9.0". The previous entry
// therefore starts out valid, and each case breaks exactly one field of it.
void set_previous(Manifest& m) { comp(m).previous = Previous{"0.9.0", comp(m).mac, comp(m).win}; }

// The size limits are inclusive at the top and refuse zero. A package may be 1 to 4294967296 bytes
// (4 × 2^30), a manual 1 to 52428800 bytes (50 × 2^20), and a release file up to 1073741824 bytes
// (2^30). Windows file-name rules (device names such as COM1 or lpt², a trailing space or dot, ?
// and |) apply only to win slots. Release notes, unlike product notes, refuse markup, en and em
// dashes and control characters, and allow at most 500 bytes.
TEST(Entries, DetailTexts) {
  // clang-format off
  const Case cases[] = {
      {"default manifest", [](Manifest&) {}, ""},
      {"no products", [](Manifest& m) { m.products.clear(); }, ""},
      {"no release entry", [](Manifest& m) { m.vand.reset(); }, ""},
      // Product fields.
      {"upper-case id", [](Manifest& m) { m.products.emplace("Zev", comp(m)); }, "product id Zev"},
      {"empty id", [](Manifest& m) { m.products.emplace("", comp(m)); }, "product id "},
      {"id with a dot", [](Manifest& m) { m.products.emplace("zev.x", comp(m)); }, "product id zev.x"},
      {"two-part version", [](Manifest& m) { comp(m).version = "1.2"; }, "zev-comp: version"},
      {"access owned", [](Manifest& m) { comp(m).access = "owned"; }, "zev-comp: access"},
      {"access Public", [](Manifest& m) { comp(m).access = "Public"; }, "zev-comp: access"},
      {"access owner", [](Manifest& m) { comp(m).access = "owner"; }, ""},
      {"only a German note", [](Manifest& m) { comp(m).notes = {{"de", "Hallo"}}; }, "zev-comp: no English note"},
      {"English key with a region", [](Manifest& m) { comp(m).notes = {{"en-GB", "Hi"}}; }, "zev-comp: no English note"},
      {"product note with markup and dash passes",
       [](Manifest& m) { comp(m).notes["en"] = "<b>New</b> \u2013 " + std::string(600, 'x'); }, ""},
      // Package size, digest, route.
      {"package of exactly 4 GiB", [](Manifest& m) { comp(m).mac.bytes = 4294967296; }, ""},
      {"package one byte above 4 GiB", [](Manifest& m) { comp(m).mac.bytes = 4294967297; }, "zev-comp mac: size"},
      {"empty package", [](Manifest& m) { comp(m).win.bytes = 0; }, "zev-comp win: size"},
      {"upper-case digest", [](Manifest& m) { comp(m).mac.sha256 = digest('A'); }, "zev-comp mac: sha256"},
      {"63-digit digest", [](Manifest& m) { comp(m).mac.sha256 = digest('a', 63); }, "zev-comp mac: sha256"},
      {"65-digit digest", [](Manifest& m) { comp(m).win.sha256 = digest('0', 65); }, "zev-comp win: sha256"},
      {"digest with g", [](Manifest& m) { comp(m).mac.sha256 = digest('g'); }, "zev-comp mac: sha256"},
      {"route '/' alone", [](Manifest& m) { comp(m).mac.route = "/"; }, ""},
      {"route to another host", [](Manifest& m) { comp(m).mac.route = "//evil.example/x.pkg"; }, "zev-comp mac: route"},
      {"route climbing up", [](Manifest& m) { comp(m).mac.route = "/files/../x.pkg"; }, "zev-comp mac: route"},
      {"route with '..' in a name", [](Manifest& m) { comp(m).mac.route = "/files/a..pkg"; }, "zev-comp mac: route"},
      {"relative route", [](Manifest& m) { comp(m).win.route = "files/x.exe"; }, "zev-comp win: route"},
      {"empty route", [](Manifest& m) { comp(m).win.route = ""; }, "zev-comp win: route"},
      // File list.
      {"format in upper case", [](Manifest& m) { comp(m).mac.files = {{"AU", "X.component"}}; }, "zev-comp mac: file list"},
      {"unknown format", [](Manifest& m) { comp(m).mac.files = {{"dll", "X.dll"}}; }, "zev-comp mac: file list"},
      {"name with a leading dot", [](Manifest& m) { comp(m).mac.files = {{"vst3", ".X.vst3"}}; }, "zev-comp mac: file list"},
      {"name with a slash", [](Manifest& m) { comp(m).mac.files = {{"vst3", "a/X.vst3"}}; }, "zev-comp mac: file list"},
      {"name with a colon", [](Manifest& m) { comp(m).mac.files = {{"clap", "a:X.clap"}}; }, "zev-comp mac: file list"},
      {"name with NUL", [](Manifest& m) { comp(m).mac.files = {{"aax", std::string("X\0.aaxplugin", 12)}}; },
       "zev-comp mac: file list"},
      {"name of 129 bytes", [](Manifest& m) { comp(m).mac.files = {{"au", std::string(129, 'x')}}; }, "zev-comp mac: file list"},
      {"name of 128 bytes", [](Manifest& m) { comp(m).mac.files = {{"au", std::string(128, 'x')}}; }, ""},
      {"empty name", [](Manifest& m) { comp(m).mac.files = {{"au", ""}}; }, "zev-comp mac: file list"},
      {"second entry broken", [](Manifest& m) { comp(m).mac.files.push_back({"au", ".."}); }, "zev-comp mac: file list"},
      // Windows names: refused in "win", fine in "mac".
      {"win: device con", [](Manifest& m) { comp(m).win.files = {{"vst3", "con.vst3"}}; }, "zev-comp win: file list"},
      {"mac: device con", [](Manifest& m) { comp(m).mac.files = {{"vst3", "con.vst3"}}; }, ""},
      {"win: COM1", [](Manifest& m) { comp(m).win.files = {{"vst3", "COM1.vst3"}}; }, "zev-comp win: file list"},
      {"win: lpt with superscript two", [](Manifest& m) { comp(m).win.files = {{"clap", "lpt\u00B2.clap"}}; },
       "zev-comp win: file list"},
      {"mac: lpt with superscript two", [](Manifest& m) { comp(m).mac.files = {{"clap", "lpt\u00B2.clap"}}; }, ""},
      {"win: com10 is no device", [](Manifest& m) { comp(m).win.files = {{"vst3", "com10.vst3"}}; }, ""},
      {"win: device with trailing spaces", [](Manifest& m) { comp(m).win.files = {{"vst3", "NUL  .vst3"}}; },
       "zev-comp win: file list"},
      {"win: CONOUT$", [](Manifest& m) { comp(m).win.files = {{"vst3", "CONOUT$"}}; }, "zev-comp win: file list"},
      {"win: name ending in a space", [](Manifest& m) { comp(m).win.files = {{"vst3", "X.vst3 "}}; }, "zev-comp win: file list"},
      {"mac: name ending in a space", [](Manifest& m) { comp(m).mac.files = {{"vst3", "X.vst3 "}}; }, ""},
      {"win: name ending in a dot", [](Manifest& m) { comp(m).win.files = {{"vst3", "X."}}; }, "zev-comp win: file list"},
      {"win: question mark", [](Manifest& m) { comp(m).win.files = {{"vst3", "X?.vst3"}}; }, "zev-comp win: file list"},
      {"win: pipe", [](Manifest& m) { comp(m).win.files = {{"vst3", "X|.vst3"}}; }, "zev-comp win: file list"},
      {"previous win: device", [](Manifest& m) { set_previous(m); comp(m).previous->win.files = {{"au", "aux"}}; },
       "zev-comp previous win: file list"},
      // Application bundles.
      {"app bundle", [](Manifest& m) { comp(m).mac.files = {{"app", "ZEV A.app"}}; }, ""},
      {"app bundle in win", [](Manifest& m) { comp(m).win.files = {{"app", "ZEV Con-2.app"}}; }, ""},
      {"app without the space", [](Manifest& m) { comp(m).mac.files = {{"app", "ZEVA.app"}}; }, "zev-comp mac: file list"},
      {"app with nothing between", [](Manifest& m) { comp(m).mac.files = {{"app", "ZEV .app"}}; }, "zev-comp mac: file list"},
      {"app with a non-ASCII letter", [](Manifest& m) { comp(m).mac.files = {{"app", "ZEV \u00C4.app"}}; },
       "zev-comp mac: file list"},
      {"app with the maker's word in lower case", [](Manifest& m) { comp(m).mac.files = {{"app", "zev A.app"}}; },
       "zev-comp mac: file list"},
      {"app with an underscore", [](Manifest& m) { comp(m).mac.files = {{"app", "ZEV A_B.app"}}; }, "zev-comp mac: file list"},
      // Components and installer kind.
      {"components", [](Manifest& m) { comp(m).win.components = {"main", "extras_2"}; }, ""},
      {"component in upper case", [](Manifest& m) { comp(m).win.components = {"Main"}; }, "zev-comp win: components"},
      {"empty component", [](Manifest& m) { comp(m).win.components = {""}; }, "zev-comp win: components"},
      {"component of 33 bytes", [](Manifest& m) { comp(m).mac.components = {std::string(33, 'a')}; },
       "zev-comp mac: components"},
      {"nsis without components", [](Manifest& m) { comp(m).win.kind = "nsis"; }, ""},
      {"nsis with one component",
       [](Manifest& m) {
         // An nsis installer accepts no component list at all; even one entry is refused. The same
         // list passes when win.kind is left at its default, as the "components" case shows.
         comp(m).win.kind = "nsis";
         comp(m).win.components = {"main"};
       },
       "zev-comp win: components"},
      {"no kind in win", [](Manifest& m) { comp(m).win.kind.reset(); }, ""},
      {"unknown kind", [](Manifest& m) { comp(m).win.kind = "msi"; }, "zev-comp win: kind"},
      {"empty kind", [](Manifest& m) { comp(m).win.kind = ""; }, "zev-comp win: kind"},
      {"kind in mac", [](Manifest& m) { comp(m).mac.kind = "inno"; }, "zev-comp mac: kind"},
      {"kind in previous mac", [](Manifest& m) { set_previous(m); comp(m).previous->mac.kind = "inno"; },
       "zev-comp previous mac: kind"},
      // Manual.
      {"manual", [](Manifest& m) { comp(m).manual = manual("/manual.pdf"); }, ""},
      {"manual of 50 MiB", [](Manifest& m) { comp(m).manual = manual("/m.pdf", 52428800); }, ""},
      {"manual above 50 MiB", [](Manifest& m) { comp(m).manual = manual("/m.pdf", 52428801); }, "zev-comp manual: size"},
      {"empty manual", [](Manifest& m) { comp(m).manual = manual("/m.pdf", 0); }, "zev-comp manual: size"},
      {"manual digest", [](Manifest& m) { comp(m).manual = manual("/m.pdf", 1, digest('F')); }, "zev-comp manual: sha256"},
      {"manual .PDF", [](Manifest& m) { comp(m).manual = manual("/manual.PDF"); }, "zev-comp manual: route"},
      {"manual climbing up", [](Manifest& m) { comp(m).manual = manual("/../m.pdf"); }, "zev-comp manual: route"},
      {"manual '/'", [](Manifest& m) { comp(m).manual = manual("/"); }, "zev-comp manual: route"},
      {"manual to another host", [](Manifest& m) { comp(m).manual = manual("//x/m.pdf"); }, "zev-comp manual: route"},
      {"manual '/.pdf'", [](Manifest& m) { comp(m).manual = manual("/.pdf"); }, ""},
      // Previous version.
      {"previous", [](Manifest& m) { set_previous(m); }, ""},
      {"previous version", [](Manifest& m) { set_previous(m); comp(m).previous->version = "0.9"; },
       "zev-comp: previous version"},
      {"previous mac digest", [](Manifest& m) { set_previous(m); comp(m).previous->mac.sha256 = "x"; },
       "zev-comp previous mac: sha256"},
      {"previous win nsis with component",
       [](Manifest& m) {
         // The same nsis rule is checked inside previous, and the detail text then carries the
         // "previous win" prefix.
         set_previous(m);
         comp(m).previous->win.kind = "nsis";
         comp(m).previous->win.components = {"a"};
       },
       "zev-comp previous win: components"},
      // Order.
      {"first failing product in byte order",
       [](Manifest& m) {
         // emplace copies zev-comp under a new id, and first->second is that copy, which alone is
         // broken. "b" is inserted first, but "a" is reported, because products are checked in
         // byte order of id, not in insertion order.
         m.products.emplace("b", comp(m)).first->second.version = "x";
         m.products.emplace("a", comp(m)).first->second.access = "x";
       },
       "a: access"},
      {"version before access", [](Manifest& m) { comp(m).version = "x"; comp(m).access = "x"; }, "zev-comp: version"},
      {"mac before win", [](Manifest& m) { comp(m).win.bytes = 0; comp(m).mac.route = ""; }, "zev-comp mac: route"},
      {"package before manual",
       [](Manifest& m) {
         // The manual is broken first in the code, yet the package digest is reported. The check
         // order is fixed and does not follow the order of the changes.
         comp(m).manual = manual("/m.PDF");
         comp(m).win.sha256 = "";
       },
       "zev-comp win: sha256"},
      {"products before the release entry", [](Manifest& m) { m.vand->version = ""; comp(m).access = ""; },
       "zev-comp: access"},
      // Release entry.
      {"release version", [](Manifest& m) { m.vand->version = "1.0.21.1"; }, "vand: version"},
      {"released with a one-digit month", [](Manifest& m) { m.vand->released = "2026-1-015"; }, "vand: released"},
      {"released with slashes", [](Manifest& m) { m.vand->released = "2026/11/15"; }, "vand: released"},
      {"released 2026-99-99", [](Manifest& m) { m.vand->released = "2026-99-99"; }, ""},
      {"released absent", [](Manifest& m) { m.vand->released.reset(); }, ""},
      {"release without English", [](Manifest& m) { m.vand->notes = {{"de", "x"}}; }, "vand: no English note"},
      {"release note of 500 bytes", [](Manifest& m) { m.vand->notes["de"] = std::string(500, 'x'); }, ""},
      {"release note of 501 bytes", [](Manifest& m) { m.vand->notes["de"] = std::string(501, 'x'); }, "vand: notes"},
      {"release note with a tag", [](Manifest& m) { m.vand->notes["en"] = "<b>bold</b>"; }, "vand: notes"},
      {"release note with an en dash", [](Manifest& m) { m.vand->notes["fr"] = "a \u2013 b"; }, "vand: notes"},
      {"release note with an em dash", [](Manifest& m) { m.vand->notes["en"] = "a \u2014 b"; }, "vand: notes"},
      {"release note with U+0085", [](Manifest& m) { m.vand->notes["en"] = "a \u0085 b"; }, "vand: notes"},
      {"release note with DEL", [](Manifest& m) { m.vand->notes["en"] = "a \x7f b"; }, "vand: notes"},
      {"release note with a line feed", [](Manifest& m) { m.vand->notes["en"] = "a\nb"; }, "vand: notes"},
      {"release note with other punctuation", [](Manifest& m) { m.vand->notes["en"] = "Fixes \u2012 \u00A0caf\u00E9 - ok"; },
       ""},
      {"release file of 1 GiB", [](Manifest& m) { m.vand->mac.bytes = 1073741824; }, ""},
      {"release file above 1 GiB", [](Manifest& m) { m.vand->mac.bytes = 1073741825; }, "vand mac: size"},
      {"release file digest", [](Manifest& m) { m.vand->win.sha256 = digest('A'); }, "vand win: sha256"},
      {"release file route", [](Manifest& m) { m.vand->win.route = "//x"; }, "vand win: route"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh default manifest for each case keeps one case's change from leaking into the next.
    Manifest m = devsite::default_manifest();
    c.change(m);
    const EntryCheck r = check_entries(m);
    // Success maps to the empty string, so a single comparison covers both accepted and refused
    // cases.
    EXPECT_EQ(r ? std::string() : r.error(), c.want);
  }
}

// Goes through the whole verification: the body is signed with the test keys, so the signature
// passes and only the entry check can refuse. COM1 is refused here only because it sits in the win
// slot.
TEST(Entries, DamagedEntryReachesTheCallerAsKind8) {
  devsite::ManifestBuilder b;
  b.product("zev-comp").win.files = {{"vst3", "COM1.vst3"}};
  const std::string body = b.to_json();
  auto r = verify(body, devsite::signature_text(body));
  ASSERT_FALSE(r);
  // The kind is DamagedEntry, and the text is exactly the check_entries detail text, with nothing
  // added.
  EXPECT_EQ(r.error().kind, ManifestErrorKind::DamagedEntry);
  EXPECT_EQ(r.error().text, "zev-comp win: file list");
}

}  // namespace
}  // namespace zv::manifest::testing
