// What the demo site serves: a signed product list, the store catalogue and the files they name.
#pragma once

#include <string>

#include "devsite/account_service.h"
#include "devsite/site.h"

namespace zv::devsite {

void install_demo_content(Site& site);

// The demo's product list, signed nowhere yet: eleven products of the maker, valid for 30 days from now,
// with a newer application release. Serves the files it names on `site` as it builds them, and offers the
// products for owners through `account`'s download route when one is given.
std::string demo_manifest_json(Site& site, AccountService* account = nullptr);

}  // namespace zv::devsite
