// Temporary folders, small files and a recording stand-in for the desktop opener, for the store and notes
// tests. Everything lives below the tests' own temporary area.
#pragma once

#include "tests/support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zv::store_test {

using TempDir = test_support::TempDir;

using test_support::read_file;
using test_support::write_file;

// A stand-in opener that appends each argument on its own line to `log` and exits with `status`.
inline std::filesystem::path recording_opener(const std::filesystem::path& dir, const std::filesystem::path& log,
                                              int status = 0) {
  std::filesystem::path tool = dir / "opener.sh";
  write_file(tool, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() + "'; done\nexit " +
                       std::to_string(status) + "\n");
  ::chmod(tool.c_str(), 0755);
  return tool;
}

}  // namespace zv::store_test
