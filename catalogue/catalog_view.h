// The catalogue view: the one JSON object through which the page learns which products the signed list
// names, what of them is installed, whether installs are possible now, and why the list is missing, refused
// or out of date. The page decides by the fixed words (refused_kind, notice_kind, overall), never by the
// sentences, which it shows as they come.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zv/build_settings.h>

#include "catalogue/install_state.h"
#include "catalogue/manifest/verify.h"

namespace zv::catalogue {

enum class RefusedKind : std::uint8_t { FirstRun, Untrusted };
enum class NoticeKind : std::uint8_t { Offline, NotPublished, Server, Refused };

std::string_view refused_kind_word(RefusedKind kind);
std::string_view notice_kind_word(NoticeKind kind);

inline constexpr std::string_view first_run_sentence =
    "No product info yet. Connect to the internet so VAND can check.";

struct CatalogRow {
  std::string id;
  std::string name;
  std::string version;
  std::optional<std::string> released;
  std::string note;
  std::string access;
  std::vector<FormatState> formats;
  Overall overall = Overall::Unknown;
  bool has_previous = false;
  bool manual = false;
};

struct CatalogView {
  std::string source;  // "cached", "live", or empty in a refusal
  std::optional<std::string> checked;
  bool stale = false;
  bool can_install = false;
  std::optional<std::string> notice;
  std::optional<NoticeKind> notice_kind;
  std::uint64_t seq = 0;
  std::string generated;
  std::string expires;
  std::vector<CatalogRow> rows;
  std::optional<std::string> refused;
  std::optional<RefusedKind> refused_kind;
};

// The view of what the cache files hold right now, verified again on every call (expired lists allowed,
// then marked stale). Never fails: a missing cache is the first-run view, a refused one the untrusted view.
// `Fresh` is not looked at: the view always tells what is on disk.
CatalogView load_cached_feed(const std::optional<std::filesystem::path>& data_folder,
                             manifest::Instant now = std::chrono::system_clock::now(),
                             std::string_view root_prefix = build::root_prefix);

// Compact JSON, keys in their fixed order. Fails only when the writer does (its text is the failure).
[[nodiscard]] std::expected<std::string, std::string> catalog_view_json(const CatalogView& view);

}  // namespace zv::catalogue
