// Temporary folders, small files and a recording stand-in for the desktop opener, for the store and notes
// tests. Everything lives below the tests' own temporary area.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zv::store_test {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("ZV_TEST_TMP");
    std::filesystem::path root = base != nullptr ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(root);
    static std::atomic<unsigned> counter{0};
    for (;;) {
      path_ = root / ("store-notes-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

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
