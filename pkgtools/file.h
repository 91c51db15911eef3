// A package file opened once: every later read is positioned on that one descriptor, so a package replaced
// under its name while a tool runs is not seen half old, half new.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/unique_fd.h"

namespace zv::pkg {

class File {
 public:
  static std::expected<File, std::string> open(const std::string& path);

  std::uint64_t size() const { return size_; }
  int fd() const { return fd_.get(); }
  // Exactly `len` bytes at `offset`, or an error (also when the file is shorter).
  std::expected<std::string, std::string> read_at(std::uint64_t offset, std::size_t len) const;
  // Streams `len` bytes from `offset` to `sink` in large blocks.
  std::expected<void, std::string> stream(std::uint64_t offset, std::uint64_t len,
                                          const std::function<void(std::string_view)>& sink) const;

 private:
  File(base::UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  base::UniqueFd fd_;
  std::uint64_t size_ = 0;
};

}  // namespace zv::pkg
