/*
 * Runs the helper's three operations: installing a product, updating ZEV VAND itself, and
 * uninstalling a product. Each one first calls load_manifest, which reads the sequence floor from
 * the helper's folder and has the request's list verified with the World's keys. Only then are the
 * id, sizes, digests and names looked up in it. Installs stage a hashed copy through
 * stage_download and hand it to install_staged, which runs the package check, an optional extra
 * check and the installer, deletes the copy, and raises the floor only on success. World supplies
 * the root prefix, tools and clock, so tests can run the same path under a temporary root.
 */
#include "helper/operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <zv/build_settings.h>

#include "base/atomic_write.h"
#include "base/install_roots.h"
#include "base/small_file.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "base/version.h"
#include "catalogue/manifest/entries.h"
#include "catalogue/manifest/verify.h"
#include "helper/staging.h"
#include "install/sigcheck/installer_check.h"
#include "install/sigcheck/run_installer.h"
#include "install/sigcheck/update_check.h"

namespace zv::helper {
namespace {

// Has a leading space because manifest_error_message appends it directly to the feed problem's
// sentence.
constexpr std::string_view check_again = " Check for updates, then try again.";

Outcome fail(std::string message) { return {false, std::move(message)}; }
Outcome succeed(std::string message) { return {true, std::move(message)}; }

std::string no_product_text() { return "VAND could not find that product. Check for updates, then try again."; }

// Checks the staged copy, runs `more` on it when the package checks accept it, deletes the copy whatever
// happened, and raises the floor after a success.
Outcome install_staged(const World& world, const std::filesystem::path& staged, std::uint64_t seq,
                       const std::function<std::expected<void, std::string>()>& more, std::string success) {
  // A default-constructed expected<void> holds a value, so when the package check passes and
  // `more` is empty, the installer still runs.
  std::expected<void, std::string> result;
  const sigcheck::InstallerCheckResult check = sigcheck::check_installer_package(staged.string(), world.check_tools);
  if (!check) {
    result = std::unexpected(sigcheck::installer_error_text(check.error().kind));
  } else if (more) {
    result = more();
  }
  // The order is package check, then `more`, then installer, and the installer runs only if every
  // earlier step succeeded.
  if (result) result = sigcheck::run_installer(staged.string(), world.installer, world.installer_root_args);
  ::unlink(staged.c_str());
  if (!result) return fail(result.error());
  // Raised only after the installer succeeded, so a failed install leaves the floor where it was.
  // The next load_manifest passes the larger value to verify_and_parse_manifest.
  raise_seq_floor(world.helper_dir(), seq);
  return succeed(std::move(success));
}

}  // namespace

// For example, root "/tmp/t" gives "/tmp/t/Library/Application Support/ZEV VAND Helper".
std::filesystem::path World::helper_dir() const { return system_folder(helper_state_dir); }

std::filesystem::path World::system_folder(std::string_view folder) const {
  // Plain string concatenation instead of operator/. The folder is absolute, and appending an
  // absolute path with operator/ would replace the root.
  return std::filesystem::path(root.native() + std::string(folder));
}

World system_world() {
  World w;
  w.root = std::string(build::root_prefix);
  w.installer = std::string(build::tool_installer);
  w.now = [] { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); };
  return w;
}

std::string manifest_error_message(const manifest::ManifestError& error) {
  return manifest::feed_problem_text(error) + std::string(check_again);
}

std::uint64_t read_seq_floor(const std::filesystem::path& helper_dir) {
  // The largest legal content is 20 digits; white space around them is allowed, a file far beyond that
  // is not a floor.
  const auto text = base::read_small_file(helper_dir / "seq_floor", 4096, base::Links::Refuse);
  // Any read failure, invalid UTF-8 or unparsable content yields 0, the lowest floor.
  if (!text || !base::is_valid_utf8(*text)) return 0;
  return base::parse_version_number(base::trim_unicode_space(*text)).value_or(0);
}

void raise_seq_floor(const std::filesystem::path& helper_dir, std::uint64_t seq) {
  // Never lowers the floor, and skips the write for an equal value. With a floor of 7, seq 5
  // writes nothing and seq 9 writes "9".
  if (read_seq_floor(helper_dir) >= seq) return;
  // Written whole or not at all: a torn floor would read lower and let an older list back in.
  (void)base::write_file_atomically(helper_dir / "seq_floor", std::to_string(seq));
}

std::expected<manifest::Manifest, std::string> load_manifest(const std::filesystem::path& helper_dir,
                                                             std::string_view list, std::string_view sig,
                                                             std::span<const manifest::KeyRow> keys,
                                                             manifest::Instant now, Expired expired) {
  // Read fresh for every request, so a floor raised by an earlier request applies to this one.
  const std::uint64_t floor = read_seq_floor(helper_dir);
  auto parsed = manifest::verify_and_parse_manifest(
      list, sig, keys, floor, now,
      expired == Expired::Allow ? manifest::ExpiredLists::Allow : manifest::ExpiredLists::Refuse);
  if (!parsed) return std::unexpected(manifest_error_message(parsed.error()));
  return std::move(parsed->manifest);
}

Outcome op_install(const World& world, std::string_view list, std::string_view sig, std::string_view id,
                   const std::string& file, bool previous, manifest::Instant now, const OpenSource& open_file) {
  auto m = load_manifest(world.helper_dir(), list, sig, world.keys, now, Expired::Refuse);
  if (!m) return fail(m.error());
  const auto it = m->products.find(std::string(id));
  // The id comes from the request, but it is only ever looked up in the verified list.
  if (it == m->products.end()) return fail(no_product_text());
  const manifest::Product& product = it->second;
  const manifest::Package* package = &product.mac;
  std::string version = product.version;
  // Switches both the package and the version shown in the message to the previous entry, so
  // neither can come from a mix of the two.
  if (previous) {
    if (!product.previous) return fail("There is no earlier version of this product to go back to.");
    package = &product.previous->mac;
    version = product.previous->version;
  }
  // The size and digest come from the verified list; only the file path comes from the request.
  auto staged = stage_download(world.helper_dir(), file, package->bytes, package->sha256, open_file);
  if (!staged) return fail(staged.error());
  // No extra check is passed, so only the installer package check applies. The message reads like
  // "Name 2.1 installed.".
  return install_staged(world, *staged, m->seq, nullptr, product.name + " " + version + " installed.");
}

Outcome op_install_vand(const World& world, std::string_view list, std::string_view sig, const std::string& file,
                        manifest::Instant now, std::string_view caller_version, const OpenSource& open_file) {
  auto m = load_manifest(world.helper_dir(), list, sig, world.keys, now, Expired::Refuse);
  if (!m) return fail(m.error());
  if (!m->vand) return fail("There is no ZEV VAND update right now. Check for updates, then try again.");
  const manifest::VandEntry& entry = *m->vand;
  // Only a plain, strictly newer list version than the caller's continues; every other case fails
  // before anything is staged.
  switch (base::plain_version_step(entry.version, caller_version)) {
    case base::VersionStep::NotPlain:
      return fail("VAND could not tell which version it is, so it did not update. Reinstall ZEV VAND from " +
                  std::string(build::site_host) + ".");
    case base::VersionStep::NotNewer: return fail("You already have this version of ZEV VAND or a newer one.");
    case base::VersionStep::Newer: break;
  }
  auto staged = stage_download(world.helper_dir(), file, entry.mac.bytes, entry.mac.sha256, open_file);
  if (!staged) return fail(staged.error());
  // The lambda captures `path` and `entry` by reference. This is sound because install_staged
  // calls it synchronously, before this function returns.
  const std::string path = staged->string();
  return install_staged(
      world, *staged, m->seq,
      [&]() -> std::expected<void, std::string> {
        if (auto checked = sigcheck::check_update_package(path, entry.version, world.check_tools); !checked) {
          return std::unexpected(sigcheck::update_package_error_text(checked.error().kind));
        }
        return {};
      },
      "ZEV VAND " + entry.version + " installed.");
}

Outcome op_uninstall(const World& world, std::string_view list, std::string_view sig, std::string_view id,
                     manifest::Instant now) {
  // Unlike the installs, an expired list is accepted here.
  auto m = load_manifest(world.helper_dir(), list, sig, world.keys, now, Expired::Allow);
  if (!m) return fail(m.error());
  const auto it = m->products.find(std::string(id));
  if (it == m->products.end()) return fail(no_product_text());
  const manifest::Product& product = it->second;
  int removed = 0;
  for (const manifest::FileEntry& entry : product.mac.files) {
    const auto folder = base::install_root_folder(entry.format);
    // An entry whose format has no install root folder is skipped, not refused.
    if (!folder) continue;
    if (entry.format == "app" && !manifest::is_app_bundle_name(entry.name)) continue;
    // Opened without following a link; a missing or linked root folder skips the entry.
    base::UniqueFd dir(::open(world.system_folder(*folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) continue;
    // c_str() would cut the name at the NUL. The whole operation fails here, and entries removed
    // earlier stay removed.
    if (entry.name.find('\0') != std::string::npos) return fail(unexpected_name_text());
    struct stat st;
    // An entry that does not exist is skipped and not counted.
    if (::fstatat(dir.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The first failed removal ends the operation; earlier removals are not undone.
    if (auto r = remove_tree_at(dir.get(), entry.name); !r) return fail(r.error());
    ++removed;
  }
  // Says "was not installed." when not one entry was found and removed.
  return succeed(product.name + (removed > 0 ? " removed." : " was not installed."));
}

}  // namespace zv::helper
