// Feeds arbitrary bytes to the readers of the account service's replies (the token endpoint's and "me"),
// as a 200 reply's body would reach them: nothing may crash or throw, accepted tokens never carry a
// control character (they travel in request headers), and an accepted account can always be written for
// the page.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "account/account_record.h"
#include "account/account_request.h"
#include "account/tokens.h"
#include "tests/fuzz/seeds.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool clean(std::string_view token) {
  return std::none_of(token.begin(), token.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

}  // namespace

// Replies nested as deep as the read limit lets them be, and an object as long as it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zv::fuzz::write_seeds_if_asked([] {
    using zv::fuzz::nested;
    const std::size_t limit = zv::account::reply_limit;
    const std::string head = R"({"access_token":"a","expires_in":1,"refresh_token":"r","x":)";
    const std::size_t room = limit - head.size() - 1;
    zv::fuzz::Seeds seeds;
    seeds.emplace_back("tokens.json", R"({"access_token":"a","expires_in":3600,"refresh_token":"r"})");
    seeds.emplace_back("me.json", R"({"account":{"name":"N","email":"e@x"},"owned":[{"id":"abc"},{"id":"A"}]})");
    seeds.emplace_back("nested-arrays-at-limit.json", head + nested(room / 2, "[", "]") + "}");
    seeds.emplace_back("nested-objects-at-limit.json", head + nested((room - 1) / 6, R"({"a":)", "}", "1") + "}");
    std::string owned = R"({"account":{},"owned":[)";
    while (owned.size() + 12 < limit) owned += R"({"id":"a-1"},)";
    owned.back() = ']';
    seeds.emplace_back("many-owned.json", owned + "}");
    return seeds;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto tokens = zv::account::read_tokens(text)) {
    require(clean(tokens->access_token) && clean(tokens->refresh_token));
  }
  if (auto me = zv::account::read_me(text)) {
    const auto view = zv::account::account_view_from_me(*me);
    for (const auto& id : view.owned) {
      require(!id.empty() && id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos);
    }
    (void)zv::account::write_account_status({view, std::nullopt}).dump();
  }
  return 0;
}
