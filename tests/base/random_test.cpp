#include "base/random.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace zv::base {
namespace {

// A stand-in for the kernel that gives its answers in turn: a count of bytes (filled with 'r'), or -1 with
// that errno.
struct Answer {
  ssize_t result;
  int error = 0;
};

struct Scripted {
  std::vector<Answer> answers;
  std::size_t calls = 0;
  std::vector<std::size_t> asked;

  RandomSource source() {
    return [this](std::span<std::uint8_t> out) -> ssize_t {
      asked.push_back(out.size());
      const Answer a = calls < answers.size() ? answers[calls] : Answer{-1, ENOSYS};
      ++calls;
      if (a.result < 0) {
        errno = a.error;
        return -1;
      }
      std::memset(out.data(), 'r', std::min(out.size(), static_cast<std::size_t>(a.result)));
      return a.result;
    };
  }
};

TEST(Random, FillsAllOrReportsTheFailure) {
  const struct {
    const char* name;
    std::size_t count;
    std::vector<Answer> answers;
    std::vector<std::size_t> asked;  // what each call was asked for: the rest, never the whole again
    std::errc want;                  // errc{} for success
  } cases[] = {
      {"all at once", 8, {{8}}, {8}, std::errc{}},
      {"short answers are asked again for the rest", 8, {{3}, {1}, {4}}, {8, 5, 4}, std::errc{}},
      {"an interruption is asked again", 8, {{-1, EINTR}, {8}}, {8, 8}, std::errc{}},
      {"nothing asked, nothing drawn", 0, {}, {}, std::errc{}},
      {"a failing source is an error", 8, {{-1, EIO}}, {8}, std::errc::io_error},
      {"a failure after a short answer", 8, {{4}, {-1, ENOSYS}}, {8, 4}, std::errc::function_not_supported},
      {"a pool not ready is an error", 8, {{-1, EAGAIN}}, {8}, std::errc::resource_unavailable_try_again},
      {"an empty answer is an error, not a loop", 8, {{0}}, {8}, std::errc::io_error},
      {"more than asked is an error", 8, {{9}}, {8}, std::errc::io_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted kernel{c.answers};
    const auto bytes = random_bytes(c.count, kernel.source());
    EXPECT_EQ(kernel.asked, c.asked);
    if (c.want == std::errc{}) {
      ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
      EXPECT_EQ(*bytes, std::string(c.count, 'r'));
    } else {
      ASSERT_FALSE(bytes.has_value());
      EXPECT_EQ(bytes.error(), std::make_error_code(c.want));
    }
  }
}

TEST(Random, TheSystemSourceGivesFreshBytes) {
  const auto a = random_bytes(32);
  const auto b = random_bytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  std::uint8_t buffer[300];  // more than one getrandom(2) call may give at a time on some kernels
  EXPECT_TRUE(fill_random(buffer));
}

}  // namespace
}  // namespace zv::base
