// What the account's operations reach outside themselves: the network settings of the maker's service, the
// keychain that keeps the refresh token and its item, and the monotonic clock. Production values come from
// `system_services`; tests hand in their own store, clock and item.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "account/states.h"
#include "platform/http/http.h"
#include "platform/keychain/keychain.h"

namespace zv::account {

using Clock = std::function<Instant()>;

// The keychain item of the refresh token: service `com.zevaudio.vand`, account "sign-in".
keychain::Entry refresh_token_entry();

struct Services {
  http::NetConfig net;
  std::shared_ptr<keychain::Keychain> keychain;
  keychain::Entry entry = refresh_token_entry();
  Clock now = [] { return std::chrono::steady_clock::now(); };
};

// The built-in network settings and the desktop's Secret Service.
Services system_services();

}  // namespace zv::account
