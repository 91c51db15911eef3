/*
 * Fetches the product list and its signature from the site, checks them against the last accepted
 * sequence number, and writes them to the cache files. A refresh then builds the view from that
 * cache. fetch_verify_store makes both downloads before it touches any file. Any failure is
 * returned as a Failure: a notice kind and the sentence to show. feed_check_job stores first and
 * loads the cached feed second, so after a success the view reads the files that were just
 * written.
 */
#include "catalogue/refresh.h"

#include <algorithm>
#include <system_error>
#include <variant>

#include "catalogue/checked_time.h"
#include "catalogue/manifest/cache_files.h"
#include "base/atomic_write.h"
#include "base/utf8.h"

namespace zv::catalogue {

namespace {

using namespace std::chrono_literals;

// Used for any outcome of the limited get that is not a body, a transport error, a 404 or another
// status: the final branch of the visitor below.
constexpr std::string_view not_genuine_sentence = "VAND got product info that did not look genuine, so it ignored it.";

std::string site_host() {
  std::string base = std::string(build::site_base_url);
  constexpr std::string_view scheme = "https://";
  if (base.starts_with(scheme)) base.erase(0, scheme.size());
  return base;
}

// feed_check_job copies both fields into the view unchanged when the check fails.
struct Failure {
  NoticeKind kind;
  std::string notice;
};

Failure refused(std::string sentence) { return Failure{NoticeKind::Refused, std::move(sentence)}; }
Failure offline() { return Failure{NoticeKind::Offline, offline_notice()}; }

// Maps each outcome to a result. A body passes through. A transport error becomes Offline, a 404
// becomes NotPublished, and another status becomes Server with its code. Anything else is refused
// as not genuine.
std::expected<std::string, Failure> get_limited(const http::Agent& agent, const std::string& url, std::size_t limit) {
  http::LimitedOutcome outcome = http::http_get_limited(agent, url, limit);
  return std::visit(
      [](auto&& v) -> std::expected<std::string, Failure> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, http::LimitedBody>)
          return std::move(v.body);
        else if constexpr (std::is_same_v<T, http::TransportError>)
          return std::unexpected(offline());
        else if constexpr (std::is_same_v<T, http::NotFound>)
          return std::unexpected(Failure{NoticeKind::NotPublished, not_published_notice()});
        else if constexpr (std::is_same_v<T, http::OtherStatus>)
          return std::unexpected(Failure{NoticeKind::Server, server_notice(v.status)});
        else
          return std::unexpected(refused(std::string(not_genuine_sentence)));
      },
      std::move(outcome));
}

// The cache keeps the signature on its first line. Trailing white space goes; a line feed inside the text
// (white space that verification treats like a blank) would split the line and make the cache unreadable,
// so it becomes a blank.
std::string cache_signature_line(std::string_view sig) {
  std::string line(base::trim_unicode_space_end(sig));
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

std::expected<std::shared_ptr<const manifest::VerifiedList>, Failure> fetch_verify_store(
    const std::optional<std::filesystem::path>& data_folder, const http::NetConfig& net, const Clock& clock) {
  const http::Agent agent{http::AgentOptions{.connect_timeout = 8s, .total_timeout = 20s, .read_timeout = {}}, net};
  const std::string url = std::string(build::site_base_url) + "/api/updates/v2.json";

  auto body = get_limited(agent, url, list_limit_bytes);
  if (!body) return std::unexpected(body.error());
  auto sig = get_limited(agent, url + ".sig", signature_limit_bytes);
  if (!sig) return std::unexpected(sig.error());
  // The signature must be valid UTF-8 before verification sees it. Otherwise the list is refused
  // as unconfirmed.
  if (!base::is_valid_utf8(*sig)) return std::unexpected(refused(std::string(manifest::unconfirmed_list_sentence)));

  // With no data folder nothing can be compared or stored, and this is reported as Offline even
  // though both downloads succeeded.
  if (!data_folder) return std::unexpected(offline());
  const std::filesystem::path& folder = *data_folder;

  // Verification refuses a list older than this floor and refuses an expired list, as
  // ExpiredLists::Refuse asks.
  const std::uint64_t floor = manifest::read_last_seq(folder);
  auto verified = manifest::verify_and_parse_manifest(*body, *sig, manifest::manifest_keys(), floor, clock(),
                                                      manifest::ExpiredLists::Refuse);
  if (!verified) return std::unexpected(refused(manifest::feed_problem_text(verified.error())));

  // The same sequence number must mean the same list: a different body under a number already accepted is
  // a second document signed for one publication, which is not trusted.
  if (verified->manifest.seq == floor && floor != 0) {
    // A missing or unreadable cache does not block the list. Only a readable cache with a
    // different body under the same number refuses it.
    const auto cached = manifest::read_feed_file(folder);
    if (cached && cached->body != *body)
      return std::unexpected(refused(std::string(manifest::unconfirmed_list_sentence)));
  }

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // A folder that cannot be created is reported as Offline, not as a refusal.
  if (ec) return std::unexpected(offline());

  // The cache holds the signature line, one line feed, then the body byte for byte.
  std::string feed = cache_signature_line(*sig);
  feed += '\n';
  feed += *body;
  // The feed is written before the sequence number. If the second write fails, the call returns
  // Offline although the feed file has already been replaced.
  if (!base::write_file_atomically(folder / manifest::feed_cache_file, feed)) return std::unexpected(offline());
  // The stored number never goes below the floor.
  const std::uint64_t seq = std::max(verified->manifest.seq, floor);
  if (!base::write_file_atomically(folder / manifest::last_seq_file, std::to_string(seq))) {
    return std::unexpected(offline());
  }
  // The time of the check is a convenience for the page; failing to note it does not undo the check.
  std::filesystem::create_directories(folder, ec);
  (void)base::write_file_atomically(folder / manifest::last_checked_file, rfc3339_utc(clock()));

  auto list = std::make_shared<manifest::VerifiedList>();
  list->manifest = std::move(verified->manifest);
  list->body = std::move(*body);
  list->sig = std::move(*sig);
  // Just fetched and verified, so never stale.
  list->stale = false;
  return list;
}

}  // namespace

std::string offline_notice() { return "VAND could not reach " + site_host() + ". Check your internet connection."; }
std::string not_published_notice() { return site_host() + " has no products for VAND yet."; }
std::string server_notice(std::uint16_t status) {
  return site_host() + " had a problem (" + std::to_string(status) + "). Try again in a few minutes.";
}

// On a failure the view is whatever the cache already held, with the failure's notice laid over it
// and installing turned off.
FeedCheck feed_check_job(const std::optional<std::filesystem::path>& data_folder, const http::NetConfig& net,
                         const Clock& clock, std::string_view root_prefix) {
  auto stored = fetch_verify_store(data_folder, net, clock);
  FeedCheck result{load_cached_feed(data_folder, clock(), root_prefix), nullptr};
  if (!stored) {
    result.view.notice = std::move(stored.error().notice);
    result.view.notice_kind = stored.error().kind;
    result.view.can_install = false;
    return result;
  }
  result.view.source = "live";
  // The live view permits installing only when the cached view it was built from is neither
  // refused nor stale.
  result.view.can_install = !result.view.refused && !result.view.stale;
  result.list = std::move(*stored);
  return result;
}

}  // namespace zv::catalogue
