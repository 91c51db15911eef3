// What the demo site serves: a signed product list, the store catalogue and the files they name.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "devsite/account_service.h"
#include "devsite/site.h"

namespace zv::devsite {

struct DemoOptions {
  // A folder holding "ZEV VAND.app" at the newer release's version: the application's update carries it
  // instead of a stand-in bundle, so that installing the update gives a program that runs.
  std::filesystem::path update_bundle;
  // Called before every answer with the product list: the road test holds the first check with it.
  std::function<void()> before_list;
};

void install_demo_content(Site& site, const DemoOptions& options = {});

// The demo's product list, signed nowhere yet: eleven products of the maker, valid for 30 days from now,
// with a newer application release. Serves the files it names on `site` as it builds them, and offers the
// products for owners through `account`'s download route when one is given.
std::string demo_manifest_json(Site& site, AccountService* account = nullptr, const DemoOptions& options = {});

}  // namespace zv::devsite
