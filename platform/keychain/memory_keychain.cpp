/*
 * An in-memory Keychain for tests. Items live in a map keyed by service and account, and every
 * method except key takes the one mutex, so threads see one consistent store. The switches set by
 * fail_reads and fail_writes make later calls fail without touching the map, and writes() counts
 * only the writes that succeeded.
 */
#include "platform/keychain/keychain.h"

namespace zv::keychain {

// The NUL between the parts keeps pairs apart: service "ab" with account "c" gives "ab\0c", while
// "a" with "bc" gives "a\0bc".
std::string MemoryKeychain::key(const Entry& entry) {
  std::string k = entry.service;
  k.push_back('\0');
  k.append(entry.account);
  return k;
}

std::expected<std::optional<std::string>, Failure> MemoryKeychain::read(const Entry& entry) {
  std::lock_guard lock(mutex_);
  if (fail_reads_) return std::unexpected(Failure{FailureKind::Unavailable, "reads fail"});
  auto it = items_.find(key(entry));
  if (it == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

std::expected<void, Failure> MemoryKeychain::write(const Entry& entry, std::string_view data) {
  std::lock_guard lock(mutex_);
  if (fail_writes_) return std::unexpected(Failure{FailureKind::Refused, "writes fail"});
  ++writes_;
  items_[key(entry)] = std::string(data);
  return {};
}

std::expected<void, Failure> MemoryKeychain::remove(const Entry& entry) {
  std::lock_guard lock(mutex_);
  // The write switch also fails removals, but a removal never adds to the write counter.
  if (fail_writes_) return std::unexpected(Failure{FailureKind::Refused, "writes fail"});
  items_.erase(key(entry));
  return {};
}

void MemoryKeychain::fail_reads(bool on) {
  std::lock_guard lock(mutex_);
  fail_reads_ = on;
}

void MemoryKeychain::fail_writes(bool on) {
  std::lock_guard lock(mutex_);
  fail_writes_ = on;
}

std::optional<std::string> MemoryKeychain::peek(const Entry& entry) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(key(entry));
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

int MemoryKeychain::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace zv::keychain
