// Feeds arbitrary bytes to the loopback listener's request reader as a connection would deliver them, in
// pieces of a size the input picks, then to the head parser and the callback tests: nothing may crash or
// throw, a head is never longer than the reader's limit allows, and a callback of a pending sign-in never
// matches with the wrong state.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "account/callback_url.h"
#include "account/loopback_server.h"
#include "tests/fuzz/seeds.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

const zv::account::PendingSignIn loopback_pending{
    std::string(64, 'v'), "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS", "http://127.0.0.1:5555/auth", {}};
const zv::account::PendingSignIn link_pending{
    std::string(64, 'v'), "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS", "zevvand://auth", {}};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zv::fuzz::write_seeds_if_asked([] {
    zv::fuzz::Seeds seeds;
    seeds.emplace_back("callback.txt", std::string("\x40") +
                                           "GET /auth?code=abc&state=SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS HTTP/1.1\r\n"
                                           "Host: 127.0.0.1:5555\r\n\r\n");
    seeds.emplace_back("link.txt", std::string("\x01") +
                                       "GET zevvand://auth/?code=a+b%20c&state=SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS\n\n");
    seeds.emplace_back("long-head.txt", std::string("\xff") + "GET /auth?" + std::string(zv::account::head_limit, 'a'));
    return seeds;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = static_cast<std::size_t>(data[0]) * 4 + 1;
  std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

  // A clock that moves 10 ms per read: a head that arrives in too many pieces runs out of time.
  auto ticks = std::make_shared<std::int64_t>(0);
  zv::account::Clock clock = [ticks] { return zv::account::Instant(std::chrono::milliseconds(*ticks)); };
  auto read = [&](std::size_t max, std::chrono::milliseconds) -> std::optional<std::string> {
    *ticks += 10;
    const std::size_t n = std::min({max, piece, stream.size()});
    std::string out(stream.substr(0, n));
    stream.remove_prefix(n);
    return out;
  };
  auto head = zv::account::read_request_head(read, clock, std::chrono::milliseconds(3000));
  if (head) require(head->size() <= zv::account::head_limit + zv::account::head_read_size);

  const std::string_view whole(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto parsed = zv::account::parse_request_head(head ? std::string_view(*head) : whole);
  if (zv::account::is_callback(parsed, 5555)) {
    const std::string url = "http://127.0.0.1:5555" + parsed.target;
    const bool matches = zv::account::callback_matches(url, loopback_pending);
    if (matches) {
      bool state_seen = false;
      for (const auto& [k, v] : zv::account::form_pairs(url.substr(url.find('?') + 1))) {
        if (k == "state") state_seen = v == loopback_pending.state;
      }
      require(state_seen);
    }
    require(!zv::account::callback_matches(url, link_pending));
  }
  // The target as a link delivered to the application.
  (void)zv::account::callback_matches(parsed.target, link_pending);
  (void)zv::account::parse_callback_url(whole);
  return 0;
}
