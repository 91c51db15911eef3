// Temporary folders, small files and a recording stand-in for the desktop opener, for the store and notes
// tests. Everything lives below the tests' own temporary area.
#pragma once

#include "tests/support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

// The file once it holds at least `lines` lines, or as it is after five seconds: the opener is started,
// not waited for, so its log appears a moment after the command has answered.
inline std::string read_when(const std::filesystem::path& path, std::size_t lines) {
  std::string text;
  for (int i = 0; i < 500; ++i) {
    text = read_file(path);
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return text;
}

}  // namespace zv::store_test
