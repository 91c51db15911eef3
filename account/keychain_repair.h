// The refresh token's keychain item, kept so that what the application reports is what the keychain holds.
//
// Two ways the Secret Service could otherwise make a report false:
// - A store that runs out of time has still been sent. When the service answers later, the item holds the
//   new token, although the user was told the sign-in could not be saved. Such a store is undone: the
//   earlier value is put back, or the item removed when there was none.
// - A removal that fails (a stalled service, a locked collection) would leave the token of a user who
//   signed out, to be found again by the next read.
// Until the undo or the removal has been done, reads give what the item is to hold (the earlier value, or
// none), the repair is retried in the background while the application runs, and a marker in the
// application's data folder carries it over to the next start. The marker is written and flushed before a
// removal is attempted, so no crash between the two can leave a token the user signed out of in use. It
// never holds a token: for an undone store it holds only the SHA-256 of the token that must not stay.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/keychain/keychain.h"

namespace zv::account {

inline constexpr std::chrono::milliseconds keychain_repair_interval{2000};

class RepairingKeychain final : public keychain::Keychain {
 public:
  // Guards `entry` of `inner`; other items pass through unchanged. `marker`: the file that carries an
  // unfinished repair to the next start (none: this run only). An unfinished repair found there is tried
  // at once, in the background.
  RepairingKeychain(std::shared_ptr<keychain::Keychain> inner, keychain::Entry entry,
                    std::optional<std::filesystem::path> marker,
                    std::chrono::milliseconds retry_every = keychain_repair_interval);
  ~RepairingKeychain() override;
  RepairingKeychain(const RepairingKeychain&) = delete;
  RepairingKeychain& operator=(const RepairingKeychain&) = delete;

  [[nodiscard]] std::expected<std::optional<std::string>, keychain::Failure> read(
      const keychain::Entry& entry) override;
  // Reads the item first: when that fails, nothing is sent, since a store that might complete late could
  // not be undone to a value unknown.
  [[nodiscard]] std::expected<void, keychain::Failure> write(const keychain::Entry& entry,
                                                             std::string_view data) override;
  // Whatever the service says, the item counts as gone from here on.
  [[nodiscard]] std::expected<void, keychain::Failure> remove(const keychain::Entry& entry) override;

  // Whether a repair is still waiting for the service.
  [[nodiscard]] bool repair_pending() const;

 private:
  // What the item is to hold once the service answers.
  struct Repair {
    enum class Kind : std::uint8_t { Absent, Restore, NotThis } kind = Kind::Absent;
    std::string value;   // Restore: the earlier value (kept in memory only)
    std::string digest;  // Restore, NotThis: SHA-256 (hex) of the value that must not stay
  };

  bool settle_locked();
  void set_repair_locked(Repair repair);
  void clear_repair_locked();
  [[nodiscard]] bool save_marker(const std::string& text) const;
  void remove_marker() const;
  void start_retrying_locked(bool at_once);

  std::shared_ptr<keychain::Keychain> inner_;
  keychain::Entry entry_;
  std::optional<std::filesystem::path> marker_;
  std::chrono::milliseconds retry_every_;

  mutable std::mutex mutex_;  // held across calls to `inner_`: the item's calls take turns
  std::optional<Repair> repair_;
  bool retrying_ = false;
  std::condition_variable_any wake_;
  std::jthread retry_;
};

}  // namespace zv::account
