// The road's moving parts for program-level tests: the real helper started on demand over its socket under a
// temporary root (by the project's launcher, as systemd's socket activation would), and real maker packages
// (signed, notarised, stapled) served by the local site. A test program that uses it calls
// `zv_road_support(<target>)` from tests/support/road.cmake and links zv_devsite.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zv/build_settings.h>

#include "catalogue/manifest/manifest.h"
#include "devsite/account_service.h"
#include "devsite/downloads.h"
#include "devsite/manifest_builder.h"
#include "devsite/packages.h"
#include "devsite/site.h"
#include "pkgtools/payload.h"
#include "tests/support/eventually.h"
#include "tests/support/socket_dir.h"
#include "tests/support/temp_dir.h"

namespace zv::test_support::road {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::eventually;

// Starts `args` with an empty environment and nothing but standard error shared; standard output goes to
// `out` when given.
inline pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                   const std::optional<fs::path>& out = std::nullopt) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (out) {
      const int fd = ::open(out->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::dup2(fd, 1) != 1) ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// The children of a process, from /proc: those of every thread, since a child belongs to the thread that
// started it (the helper starts its tools from the threads that handle requests).
inline std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    pid_t pid;
    while (in >> pid) out.push_back(pid);
  }
  return out;
}

// The helper as the installed system runs it: nobody runs until a caller connects, then the launcher starts
// `com.zevaudio.vand.helper` with the listening socket; it ends when idle and the next connection starts a
// new one. Its root prefix is a temporary folder; its tools are the build's.
class HelperOnDemand {
 public:
  // `idle_limit` seconds without a request end a running helper (checked every second); `extra` goes to the
  // helper's command line (say "--installer", PROGRAM).
  // `wrapper` is put before the launcher's command line (a program that sets up its world, then runs the
  // rest).
  explicit HelperOnDemand(std::vector<std::string> extra = {}, int idle_limit = 30,
                          std::vector<std::string> wrapper = {}) {
    std::vector<std::string> args = {ZV_LAUNCHER_BIN,
                                     "--socket",
                                     socket_.string(),
                                     "--mode",
                                     "0666",
                                     "--",
                                     ZV_HELPER_BIN,
                                     "--root",
                                     root_.path().string(),
                                     "--idle-period",
                                     "1",
                                     "--idle-limit",
                                     std::to_string(idle_limit)};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.begin(), wrapper.begin(), wrapper.end());
    launcher_ = spawn(args);
    if (!eventually([&] { return fs::exists(socket_); }, 10s)) ADD_FAILURE() << "the launcher did not listen";
  }
  ~HelperOnDemand() {
    ::kill(launcher_, SIGTERM);
    ::waitpid(launcher_, nullptr, 0);
  }
  HelperOnDemand(const HelperOnDemand&) = delete;
  HelperOnDemand& operator=(const HelperOnDemand&) = delete;

  const fs::path& socket() const { return socket_; }
  pid_t launcher() const { return launcher_; }
  const fs::path& root() const { return root_.path(); }
  // Where the helper keeps its state and its staged copies.
  fs::path state_dir() const { return root() / "Library/Application Support/ZEV VAND Helper"; }
  // The helper running now, if any.
  std::optional<pid_t> helper() const {
    const auto kids = children_of(launcher_);
    if (kids.empty()) return std::nullopt;
    return kids.front();
  }

 private:
  SocketDir dir_;
  TempDir root_{"root"};
  fs::path socket_ = dir_ / "helper.sock";
  pid_t launcher_ = -1;
};

// Copies the bundle folder `from` to `to` as the installer would place it: a copy keeps the set-gid bit of
// the application's executable but not its group, which is what the helper recognises the application by.
// Only root can give the copy a group that its user does not hold: for another user the copy stays plain, and
// the tests that need the installed form skip and say why.
inline void copy_application(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  if (::geteuid() != 0) return;
  for (const auto& e : fs::directory_iterator(from / "Contents/MacOS")) {
    struct stat st {};
    if (::stat(e.path().c_str(), &st) != 0 || (st.st_mode & S_ISGID) == 0) continue;
    const fs::path copy = to / "Contents/MacOS" / e.path().filename();
    if (::chown(copy.c_str(), static_cast<uid_t>(-1), st.st_gid) != 0 ||
        ::chmod(copy.c_str(), st.st_mode & 07777) != 0) {
      ADD_FAILURE() << "cannot give " << copy << " its group";
    }
  }
}

// A product of the maker with a real package of its bundles at `version`, served at "/files/ID-VERSION.pkg";
// `bytes` receives the package when given.
inline manifest::Product real_product(devsite::Site& site, const std::string& id, const std::string& name,
                                      const std::string& version, std::string* bytes_out = nullptr,
                                      std::size_t filler_bytes = 64 * 1024) {
  const std::vector<manifest::FileEntry> files = {{"au", name + ".component"}, {"vst3", name + ".vst3"}};
  pkg::PackageSpec spec;
  spec.info = devsite::product_package_info(id, version, files);
  spec.payload = devsite::product_payload(files, version, filler_bytes);
  spec.compression_level = 1;
  const std::string bytes = devsite::build_package(spec);
  manifest::Product p = devsite::default_product(id, name);
  p.version = version;
  p.mac = devsite::package_for(bytes, "/files/" + id + "-" + version + ".pkg");
  p.mac.files = files;
  devsite::serve_download(site, p.mac.route, bytes);
  if (bytes_out != nullptr) *bytes_out = bytes;
  return p;
}

// The application's update as the maker ships it: the bundle folder `app` (a "ZEV VAND.app" at the new
// version) for "/Applications", served at "/vand/zev-vand-VERSION.pkg".
inline manifest::VandEntry real_update(devsite::Site& site, const fs::path& app, const std::string& version) {
  pkg::PackageSpec spec;
  spec.info = devsite::vand_package_info(version);
  TempDir holder("update");
  fs::copy(app, holder / "ZEV VAND.app", fs::copy_options::recursive);
  auto entries = pkg::entries_from_tree(holder.path());
  if (!entries) throw std::runtime_error(entries.error());
  spec.payload = std::move(*entries);
  spec.compression_level = 1;
  const std::string bytes = devsite::build_package(spec);
  manifest::VandEntry vand = devsite::default_vand_entry();
  vand.version = version;
  vand.mac = devsite::asset_for(bytes, "/vand/zev-vand-" + version + ".pkg");
  devsite::serve_download(site, vand.mac.route, bytes);
  return vand;
}

// Offers an owned product through the account service's download route, redirecting to the storage host.
inline void offer_owned(devsite::AccountService& account, manifest::Product& product, const std::string& id) {
  product.access = "owner";
  account.offer_download(id, "https://" + std::string(build::storage_host_1) + product.mac.route);
}

}  // namespace zv::test_support::road
