// A private folder for Unix sockets: a socket's path ends at 108 bytes, and the tests' own area lies below
// the clone, at any depth. So this one is short, "/tmp/zv-XXXXXX" (mkdtemp, mode 0700 until a test opens
// it to another user), and removed with everything in it when the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace zv::test_support {

class SocketDir {
 public:
  SocketDir() {
    char name[] = "/tmp/zv-XXXXXX";
    if (::mkdtemp(name) != nullptr) path_ = name;
  }
  ~SocketDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  SocketDir(const SocketDir&) = delete;
  SocketDir& operator=(const SocketDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace zv::test_support
