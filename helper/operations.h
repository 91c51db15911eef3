// What the helper does for a well-formed request. Nothing in a request is trusted but the product list it
// carries, and that only after the helper verified it again with its own keys and its own sequence floor:
// every size, digest, version and bundle name comes from the verified list.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/manifest/verify.h"
#include "helper/staging.h"
#include "install/sigcheck/tools.h"

namespace zv::helper {

inline constexpr std::string_view helper_state_dir = "/Library/Application Support/ZEV VAND Helper";

// Everything the operations take from the world, so that tests run them under a temporary root with
// stand-in tools and their own clock.
struct World {
  std::filesystem::path root;  // prefix of every system folder ("" in production)
  std::span<const manifest::KeyRow> keys = manifest::manifest_keys();
  std::string installer;                         // the system installer
  std::vector<std::string> installer_root_args;  // put before its own arguments (tests: "--root", DIR)
  sigcheck::CheckTools check_tools;
  std::function<manifest::Instant()> now;  // production: the system clock

  std::filesystem::path helper_dir() const;
  std::filesystem::path system_folder(std::string_view folder) const;
};

// The production world: the build's root prefix, keys and tools, the system clock.
World system_world();

struct Outcome {
  bool ok = false;
  std::string message;
};

std::string manifest_error_message(const manifest::ManifestError& error);

std::uint64_t read_seq_floor(const std::filesystem::path& helper_dir);
void raise_seq_floor(const std::filesystem::path& helper_dir, std::uint64_t seq);

enum class Expired : bool { Refuse, Allow };

std::expected<manifest::Manifest, std::string> load_manifest(const std::filesystem::path& helper_dir,
                                                             std::string_view list, std::string_view sig,
                                                             std::span<const manifest::KeyRow> keys,
                                                             manifest::Instant now, Expired expired);

// `open_file` opens the package path of the request (with the caller's rights).
Outcome op_install(const World& world, std::string_view list, std::string_view sig, std::string_view id,
                   const std::string& file, bool previous, manifest::Instant now, const OpenSource& open_file);
Outcome op_uninstall(const World& world, std::string_view list, std::string_view sig, std::string_view id,
                     manifest::Instant now);
Outcome op_install_vand(const World& world, std::string_view list, std::string_view sig, const std::string& file,
                        manifest::Instant now, std::string_view caller_version, const OpenSource& open_file);

}  // namespace zv::helper
