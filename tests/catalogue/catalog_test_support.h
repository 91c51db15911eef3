// Temporary folders and file helpers for the catalogue view, scan and refresh tests.
#pragma once

#include "tests/support/temp_dir.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "catalogue/manifest/verify.h"

namespace zv::catalogue_testing {

using TempDir = test_support::TempDir;

// Creates missing parent folders first and truncates any existing file. Write errors are not
// reported.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Reads in binary mode, so line feeds and NUL bytes come back unchanged. Returns nullopt only when
// the file cannot be opened.
inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A fixed moment well inside the default lists' validity.
inline manifest::Instant test_now() {
  using namespace std::chrono;
  return sys_days{year{2026} / 11 / 20} + hours{9} + minutes{30};
}

inline manifest::Instant at(const std::string& rfc3339_utc_seconds) {
  // "YYYY-MM-DDTHH:MM:SS"
  using namespace std::chrono;
  // Fields are taken at fixed offsets: year at 0, month at 5, day at 8, hour at 11, minute at 14,
  // second at 17. The separators between them are never checked, and text too short for these
  // offsets makes substr or stoi throw.
  const int y = std::stoi(rfc3339_utc_seconds.substr(0, 4));
  const unsigned mo = static_cast<unsigned>(std::stoi(rfc3339_utc_seconds.substr(5, 2)));
  const unsigned d = static_cast<unsigned>(std::stoi(rfc3339_utc_seconds.substr(8, 2)));
  return sys_days{year{y} / mo / d} + hours{std::stoi(rfc3339_utc_seconds.substr(11, 2))} +
         minutes{std::stoi(rfc3339_utc_seconds.substr(14, 2))} + seconds{std::stoi(rfc3339_utc_seconds.substr(17, 2))};
}

}  // namespace zv::catalogue_testing
