/*
 * Supplies the production services: the built-in network settings, the desktop keychain, and the
 * refresh token's keychain item.
 */
#include "account/services.h"

#include <zv/build_settings.h>

namespace zv::account {

keychain::Entry refresh_token_entry() { return {std::string(build::app_identifier), "sign-in"}; }

Services system_services() {
  Services services;
  services.net = http::built_in_net();
  services.keychain = keychain::secret_service();
  return services;
}

}  // namespace zv::account
