/*
 * Builds the catalogue view from the cache files and writes it as JSON. load_cached_feed reads
 * "last_checked" and the cached feed, then verifies the feed with the "last_seq" floor, allowing
 * expired lists. It turns each product into a row by scanning what is installed, spreading that
 * scan over helper threads when the list is long. A missing or refused list gives a view that
 * carries only the check time, a sentence and a kind. catalog_view_json then writes every field by
 * hand in a fixed key order.
 */
#include "catalogue/catalog_view.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "catalogue/english_note.h"
#include "catalogue/json_text.h"
#include "catalogue/manifest/cache_files.h"
#include "catalogue/scan.h"
#include "base/small_file.h"
#include "base/utf8.h"

namespace zv::catalogue {

namespace {

// "last_checked" holds one date-time; anything much longer was not written by a refresh.
constexpr std::size_t max_checked_bytes = 4096;

// Gives none without a folder, or when the file is missing, larger than 4096 bytes, a link, not
// UTF-8, or only white space.
std::optional<std::string> read_checked(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return std::nullopt;
  const auto text =
      base::read_small_file(*folder / manifest::last_checked_file, max_checked_bytes, base::Links::Refuse);
  if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
  const std::string_view trimmed = base::trim_unicode_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Source, rows and dates stay at their defaults, so a refusal writes an empty source, an empty row
// list and seq 0.
CatalogView refusal(std::optional<std::string> checked, RefusedKind kind, std::string sentence) {
  CatalogView view;
  view.checked = std::move(checked);
  view.refused = std::move(sentence);
  view.refused_kind = kind;
  return view;
}

std::string untrusted_sentence(const manifest::ManifestError& error) {
  std::string sentence = manifest::feed_problem_text(error);
  // A newer format is not fixed by checking again: only a newer application reads it.
  if (error.kind != manifest::ManifestErrorKind::Schema) sentence += " Check for updates to try again.";
  return sentence;
}

CatalogRow make_row(const std::string& id, const manifest::Product& product, std::string_view root_prefix) {
  ScanResult scan = scan_installed(product, root_prefix);
  return CatalogRow{
      .id = id,
      .name = product.name,
      .version = product.version,
      .released = product.released,
      .note = english_note(product.notes).value_or(std::string()),
      .access = product.access,
      .formats = std::move(scan.formats),
      .overall = scan.overall,
      .has_previous = product.previous.has_value(),
      .manual = product.manual.has_value(),
  };
}

// The scan is nothing but file-system calls, each a wait on the kernel; a long list spreads its products
// over a few threads so that `catalog`, which the page waits for, stays quick. Rows keep the list's order.
std::vector<CatalogRow> make_rows(const std::map<std::string, manifest::Product>& products,
                                  std::string_view root_prefix) {
  // Pointers into the map let rows be filled by position. They stay valid because `products` is
  // not changed while the rows are built.
  std::vector<std::pair<const std::string*, const manifest::Product*>> items;
  items.reserve(products.size());
  // std::map<std::string, ...> orders its keys as unsigned bytes: the byte order of the ids.
  for (const auto& [id, product] : products) items.emplace_back(&id, &product);
  // The rows are sized up front, so each thread writes only its own slots and no lock is needed.
  std::vector<CatalogRow> rows(items.size());
  const auto fill = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) rows[i] = make_row(*items[i].first, *items[i].second, root_prefix);
  };
  constexpr std::size_t per_thread = 8;
  // Uses the smallest of 4, the core count (at least 1, since hardware_concurrency may report 0),
  // and one thread per 8 products, rounded up. For example, 20 products on 8 cores give 3 threads
  // and chunks of 7: slots 0..7 here and 7..14 and 14..20 on helpers. An empty list gives 0
  // threads and the direct path.
  const std::size_t threads = std::min<std::size_t>(
      {4, std::max(1u, std::thread::hardware_concurrency()), (items.size() + per_thread - 1) / per_thread});
  if (threads <= 1) {
    fill(0, items.size());
    return rows;
  }
  const std::size_t chunk = (items.size() + threads - 1) / threads;
  std::vector<std::jthread> helpers;
  helpers.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) {
    // `to` is clamped, so the last chunk may be shorter than the others.
    const std::size_t from = t * chunk, to = std::min(items.size(), from + chunk);
    try {
      // Starting a thread can throw std::system_error. The chunk is then filled on this thread
      // before the next helper is started.
      helpers.emplace_back(fill, from, to);
    } catch (const std::system_error&) {
      fill(from, to);  // no thread to be had: this one does the work
    }
  }
  // The calling thread takes the first chunk only after the helpers are started, so it works
  // alongside them.
  fill(0, std::min(items.size(), chunk));
  // The helpers write into `rows`: they must be done before it is handed back, whether or not the
  // compiler builds it in place.
  for (std::jthread& helper : helpers) helper.join();
  return rows;
}

}  // namespace

// The return after the switch covers values outside the enumerators.
std::string_view refused_kind_word(RefusedKind kind) {
  switch (kind) {
    case RefusedKind::FirstRun: return "first_run";
    case RefusedKind::Untrusted: return "untrusted";
  }
  return "untrusted";
}

// The return after the switch covers values outside the enumerators.
std::string_view notice_kind_word(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::Offline: return "offline";
    case NoticeKind::NotPublished: return "not_published";
    case NoticeKind::Server: return "server";
    case NoticeKind::Refused: return "refused";
  }
  return "refused";
}

CatalogView load_cached_feed(const std::optional<std::filesystem::path>& data_folder, manifest::Instant now,
                             std::string_view root_prefix) {
  std::optional<std::string> checked = read_checked(data_folder);
  const auto cached = manifest::read_cached_feed(data_folder);
  if (!cached) return refusal(std::move(checked), RefusedKind::FirstRun, std::string(first_run_sentence));

  // With no data folder there is no recorded sequence number, so the floor is 0.
  const std::uint64_t floor = data_folder ? manifest::read_last_seq(*data_folder) : 0;
  // ExpiredLists::Allow keeps an expired list on screen. `verified->stale` then reports that it is
  // out of date.
  auto verified = manifest::verify_and_parse_manifest(cached->body, cached->sig, manifest::manifest_keys(), floor, now,
                                                      manifest::ExpiredLists::Allow);
  if (!verified) return refusal(std::move(checked), RefusedKind::Untrusted, untrusted_sentence(verified.error()));

  const manifest::Manifest& list = verified->manifest;
  CatalogView view;
  view.source = "cached";
  view.checked = std::move(checked);
  view.stale = verified->stale;
  view.seq = list.seq;
  view.generated = list.generated;
  view.expires = list.expires;
  view.rows = make_rows(list.products, root_prefix);
  return view;
}

std::expected<std::string, std::string> catalog_view_json(const CatalogView& view) {
  std::string out;
  // Reserves about 512 bytes for the fixed fields and 640 per row, so most views are written
  // without the buffer growing.
  out.reserve(512 + view.rows.size() * 640);
  bool ok = true;
  // The append runs before `&& ok` is tested, so writing goes on after a failure. The half-written
  // text is then discarded by the final check.
  const auto text = [&](std::string_view key, const auto& value) {
    out += key;
    // std::optional<std::string> fields go to the nullable writer, which writes null for none.
    // Every other value is written as a plain string.
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::optional<std::string>>) {
      ok = append_json_string_or_null(out, value) && ok;
    } else {
      ok = append_json_string(out, value) && ok;
    }
  };
  // Writes the value between quotes without escaping. It is fed only the fixed words from the kind
  // and overall functions.
  const auto word = [&](std::string_view key, std::string_view value) {
    out += key;
    out += '"';
    out += value;  // fixed ASCII words
    out += '"';
  };
  const auto flag = [&](std::string_view key, bool value) {
    out += key;
    out += value ? "true" : "false";
  };

  text("{\"source\":", view.source);
  text(",\"checked\":", view.checked);
  flag(",\"stale\":", view.stale);
  flag(",\"can_install\":", view.can_install);
  text(",\"notice\":", view.notice);
  if (view.notice_kind)
    word(",\"notice_kind\":", notice_kind_word(*view.notice_kind));
  else
    out += ",\"notice_kind\":null";
  // seq is written as an unquoted number.
  out += ",\"seq\":";
  append_json_number(out, view.seq);
  text(",\"generated\":", view.generated);
  text(",\"expires\":", view.expires);
  out += ",\"rows\":[";
  for (std::size_t r = 0; r < view.rows.size(); ++r) {
    const CatalogRow& row = view.rows[r];
    if (r != 0) out += ',';
    text("{\"id\":", row.id);
    text(",\"name\":", row.name);
    text(",\"version\":", row.version);
    text(",\"released\":", row.released);
    text(",\"note\":", row.note);
    text(",\"access\":", row.access);
    out += ",\"formats\":[";
    for (std::size_t i = 0; i < row.formats.size(); ++i) {
      const FormatState& f = row.formats[i];
      if (i != 0) out += ',';
      text("{\"format\":", f.format);
      text(",\"name\":", f.name);
      text(",\"installed\":", f.installed);
      out += ",\"installed_at\":";
      // installed_at is written as a signed number, or null when absent.
      if (f.installed_at)
        append_json_number(out, *f.installed_at);
      else
        out += "null";
      out += '}';
    }
    out += ']';
    word(",\"overall\":", overall_word(row.overall));
    flag(",\"has_previous\":", row.has_previous);
    flag(",\"manual\":", row.manual);
    out += '}';
  }
  out += ']';
  text(",\"refused\":", view.refused);
  if (view.refused_kind)
    word(",\"refused_kind\":", refused_kind_word(*view.refused_kind));
  else
    out += ",\"refused_kind\":null";
  out += '}';
  // Texts come from a verified list and from bundles; one that is not UTF-8 has no JSON form, and the
  // caller turns this into the command's rejection.
  if (!ok) return std::unexpected(std::string("the catalogue view holds text that is not UTF-8"));
  return out;
}

}  // namespace zv::catalogue
