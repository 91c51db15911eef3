#include "catalogue/catalog_view.h"

#include <nlohmann/json.hpp>

#include "catalogue/english_note.h"
#include "catalogue/manifest/cache_files.h"
#include "catalogue/scan.h"
#include "catalogue/small_file.h"
#include "catalogue/utf8_text.h"

namespace zv::catalogue {

namespace {

// "last_checked" holds one date-time; anything much longer was not written by a refresh.
constexpr std::size_t max_checked_bytes = 4096;

std::optional<std::string> read_checked(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return std::nullopt;
  const auto text = read_small_file(*folder / manifest::last_checked_file, max_checked_bytes);
  if (!text || !is_utf8(*text)) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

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

using Json = nlohmann::ordered_json;

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::string_view refused_kind_word(RefusedKind kind) {
  switch (kind) {
    case RefusedKind::FirstRun: return "first_run";
    case RefusedKind::Untrusted: return "untrusted";
  }
  return "untrusted";
}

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

  const std::uint64_t floor = data_folder ? manifest::read_last_seq(*data_folder) : 0;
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
  view.rows.reserve(list.products.size());
  // std::map<std::string, ...> orders its keys as unsigned bytes: the byte order of the ids.
  for (const auto& [id, product] : list.products) view.rows.push_back(make_row(id, product, root_prefix));
  return view;
}

std::expected<std::string, std::string> catalog_view_json(const CatalogView& view) {
  Json rows = Json::array();
  for (const CatalogRow& row : view.rows) {
    Json formats = Json::array();
    for (const FormatState& f : row.formats) {
      formats.push_back(Json{
          {"format", f.format},
          {"name", f.name},
          {"installed", optional_text(f.installed)},
          {"installed_at", f.installed_at ? Json(*f.installed_at) : Json(nullptr)},
      });
    }
    rows.push_back(Json{
        {"id", row.id},
        {"name", row.name},
        {"version", row.version},
        {"released", optional_text(row.released)},
        {"note", row.note},
        {"access", row.access},
        {"formats", std::move(formats)},
        {"overall", overall_word(row.overall)},
        {"has_previous", row.has_previous},
        {"manual", row.manual},
    });
  }
  const Json out{
      {"source", view.source},
      {"checked", optional_text(view.checked)},
      {"stale", view.stale},
      {"can_install", view.can_install},
      {"notice", optional_text(view.notice)},
      {"notice_kind", view.notice_kind ? Json(notice_kind_word(*view.notice_kind)) : Json(nullptr)},
      {"seq", view.seq},
      {"generated", view.generated},
      {"expires", view.expires},
      {"rows", std::move(rows)},
      {"refused", optional_text(view.refused)},
      {"refused_kind", view.refused_kind ? Json(refused_kind_word(*view.refused_kind)) : Json(nullptr)},
  };
  try {
    return out.dump();
  } catch (const Json::exception& e) {
    // Only text that is not UTF-8 gets here; the caller turns it into the command's rejection.
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace zv::catalogue
