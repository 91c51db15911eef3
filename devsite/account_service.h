// The maker's account service, played by the local site: the authorization page, the token endpoint (the
// authorization-code grant with a real PKCE S256 check, and refresh grants that rotate the refresh token),
// "me", the revoke endpoint and the download route of owned products. Tests and the demo pick the account,
// what it owns, and faults to inject per endpoint.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devsite/site.h"

namespace zv::devsite {

enum class AccountEndpoint : std::uint8_t { Authorize, Token, Me, Revoke, Download };

// What "/vand/authorize" does with a valid request: send the browser straight back with a code, or with
// error=access_denied as when the user declines.
enum class Approval : std::uint8_t { AtOnce, Declined };

struct AccountPerson {
  std::string name = "Mira Kestrel";
  std::string email = "mira@example.com";
  std::vector<std::string> owned;
};

class AccountService {
 public:
  // Puts its routes on `site` (on the site host), which must outlive it.
  explicit AccountService(Site& site);
  ~AccountService();
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  void set_person(AccountPerson person);
  void set_approval(Approval approval);
  // "expires_in" of the access tokens issued from now on.
  void set_expires_in(std::int64_t seconds);
  // "/api/vand/download/{id}/mac" answers an owner with a redirect to `location` (on a storage host).
  void offer_download(const std::string& id, const std::string& location);

  // The next `times` requests to `endpoint` get `reply` instead of the service's own answer (negative:
  // every request from then on).
  void inject(AccountEndpoint endpoint, Reply reply, int times = 1);
  // Answers of `endpoint` wait this long before they are sent.
  void slow_down(AccountEndpoint endpoint, std::chrono::milliseconds delay);

  // Counters of what the service did, for tests.
  int code_grants() const;
  int refresh_grants() const;
  int revokes() const;
  // A refresh token as a completed sign-in leaves it, issued without the browser.
  std::string grant_refresh_token();
  // Refresh tokens that are valid now.
  std::set<std::string> live_refresh_tokens() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  Site& site_;
};

}  // namespace zv::devsite
