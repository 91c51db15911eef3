// The repair of the refresh token's item against a store whose calls can be made to run out of time, as a
// stalled Secret Service does: a store that timed out may still land later, a removal may not happen yet.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <utility>

#include "account/keychain_repair.h"
#include "base/sha256.h"
#include "base/small_file.h"
#include "tests/support/temp_dir.h"

namespace zv::account {
namespace {

using namespace std::chrono_literals;

// One item; while stalled every call fails as timed out, and a write that timed out lands on `resume`.
class StallingStore final : public keychain::Keychain {
 public:
  std::expected<std::optional<std::string>, keychain::Failure> read(const keychain::Entry&) override {
    std::lock_guard lock(mutex_);
    if (stalled_) return std::unexpected(timed_out());
    return item_;
  }
  std::expected<void, keychain::Failure> write(const keychain::Entry&, std::string_view data) override {
    std::lock_guard lock(mutex_);
    if (std::exchange(stall_at_write_, false)) stalled_ = true;
    if (stalled_) {
      late_.push_back(std::string(data));
      return std::unexpected(timed_out());
    }
    item_ = std::string(data);
    return {};
  }
  std::expected<void, keychain::Failure> remove(const keychain::Entry&) override {
    std::lock_guard lock(mutex_);
    if (stalled_) return std::unexpected(timed_out());
    item_.reset();
    return {};
  }
  void stall() {
    std::lock_guard lock(mutex_);
    stalled_ = true;
  }
  // Answers until the next write, which is the first call to go unanswered.
  void stall_at_next_write() {
    std::lock_guard lock(mutex_);
    stall_at_write_ = true;
  }
  void resume(bool late_writes_land = true) {
    std::lock_guard lock(mutex_);
    stalled_ = false;
    if (late_writes_land && !late_.empty()) item_ = late_.back();
    late_.clear();
  }
  std::optional<std::string> item() {
    std::lock_guard lock(mutex_);
    return item_;
  }
  void set(std::optional<std::string> v) {
    std::lock_guard lock(mutex_);
    item_ = std::move(v);
  }

 private:
  static keychain::Failure timed_out() { return {keychain::FailureKind::TimedOut, "stalled"}; }
  std::mutex mutex_;
  bool stalled_ = false;
  bool stall_at_write_ = false;
  std::optional<std::string> item_;
  std::vector<std::string> late_;
};

const keychain::Entry kEntry{"com.zevaudio.vand", "sign-in"};

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds wait = 5s) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

struct Fixture {
  test_support::TempDir dir{"keychain-repair"};
  std::shared_ptr<StallingStore> store = std::make_shared<StallingStore>();
  std::filesystem::path marker = dir.path() / "data" / "keychain-repair";
  std::unique_ptr<RepairingKeychain> open() { return std::make_unique<RepairingKeychain>(store, kEntry, marker, 20ms); }
  std::optional<std::string> marker_text() const { return base::read_small_file(marker, 256); }
};

TEST(KeychainRepair, StoreThatTimedOutIsUndoneOnceTheServiceAnswers) {
  struct Case {
    const char* name;
    std::optional<std::string> earlier;
  };
  const Case cases[] = {{"an earlier token is put back", "old"}, {"no earlier token: the item goes", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.store->set(c.earlier);
    auto kc = f.open();
    f.store->stall_at_next_write();
    EXPECT_FALSE(kc->write(kEntry, "new").has_value());
    // Reported failed: from here on the item reads as it was, and the marker never holds a token.
    EXPECT_EQ(kc->read(kEntry).value_or(std::nullopt), c.earlier);
    ASSERT_TRUE(f.marker_text().has_value());
    EXPECT_EQ(*f.marker_text(), c.earlier ? "not " + base::sha256_hex("new") + "\n" : std::string("absent\n"));
    f.store->resume();
    EXPECT_TRUE(eventually([&] { return !kc->repair_pending(); }));
    EXPECT_EQ(f.store->item(), c.earlier);
    EXPECT_FALSE(std::filesystem::exists(f.marker));
  }
}

TEST(KeychainRepair, AMarkerLeftByAnEarlierRunIsSettledAtStart) {
  struct Case {
    const char* name;
    std::string marker;
    std::optional<std::string> item, want;
  };
  const Case cases[] = {
      {"the rejected token landed: it goes", "not " + base::sha256_hex("new") + "\n", "new", std::nullopt},
      {"the earlier token is still there: it stays", "not " + base::sha256_hex("new") + "\n", "old", "old"},
      {"a sign-out that was not finished", "absent\n", "old", std::nullopt},
      {"a damaged marker counts as a sign-out", "not 12\n", "old", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    std::filesystem::create_directories(f.marker.parent_path());
    std::ofstream(f.marker) << c.marker;
    f.store->set(c.item);
    auto kc = f.open();
    EXPECT_TRUE(eventually([&] { return !kc->repair_pending(); }));
    EXPECT_EQ(f.store->item(), c.want);
    EXPECT_EQ(kc->read(kEntry).value_or("(failed)"), c.want);
    EXPECT_FALSE(std::filesystem::exists(f.marker));
  }
}

TEST(KeychainRepair, RemovalThatFailsReadsAsGoneUntilItHappens) {
  Fixture f;
  f.store->set("old");
  {
    auto kc = f.open();
    f.store->stall();
    (void)kc->remove(kEntry);
    EXPECT_EQ(kc->read(kEntry).value_or("(failed)"), std::nullopt);
    EXPECT_EQ(f.marker_text(), "absent\n");
  }
  // The next start, with the service answering again.
  f.store->resume();
  auto kc = f.open();
  EXPECT_EQ(kc->read(kEntry).value_or("(failed)"), std::nullopt);
  EXPECT_TRUE(eventually([&] { return !kc->repair_pending(); }));
  EXPECT_EQ(f.store->item(), std::nullopt);
  // A new sign-in is stored as usual afterwards.
  EXPECT_TRUE(kc->write(kEntry, "next").has_value());
  EXPECT_EQ(f.store->item(), "next");
}

TEST(KeychainRepair, StoreIsNotSentWhenTheEarlierValueCannotBeRead) {
  Fixture f;
  f.store->set("old");
  auto kc = f.open();
  f.store->stall();
  EXPECT_FALSE(kc->write(kEntry, "new").has_value());
  f.store->resume();
  EXPECT_EQ(f.store->item(), "old");
  EXPECT_FALSE(kc->repair_pending());
}

}  // namespace
}  // namespace zv::account
