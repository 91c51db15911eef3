/*
 * Runs an install or uninstall batch. batch_command screens install ids against the verified
 * list's versions, picks the list text to send, checks that the helper is enabled, then hands
 * batch_job to the blocking pool, which asks the helper once per id in order. Any earlier stop
 * gives each remaining id the same failed result, and the newer-version refusals always go after
 * the other results.
 */
#include "install/batch.h"

#include <unistd.h>

#include "catalogue/manifest/cache_files.h"
#include "install/helper_registration.h"
#include "install/ok_message.h"

namespace zv::install {

// Each object keeps the key order id, ok, message; an empty vector gives [].
nlohmann::ordered_json batch_results_json(const std::vector<BatchItemResult>& results) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const BatchItemResult& r : results) out.push_back({{"id", r.id}, {"ok", r.ok}, {"message", r.message}});
  return out;
}

// Every id gets the same failed result, in the given order and duplicates included; no ids gives
// an empty vector.
std::vector<BatchItemResult> fail_all_items(const std::vector<std::string>& ids, const std::string& message) {
  std::vector<BatchItemResult> out;
  out.reserve(ids.size());
  for (const std::string& id : ids) out.push_back({id, false, message});
  return out;
}

bool batch_version_check(const manifest::Manifest& manifest, const std::string& id,
                         std::vector<BatchItemResult>& refusals, const InstalledNewer& installed_newer) {
  auto product = manifest.products.find(id);
  if (product == manifest.products.end()) return true;  // the helper answers for an id it does not know
  if (!installed_newer(product->second)) return true;
  refusals.push_back({id, false, "You already have a newer version. VAND will not replace it."});
  return false;
}

std::vector<BatchItemResult> batch_job(const std::string& op, const std::vector<std::string>& ids,
                                       const std::string& body, const std::string& sig, const ReadySnapshot& ready,
                                       const HelperCall& helper, const InstalledFn& installed) {
  std::vector<BatchItemResult> results;
  results.reserve(ids.size());
  for (const std::string& id : ids) {
    HelperResult outcome;
    std::optional<std::filesystem::path> file;
    if (op == "install") {
      auto entry = ready.find(id);
      // An install needs a file in the ready snapshot taken before the job; an id missing from it
      // fails without any helper request.
      if (entry == ready.end()) {
        results.push_back({id, false, "Not downloaded yet. Try again."});
        continue;
      }
      file = entry->second;
      outcome = helper(install_request(body, sig, id, *file));
    } else {
      outcome = helper(uninstall_request(body, sig, id));
    }
    // A failed call reports its error text and removes no file.
    if (!outcome) {
      results.push_back({id, false, outcome.error()});
      continue;
    }
    // Only a successful install has a file; an uninstall leaves `file` empty, so it never unlinks
    // or calls `installed`.
    if (file && outcome->ok) {
      ::unlink(file->c_str());  // a failure to delete leaves a file the next download replaces
      if (installed) installed(id, *file);
    }
    // Only the first line of the helper's message reaches the user, and an empty message gives an
    // empty one.
    results.push_back({id, outcome->ok, std::string(first_line(outcome->message).value_or(""))});
  }
  return results;
}

std::vector<BatchItemResult> batch_command(const std::string& op, std::vector<std::string> ids,
                                           const BatchWorld& world) {
  std::vector<BatchItemResult> refusals;

  // Ids are screened only when a fresh list exists and verifies against the stored sequence floor
  // (0 without a data folder), with expired lists accepted; otherwise every id goes on unscreened.
  if (op == "install") {
    if (std::shared_ptr<const manifest::VerifiedList> list = world.fresh()) {
      const std::uint64_t floor = world.data_dir ? manifest::read_last_seq(*world.data_dir) : 0;
      auto verified = manifest::verify_and_parse_manifest(list->body, list->sig, manifest::manifest_keys(), floor,
                                                          world.utc_now(), manifest::ExpiredLists::Allow);
      if (verified) {
        std::vector<std::string> kept;
        for (std::string& id : ids) {
          if (batch_version_check(verified->manifest, id, refusals, world.installed_newer))
            kept.push_back(std::move(id));
        }
        ids = std::move(kept);
      }
    }
  }

  // For ids a, b, c where b has a newer version installed, the answer is a, c, then b's refusal.
  auto finish = [&refusals](std::vector<BatchItemResult> results) {
    results.insert(results.end(), std::make_move_iterator(refusals.begin()), std::make_move_iterator(refusals.end()));
    return results;
  };

  std::string body, sig;
  if (op == "install") {
    // The list is fetched again here; if none is fresh now, the screened ids all fail with the
    // check sentence.
    std::shared_ptr<const manifest::VerifiedList> list = world.fresh();
    if (!list) return finish(fail_all_items(ids, check_first_sentence()));
    body = list->body;
    sig = list->sig;
  } else if (op == "uninstall") {
    // Sent unverified: the helper verifies it itself, and accepts an expired list for removals.
    std::optional<manifest::CachedList> cached = manifest::read_cached_feed(world.data_dir);
    if (!cached) return finish(fail_all_items(ids, std::string(manifest::no_cached_list_sentence)));
    body = std::move(cached->body);
    sig = std::move(cached->sig);
  } else {
    return finish(fail_all_items(ids, "Something went wrong. Try again."));
  }

  ReadySnapshot ready = world.ready();

  const std::string word = world.helper_state();
  // A helper in any state but "enabled" fails every id with the sentence for its state word.
  if (word != "enabled") return finish(fail_all_items(ids, helper_state_message(word)));

  // The job captures its own copies of the helper, callbacks and inputs.
  auto results = world.run_blocking(
      [op, ids, body = std::move(body), sig = std::move(sig), ready = std::move(ready), helper = world.helper,
       installed = world.installed] { return batch_job(op, ids, body, sig, ready, helper, installed); });
  // If the pool dropped the job, only the refusals are returned.
  return finish(results ? std::move(*results) : std::vector<BatchItemResult>{});
}

}  // namespace zv::install
