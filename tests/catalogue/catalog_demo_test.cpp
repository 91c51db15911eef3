/*
 * Runs a real refresh against the in-process demo site and checks what the demo publishes. After
 * feed_check_job accepts the list, the test checks its exact product ids and that 1.0.22 is
 * offered to a 1.0.21 install. It then fetches every file the list names: each Mac download, each
 * previous version, each manual and the list's own vand entry. A 302 is followed to either storage
 * host, and each body's size and SHA-256 are compared with the list.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <zv/build_settings.h>

#include "base/sha256.h"
#include "catalog_test_support.h"
#include "catalogue/refresh.h"
#include "catalogue/self_update_offer.h"
#include "devsite/demo.h"
#include "devsite/manifest_builder.h"
#include "devsite/site.h"

namespace zv::catalogue {
namespace {

using namespace std::chrono_literals;
using catalogue_testing::TempDir;

// Sends one request through the site's network with no read timeout and a body cap of 64u << 20 =
// 67108864 bytes. A failed send is recorded as a test failure and returns a default-constructed
// Response.
http::Response get(const devsite::Site& site, const std::string& url) {
  const http::Agent agent{http::AgentOptions{.connect_timeout = 8s, .total_timeout = 20s, .read_timeout = {}},
                          site.net()};
  auto r = http::send(agent, http::Request{.url = url}, 64u << 20);
  EXPECT_TRUE(r.has_value());
  return r ? r->response : http::Response{};
}

// The demo's list passes a real refresh, and every file it names is served with its size and digest.
TEST(DemoContent, ListVerifiesAndItsFilesMatch) {
  devsite::Site site;
  devsite::install_demo_content(site);
  TempDir data, root;
  const FeedCheck r = feed_check_job(data.path(), site.net(), system_now, root.path().string());
  // Prints the view's notice, if any, to explain why no list was accepted.
  ASSERT_NE(r.list, nullptr) << r.view.notice.value_or("");
  EXPECT_TRUE(r.view.can_install);
  const manifest::Manifest& list = r.list->manifest;
  // The page's pictures and the plug-ins' usage notes exist for exactly these ids.
  std::set<std::string> ids;
  // Structured bindings take only the key, so this is the set of ids in the list.
  for (const auto& [id, product] : list.products) ids.insert(id);
  EXPECT_EQ(ids, (std::set<std::string>{"mapo", "kelvo2", "yurk", "jorp2", "sarn-ul", "pul2", "wembo2", "vep",
                                        "zev-ganto", "zev-tandel", "fosk"}));

  const auto offer = available_self_update(r.list, "1.0.21");
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(offer->version, "1.0.22");

  const std::string base = "https://" + std::string(build::site_host);
  const auto check_file = [&](const std::string& route, std::uint64_t bytes, const std::string& sha256) {
    SCOPED_TRACE(route);
    http::Response first = get(site, base + route);
    std::string body = first.body;
    // Only a single redirect is followed, and only to the two configured storage hosts. Any other
    // status must be a direct 200.
    if (first.status == 302) {
      const auto location = first.header("Location");
      ASSERT_TRUE(location.has_value());
      EXPECT_TRUE(location->starts_with("https://" + std::string(build::storage_host_1) + "/") ||
                  location->starts_with("https://" + std::string(build::storage_host_2) + "/"));
      http::Response stored = get(site, *location);
      ASSERT_EQ(stored.status, 200);
      body = stored.body;
    } else {
      ASSERT_EQ(first.status, 200);
    }
    EXPECT_EQ(body.size(), bytes);
    EXPECT_EQ(base::sha256_hex(body), sha256);
  };
  for (const auto& [id, product] : list.products) {
    check_file(product.mac.route, product.mac.bytes, product.mac.sha256);
    if (product.previous)
      check_file(product.previous->mac.route, product.previous->mac.bytes, product.previous->mac.sha256);
    if (product.manual) {
      check_file(product.manual->route, product.manual->bytes, product.manual->sha256);
      // The manual is fetched a second time to check that its body begins with the PDF signature.
      EXPECT_EQ(get(site, base + product.manual->route).body.substr(0, 5), "%PDF-");
    }
  }
  // The list's own vand entry is checked the same way as the products' files.
  check_file(list.vand->mac.route, list.vand->mac.bytes, list.vand->mac.sha256);
}

}  // namespace
}  // namespace zv::catalogue
