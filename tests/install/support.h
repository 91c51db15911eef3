// Temporary folders and scripted tool stand-ins for the install tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zv::testing {

// A fresh folder below the tests' own temporary area, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("ZV_TEST_TMP");
    std::filesystem::path root = base != nullptr ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(root);
    static std::atomic<unsigned> counter{0};
    for (;;) {
      path_ = root / ("install-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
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

// A stand-in for a system tool: appends its arguments to `<name>.log`, prints `out` on standard output and
// `err` on standard error, and exits with `status`. The texts live in files beside it, so they may hold
// anything.
inline std::string scripted_tool(const std::filesystem::path& dir, const std::string& name, const std::string& out,
                                 const std::string& err = "", int status = 0) {
  write_file(dir / (name + ".out"), out);
  write_file(dir / (name + ".err"), err);
  std::filesystem::path script = dir / name;
  write_file(script, "#!/bin/sh\n"
                     "echo \"$@\" >> '" + (dir / (name + ".log")).string() + "'\n"
                     "/usr/bin/cat '" + (dir / (name + ".out")).string() + "'\n"
                     "/usr/bin/cat '" + (dir / (name + ".err")).string() + "' >&2\n"
                     "exit " + std::to_string(status) + "\n");
  ::chmod(script.c_str(), 0755);
  return script.string();
}

// A stand-in with a script body of its own.
inline std::string script_tool(const std::filesystem::path& dir, const std::string& name, const std::string& body) {
  std::filesystem::path script = dir / name;
  write_file(script, "#!/bin/sh\n" + body);
  ::chmod(script.c_str(), 0755);
  return script.string();
}

inline bool tool_ran(const std::filesystem::path& dir, const std::string& name) {
  return std::filesystem::exists(dir / (name + ".log"));
}

}  // namespace zv::testing
