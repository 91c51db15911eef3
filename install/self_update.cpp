/*
 * Runs the application's self-update. update_job downloads the offered release, reports Check, and
 * passes the file through the installer signature check and then the update package check. It then
 * reports Install and hands the file to the privileged helper, unlinking the download on every
 * path once it exists. The other functions find the running executable, test whether it lies
 * inside a bundle, reword the helper's message and delay the restart.
 */
#include "install/self_update.h"

#include <unistd.h>

#include <thread>

#include "install/helper_registration.h"
#include "install/sigcheck/installer_check.h"
#include "install/sigcheck/update_check.h"

namespace zv::install {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // Searching resumes after the inserted text, so a replacement that contains `from` is not
  // matched again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::optional<std::filesystem::path> running_executable() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

bool lies_inside(const std::filesystem::path& executable, const std::filesystem::path& bundle) {
  auto e = executable.begin();
  // Walks both paths in step: bundle /A/B.app with executable /A/B.app/Contents/x returns true,
  // while an executable equal to the bundle returns false because no component remains.
  for (auto b = bundle.begin(); b != bundle.end(); ++b, ++e) {
    if (b->empty()) continue;  // a trailing separator of the bundle adds an empty last component
    if (e == executable.end() || *e != *b) return false;
  }
  return e != executable.end();
}

std::string update_helper_message(std::string_view word) {
  std::string text = helper_state_message(word);
  replace_all(text, "press Install again", "press Update again");
  replace_all(text, "Press Install", "Press Update");
  return text;
}

std::expected<std::string, std::string> update_job(const UpdateJobInputs& in, const UpdateJobWorld& world) {
  auto file = download_app_update(world.net, in.downloads, in.mac.route, in.mac.bytes, in.mac.sha256, world.emit,
                                  world.download);
  if (!file) return std::unexpected(download_error_text(file.error()));

  // The Check and Install phases report the whole size as done.
  emit_update_progress(world.emit, {UpdatePhase::Check, in.mac.bytes, in.mac.bytes});
  const sigcheck::InstallerCheckResult check = sigcheck::check_installer_package(file->string(), world.tools);
  if (!check) {
    ::unlink(file->c_str());
    return std::unexpected(sigcheck::installer_error_text(check.error().kind));
  }
  // Runs only after the signature check accepted the file; a refusal by either check deletes it.
  if (auto refused = sigcheck::check_update_package(file->string(), in.version, world.tools); !refused) {
    ::unlink(file->c_str());
    return std::unexpected(sigcheck::update_package_error_text(refused.error().kind));
  }

  emit_update_progress(world.emit, {UpdatePhase::Install, in.mac.bytes, in.mac.bytes});
  HelperResult outcome = world.helper(install_vand_request(in.body, in.sig, *file));
  ::unlink(file->c_str());  // whatever the helper did, it worked from its own copy

  if (!outcome) return std::unexpected("The update did not finish. " + outcome.error());
  if (outcome->ok) return in.version;
  // Only the first line of the helper's message is shown, with a fallback sentence when there is
  // none.
  const std::optional<std::string_view> reason = first_line(outcome->message);
  return std::unexpected("The update did not finish. " +
                         std::string(reason.value_or("Open Settings and press Update to try again.")));
}

void restart_after_update(const std::function<void()>& restart, std::chrono::nanoseconds delay) {
  std::this_thread::sleep_for(delay);
  restart();
}

}  // namespace zv::install
