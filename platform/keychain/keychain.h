// The user's secure store for small secrets (the maker's platform calls it the keychain; here it is the
// desktop's Secret Service). One item per service and account, holding text. Every call ends within the
// store's time limit: a locked store that would ask for a password, or a store that does not answer, is a
// failure like any other, never a wait without end.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <map>

namespace zv::keychain {

struct Entry {
  std::string service;
  std::string account;
};

enum class FailureKind : std::uint8_t { Unavailable, TimedOut, Refused };

struct Failure {
  FailureKind kind = FailureKind::Unavailable;
  std::string detail;  // the store's own words, for diagnostics only
};

class Keychain {
 public:
  virtual ~Keychain() = default;
  // The item's data; none when there is no such item.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, Failure> read(const Entry& entry) = 0;
  // Creates the item or replaces its data.
  [[nodiscard]] virtual std::expected<void, Failure> write(const Entry& entry, std::string_view data) = 0;
  // A missing item is not a failure.
  [[nodiscard]] virtual std::expected<void, Failure> remove(const Entry& entry) = 0;
};

inline constexpr std::chrono::milliseconds default_time_limit{10000};

// The desktop's Secret Service over D-Bus. Nothing is contacted until the first call.
std::shared_ptr<Keychain> secret_service(std::chrono::milliseconds time_limit = default_time_limit);

// An in-memory store for tests, whose calls can be made to fail.
class MemoryKeychain final : public Keychain {
 public:
  [[nodiscard]] std::expected<std::optional<std::string>, Failure> read(const Entry& entry) override;
  [[nodiscard]] std::expected<void, Failure> write(const Entry& entry, std::string_view data) override;
  [[nodiscard]] std::expected<void, Failure> remove(const Entry& entry) override;

  void fail_reads(bool on);
  void fail_writes(bool on);
  // What the store holds now, without counting as a call.
  [[nodiscard]] std::optional<std::string> peek(const Entry& entry) const;
  int writes() const;

 private:
  static std::string key(const Entry& entry);
  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;
  bool fail_reads_ = false;
  bool fail_writes_ = false;
  int writes_ = 0;
};

}  // namespace zv::keychain
