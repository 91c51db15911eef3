// The road's fixture: the maker's site with real packages, the helper on demand under a temporary root, and
// the application's commands run by a program signed like the application from its bundle in that root.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <zv/app_group.h>

#include "tests/support/road.h"

namespace zv::road {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test_support::road;
using test_support::TempDir;

struct Output {
  int status = -1;
  std::vector<std::string> lines;
  // The answer of the n-th run of `command` (0-based), as JSON.
  nlohmann::json answer(const std::string& command, int n = 0) const {
    for (const auto& l : lines) {
      if (l.starts_with(command + " ") && n-- == 0) return nlohmann::json::parse(l.substr(command.size() + 1));
    }
    return nullptr;
  }
  bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

inline nlohmann::json ok_message(bool ok, const std::string& message) { return {{"ok", ok}, {"message", message}}; }

// The row of `id` in a catalogue view.
inline nlohmann::json row(const nlohmann::json& view, const std::string& id) {
  for (const auto& r : view.at("rows")) {
    if (r.at("id") == id) return r;
  }
  return nullptr;
}

// The maker's site with a public product (MAPO), one the account owns (KELVO 2) and the application's
// update (1.0.22, the client's own bundle at that version); the client's bundle at 1.0.21 installed in the
// helper's root, and a home for its data.
class Road : public ::testing::Test {
 protected:
  explicit Road(std::vector<std::string> helper_args = {}, std::vector<std::string> launch_wrapper = {})
      : account(site), helper(std::move(helper_args), 30, std::move(launch_wrapper)) {
    devsite::ManifestBuilder b;
    b.manifest.products.clear();
    b.manifest.seq = 40;
    b.manifest.products["mapo"] = real_product(site, "mapo", "MAPO", "1.0.0", &packages["mapo"]);
    manifest::Product kelvo = real_product(site, "kelvo", "KELVO 2", "2.1.0", &packages["kelvo"]);
    offer_owned(account, kelvo, "kelvo");
    b.manifest.products["kelvo"] = kelvo;
    account.set_person({"Mira Kestrel", "mira@example.com", {"kelvo"}});
    b.manifest.vand = real_update(site, ZV_ROAD_CLIENT_NEW, "1.0.22");
    list = b;
    site.serve_signed_list(list.to_json());
    fs::create_directories(helper.root() / "Applications");
    copy_application(ZV_ROAD_CLIENT_OLD, app());
    fs::create_directories(home.path());
  }

  // The helper recognises the client only as the application is installed (setgid to the application's
  // group, which the build gives it as root) and only as root reads the kernel's record of its start.
  void SetUp() override {
    struct stat st {};
    if (::geteuid() != 0 || ::stat(client().c_str(), &st) != 0 || (st.st_mode & S_ISGID) == 0) {
      GTEST_SKIP() << "the helper serves the client only when both run as the installed system runs them: "
                      "the tests as root, the client setgid to the group "
                   << build::app_group;
    }
  }

  fs::path app() const { return helper.root() / "Applications/ZEV VAND.app"; }
  fs::path client() const { return app() / "Contents/MacOS/ZEV VAND"; }
  fs::path downloads() const { return home / "Library/Application Support/com.zevaudio.vand/downloads"; }

  // Runs the client with `commands` ("refresh", ";", "download", "mapo", ...) and waits for it to end.
  // `port` replaces the site's (a site that is down).
  Output run(const std::vector<std::string>& commands, std::vector<std::string> extra = {},
             std::optional<std::uint16_t> port = std::nullopt) {
    std::vector<std::string> args = {program.empty() ? client().string() : program.string(),
                                     "--home",
                                     home.path().string(),
                                     "--root",
                                     helper.root().string(),
                                     "--socket",
                                     helper.socket().string(),
                                     "--port",
                                     std::to_string(port.value_or(site.port()))};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), commands.begin(), commands.end());
    const fs::path out = home / ("out-" + std::to_string(runs++));
    const pid_t pid = spawn(args, {}, out);
    Output o;
    ::waitpid(pid, &o.status, 0);
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) o.lines.push_back(line);
    return o;
  }

  devsite::Site site;
  devsite::AccountService account;
  devsite::ManifestBuilder list;
  std::map<std::string, std::string> packages;
  HelperOnDemand helper;
  TempDir home{"home"};
  int runs = 0;
  // The program to run instead of the installed client.
  fs::path program;
};

}  // namespace zv::road
