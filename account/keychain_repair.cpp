/*
 * Wraps a keychain so that one guarded entry's calls take turns under a single mutex, and any
 * uncertain outcome is recorded as a Repair: a timed-out write records the earlier value to
 * restore, and a removal records Absent before trying. Reads settle the repair first or answer
 * with the intended state. A marker file mirrors each repair for the next start, and one
 * background thread retries settling at a fixed interval.
 */
#include "account/keychain_repair.h"

#include <cstdio>

#include "base/atomic_write.h"
#include "base/sha256.h"
#include "base/small_file.h"

namespace zv::account {

namespace {

constexpr std::size_t kMarkerLimit = 256;
constexpr std::string_view kAbsent = "absent\n";
constexpr std::string_view kNotThis = "not ";

bool same_entry(const keychain::Entry& a, const keychain::Entry& b) {
  return a.service == b.service && a.account == b.account;
}

}  // namespace

RepairingKeychain::RepairingKeychain(std::shared_ptr<keychain::Keychain> inner, keychain::Entry entry,
                                     std::optional<std::filesystem::path> marker, std::chrono::milliseconds retry_every)
    : inner_(std::move(inner)), entry_(std::move(entry)), marker_(std::move(marker)), retry_every_(retry_every) {
  if (!marker_) return;
  const auto text = base::read_small_file(*marker_, kMarkerLimit, base::Links::Refuse);
  if (!text) return;
  std::lock_guard lock(mutex_);
  // Anything else there (a damaged or foreign file) is read as the safe case: the item is to go.
  Repair repair;
  // Only "not " plus 64 characters plus "\n" (69 bytes) is read as NotThis; a Restore saved by an
  // earlier run comes back in this form, since its value never reaches the marker.
  if (text->starts_with(kNotThis) && text->size() == kNotThis.size() + 64 + 1 && text->ends_with('\n')) {
    repair = Repair{Repair::Kind::NotThis, "", text->substr(kNotThis.size(), 64)};
  }
  repair_ = std::move(repair);
  start_retrying_locked(true);
}

RepairingKeychain::~RepairingKeychain() {
  retry_.request_stop();
  if (retry_.joinable()) retry_.join();
}

std::expected<std::optional<std::string>, keychain::Failure> RepairingKeychain::read(const keychain::Entry& entry) {
  if (!same_entry(entry, entry_)) return inner_->read(entry);
  std::lock_guard lock(mutex_);
  // When settling fails, Restore answers with the earlier value and Absent or NotThis with no
  // value, so the caller does not see the token being undone.
  if (repair_ && !settle_locked()) {
    if (repair_->kind == Repair::Kind::Restore) return std::optional<std::string>(repair_->value);
    return std::optional<std::string>();
  }
  return inner_->read(entry);
}

std::expected<void, keychain::Failure> RepairingKeychain::write(const keychain::Entry& entry, std::string_view data) {
  if (!same_entry(entry, entry_)) return inner_->write(entry, data);
  std::lock_guard lock(mutex_);
  std::optional<std::string> before;
  if (repair_) {
    // What the item is to hold already; an unknown earlier value counts as none.
    if (repair_->kind == Repair::Kind::Restore) before = repair_->value;
  } else {
    auto current = inner_->read(entry);
    if (!current) return std::unexpected(current.error());
    before = std::move(*current);
  }
  auto written = inner_->write(entry, data);
  if (written) {
    // Sent after every earlier call on the same connection, so it also settles any repair.
    clear_repair_locked();
    return written;
  }
  // Only a time-out leaves the outcome open; any other failure is returned without recording a
  // repair.
  if (written.error().kind == keychain::FailureKind::TimedOut) {
    if (before) {
      // The digest of the new data lets a later start, which has lost the earlier value, still
      // tell whether the late store landed.
      set_repair_locked(Repair{Repair::Kind::Restore, std::move(*before), base::sha256_hex(data)});
    } else {
      set_repair_locked(Repair{Repair::Kind::Absent, "", ""});
    }
  }
  return written;
}

std::expected<void, keychain::Failure> RepairingKeychain::remove(const keychain::Entry& entry) {
  if (!same_entry(entry, entry_)) return inner_->remove(entry);
  std::lock_guard lock(mutex_);
  set_repair_locked(Repair{Repair::Kind::Absent, "", ""});
  auto removed = inner_->remove(entry);
  if (removed) clear_repair_locked();
  return removed;
}

bool RepairingKeychain::repair_pending() const {
  std::lock_guard lock(mutex_);
  return repair_.has_value();
}

bool RepairingKeychain::settle_locked() {
  switch (repair_->kind) {
    case Repair::Kind::Absent:
      if (!inner_->remove(entry_)) return false;
      break;
    case Repair::Kind::Restore:
      if (!inner_->write(entry_, repair_->value)) return false;
      break;
    case Repair::Kind::NotThis: {
      auto current = inner_->read(entry_);
      if (!current) return false;
      // A value with another digest, or no value at all, means the late store did not stick, and
      // nothing more is done.
      if (*current && base::sha256_hex(**current) == repair_->digest) {
        // The earlier value went with the run that knew it: the item goes.
        set_repair_locked(Repair{Repair::Kind::Absent, "", ""});
        return settle_locked();
      }
      break;
    }
  }
  clear_repair_locked();
  return true;
}

void RepairingKeychain::set_repair_locked(Repair repair) {
  const std::string text =
      repair.kind == Repair::Kind::Absent ? std::string(kAbsent) : std::string(kNotThis) + repair.digest + "\n";
  repair_ = std::move(repair);
  (void)save_marker(text);
  start_retrying_locked(false);
}

void RepairingKeychain::clear_repair_locked() {
  const bool had = repair_.has_value();
  repair_.reset();
  if (had) remove_marker();
}

bool RepairingKeychain::save_marker(const std::string& text) const {
  if (!marker_) return false;
  std::error_code ec;
  std::filesystem::create_directories(marker_->parent_path(), ec);
  return base::write_file_atomically(*marker_, text).has_value();
}

void RepairingKeychain::remove_marker() const {
  if (!marker_) return;
  std::error_code ec;
  // A removed name is durable only once its folder is flushed too.
  if (std::filesystem::remove(*marker_, ec)) (void)base::flush_folder(marker_->parent_path());
}

void RepairingKeychain::start_retrying_locked(bool at_once) {
  // Also returns early when called from the retry thread itself, as settle_locked does on a
  // NotThis match, so the thread never joins itself.
  if (retrying_) return;
  // A thread that ended has already let go of the lock for good, so joining it here cannot wait on us.
  if (retry_.joinable()) retry_.join();
  retrying_ = true;
  retry_ = std::jthread([this, at_once](std::stop_token stop) {
    std::unique_lock lock(mutex_);
    bool first = true;
    for (;;) {
      if (!(first && at_once)) {
        (void)wake_.wait_for(lock, stop, retry_every_, [] { return false; });
        if (stop.stop_requested()) break;
      }
      first = false;
      if (!repair_ || settle_locked()) break;
    }
    // Cleared under the lock, so a later start_retrying_locked sees a finished thread and can join
    // it.
    retrying_ = false;
  });
}

}  // namespace zv::account
