/*
 * Fetches one product's installer, through its public route when access is "public" and otherwise
 * through the account route with a token, then checks the file as the maker's package and records
 * it through `ready`. Progress goes to world.emit, and cancellation reads the caller's flag. Every
 * failure ends as ok false with one sentence. DownloadLanes serialises work per id: enter makes
 * that id's mutex on first use and returns a lock on it.
 */
#include "install/download_job.h"

#include <unistd.h>

#include "install/sigcheck/installer_check.h"

namespace zv::install {

namespace {

bool public_route_allowed(const std::string& route) {
  // Only routes starting with "/" pass, and only the exact route "/account" is refused, so "" and
  // "files/x" both fail.
  return !route.empty() && route.front() == '/' && route != "/account";
}

}  // namespace

OkMessage download_job(const DownloadJobInputs& in, const DownloadJobWorld& world) {
  static const std::atomic<bool> never{false};
  // Without a caller's flag the download reads a static flag that is never set, so it runs to the
  // end.
  const std::atomic<bool>& cancel = world.cancel ? *world.cancel : never;
  const std::string sign_in = download_error_text(DownloadError{DownloadKind::SignIn});

  DownloadResult file;
  if (in.access == "public") {
    if (!public_route_allowed(in.mac.route)) return {false, sign_in};
    file = download_public(world.net, in.downloads, in.id, in.mac.route, in.mac.bytes, in.mac.sha256, cancel,
                           world.emit, world.download);
  } else {
    // With no token source the result is a default TokenFailure, whose signed_out is true, so the
    // reply is the sign-in sentence.
    auto token = world.token ? world.token() : std::unexpected(TokenFailure{});
    if (!token) return {false, token.error().signed_out ? sign_in : token.error().sentence};
    file = download_with_account(world.net, in.downloads, in.id, "/api/vand/download/" + in.id + "/mac", in.mac.bytes,
                                 in.mac.sha256, *token, cancel, world.emit, world.download);
  }
  if (!file) return {false, download_error_text(file.error())};

  // The check phase reports done equal to total, since every byte has arrived.
  emit_download_progress(world.emit, {in.id, DownloadPhase::Check, in.mac.bytes, in.mac.bytes});
  const sigcheck::InstallerCheckResult check = sigcheck::check_installer_package(file->string(), world.tools);
  // A package that fails the check is unlinked before the sentence is returned, so `ready` is
  // never called for it.
  if (!check) {
    ::unlink(file->c_str());
    return {false, sigcheck::installer_error_text(check.error().kind)};
  }
  if (world.ready) world.ready(in.id, *file);
  return {true, in.name + " " + in.version + " is downloaded and checked as genuine. Press Install."};
}

std::unique_lock<std::mutex> DownloadLanes::enter(const std::string& id) {
  std::shared_ptr<std::mutex> lane;
  {
    std::lock_guard lock(mutex_);
    // operator[] inserts an empty pointer for a new id, which the next line fills.
    std::shared_ptr<std::mutex>& slot = lanes_[id];
    if (!slot) slot = std::make_shared<std::mutex>();
    // The shared_ptr copy keeps the mutex alive once mutex_ is released, so waiting on one id's
    // lane never holds up enter for other ids.
    lane = slot;
  }
  // The map keeps every lane it ever made: one small mutex per product id of the list.
  return std::unique_lock<std::mutex>(*lane);
}

}  // namespace zv::install
