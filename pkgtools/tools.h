// The three programs in place of the system's pkgutil, spctl and installer, as functions of their
// arguments so that tests and the fuzzer drive them without starting a process. Each answers with what the
// program would print and its exit status.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include <zv/app_group.h>
#include <zv/build_settings.h>

#include "base/random.h"

namespace zv::pkg {

struct ToolContext {
  std::filesystem::path root{std::string(build::root_prefix)};  // where the system folders live
  std::string anchor_pem{build::platform_root_pem};
  std::string notary_pem{build::notary_public_key_pem};
  // The group of the application's executable, which the installer alone makes set-gid (mode 2751).
  std::string app_group{build::app_group};
  // Names the installer's staging folder; tests make it fail.
  base::RandomSource random = base::system_random;
};

struct ToolOutput {
  int status = 0;
  std::string out;
  std::string err;
};

// pkgutil --check-signature PKG | --payload-files PKG
ToolOutput pkgutil(std::span<const std::string> args, const ToolContext& ctx = {});
// spctl -a -vv -t install PKG (--assess, --verbose=2 and --type install are the same)
ToolOutput spctl(std::span<const std::string> args, const ToolContext& ctx = {});
// installer -pkg PKG -target /
ToolOutput installer(std::span<const std::string> args, const ToolContext& ctx = {});

// Runs one of the above as a program: a leading "--root DIR" (tests and the demo) replaces the build's root
// prefix; the rest are the tool's own arguments.
int run_tool_main(ToolOutput (*tool)(std::span<const std::string>, const ToolContext&), int argc, char** argv);

// Text from a package (names, paths) made safe to print on one line: control characters become "?".
std::string printable_text(std::string_view s);

}  // namespace zv::pkg
