// Who is signed in and what the account owns, read from the service's "me" endpoint, and the record the
// page receives about the account: the reply of `account_state` and the payload of the "account" event.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_error.h"
#include "account/services.h"
#include "account/states.h"

namespace zv::account {

struct Person {
  std::string name;
  std::string email;
};

struct Me {
  Person account;
  std::vector<std::string> owned;  // ids as received
};

struct AccountView {
  std::string name;  // the person's name, else the e-mail
  std::string email;
  std::vector<std::string> owned;  // only ids of "a"-"z", "0"-"9" and "-"
};

struct AccountStatus {
  std::optional<AccountView> account;
  std::optional<std::string> message;
};

// The "me" reply, or none when it is not the expected object.
std::optional<Me> read_me(std::string_view text);
std::expected<Me, AccountError> fetch_me(const Services& services, const std::string& access_token);
AccountView account_view_from_me(const Me& me);

// {"account": {"name", "email", "owned"} or null, "message": text or null}, in this order.
nlohmann::ordered_json write_account_status(const AccountStatus& status);
// The page event that carries `write_account_status` whenever a sign-in ends.
inline constexpr std::string_view kAccountEvent = "account";

// Who is signed in now; every failure is the status's message.
AccountStatus account_job(Session& session, const Services& services);
// Revokes the stored refresh token at the service (whatever it answers) and forgets both tokens, all
// under the `session` lock so that no refresh runs in between.
void revoke_job(Session& session, const Services& services);

}  // namespace zv::account
