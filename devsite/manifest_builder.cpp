/*
 * Turns manifest records into JSON text and supplies default records for tests and the demo. The
 * to-JSON helpers nest product, package and asset objects in ordered_json, which keeps keys in
 * insertion order, so the output follows the order of the assignments here. Optional record fields
 * are written only when set. package_for and asset_for size and hash the content they are given,
 * while the defaults carry placeholder digests.
 */
#include "devsite/manifest_builder.h"

#include <array>
#include <nlohmann/json.hpp>

#include "base/sha256.h"

namespace zv::devsite {

namespace {

using Json = nlohmann::ordered_json;

// A real SHA-256 of a seed text, so the value is well-formed hex but describes no actual file.
// Each product and platform gets a distinct value through its own seed.
std::string placeholder_digest(std::string_view seed) { return base::sha256_hex(seed); }

Json notes_json(const manifest::Notes& notes) {
  Json out = Json::object();
  for (const auto& [lang, text] : notes) out[lang] = text;
  return out;
}

Json package_json(const manifest::Package& p) {
  Json out = Json::object();
  out["route"] = p.route;
  out["bytes"] = p.bytes;
  out["sha256"] = p.sha256;
  Json files = Json::array();
  // Each file becomes an object with "format" then "name", kept as a list in record order.
  for (const auto& f : p.files) files.push_back(Json{{"format", f.format}, {"name", f.name}});
  out["files"] = files;
  out["components"] = p.components;
  if (p.kind) out["kind"] = *p.kind;
  return out;
}

Json asset_json(const manifest::Asset& a) { return Json{{"route", a.route}, {"bytes", a.bytes}, {"sha256", a.sha256}}; }

Json product_json(const manifest::Product& p) {
  Json out = Json::object();
  out["name"] = p.name;
  out["version"] = p.version;
  if (p.released) out["released"] = *p.released;
  out["notes"] = notes_json(p.notes);
  out["access"] = p.access;
  out["mac"] = package_json(p.mac);
  out["win"] = package_json(p.win);
  // An earlier release is written with only its version and its two packages.
  if (p.previous) {
    out["previous"] = Json{{"version", p.previous->version},
                           {"mac", package_json(p.previous->mac)},
                           {"win", package_json(p.previous->win)}};
  }
  if (p.manual) out["manual"] = asset_json(*p.manual);
  return out;
}

Json vand_json(const manifest::VandEntry& v) {
  Json out = Json::object();
  out["version"] = v.version;
  if (v.released) out["released"] = *v.released;
  out["notes"] = notes_json(v.notes);
  out["mac"] = asset_json(v.mac);
  out["win"] = asset_json(v.win);
  return out;
}

}  // namespace

// Only the route, size and digest are set; files, components and kind keep their defaults for the
// caller to fill.
manifest::Package package_for(std::string_view content, std::string route) {
  manifest::Package p;
  p.route = std::move(route);
  p.bytes = content.size();
  p.sha256 = base::sha256_hex(content);
  return p;
}

manifest::Asset asset_for(std::string_view content, std::string route) {
  return manifest::Asset{std::move(route), content.size(), base::sha256_hex(content)};
}

manifest::Product default_product(std::string_view id, std::string_view name) {
  const std::string sid(id), sname(name);
  manifest::Product p;
  p.name = sname;
  p.version = "1.0.0";
  p.released = "2026-11-01";
  p.notes = {{"en", "First release."}};
  p.access = "public";
  p.mac.route = "/files/" + sid + "-1.0.0.pkg";
  p.mac.bytes = 1048576;
  p.mac.sha256 = placeholder_digest(sid + " mac");
  // The macOS package lists AU, VST3 and CLAP bundles; the Windows one below has no AU and is
  // marked kind "inno".
  p.mac.files = {{"au", sname + ".component"}, {"vst3", sname + ".vst3"}, {"clap", sname + ".clap"}};
  p.win.route = "/files/" + sid + "-1.0.0.exe";
  p.win.bytes = 1048576;
  p.win.sha256 = placeholder_digest(sid + " win");
  p.win.files = {{"vst3", sname + ".vst3"}, {"clap", sname + ".clap"}};
  p.win.kind = "inno";
  return p;
}

manifest::VandEntry default_vand_entry() {
  manifest::VandEntry v;
  v.version = "1.0.21";
  v.released = "2026-11-15";
  v.notes = {{"en", "Faster start."}};
  // Asset fields go in the order route, bytes, digest, the same order asset_for uses.
  v.mac = {"/files/zev-vand-1.0.21.pkg", 2097152, placeholder_digest("vand mac")};
  v.win = {"/files/zev-vand-1.0.21.exe", 2097152, placeholder_digest("vand win")};
  return v;
}

manifest::Manifest default_manifest() {
  manifest::Manifest m;
  m.schema = 2;
  m.seq = 1;
  m.generated = "2026-11-15T12:00:00Z";
  m.expires = "2099-12-31T23:59:59Z";
  m.products.emplace("zev-comp", default_product());
  m.vand = default_vand_entry();
  return m;
}

std::string manifest_json(const manifest::Manifest& m) {
  Json out = Json::object();
  out["schema"] = m.schema;
  out["seq"] = m.seq;
  out["generated"] = m.generated;
  out["expires"] = m.expires;
  Json products = Json::object();
  // Products are written in the container's iteration order, not in the order they were added.
  for (const auto& [id, p] : m.products) products[id] = product_json(p);
  out["products"] = products;
  if (m.vand) out["vand"] = vand_json(*m.vand);
  // Pretty-printed with a two-space indent; any change to this text changes the bytes a signature
  // over it must cover.
  return out.dump(2);
}

}  // namespace zv::devsite
