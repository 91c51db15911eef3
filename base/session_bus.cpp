#include "base/session_bus.h"

#include <sys/stat.h>

#include <ranges>

#include "base/hex.h"

namespace zv::base {

namespace {

// A value in an address: bytes other than these are written %XX, so that a ',', ';' or '=' in a folder's
// name cannot end the value early or add a key.
std::string escape_address_value(std::string_view value) {
  return percent_encode(
      value,
      [](unsigned char byte) {
        return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
               byte == '-' || byte == '_' || byte == '/' || byte == '.';
      },
      HexCase::Lower);
}

}  // namespace

bool plain_local_address(std::string_view address) {
  bool any = false;
  for (auto part : address | std::views::split(';')) {
    const std::string_view transport(part.begin(), part.end());
    if (transport.empty()) continue;  // a trailing separator
    if (!transport.starts_with("unix:")) return false;
    int sockets = 0;
    for (auto pair : transport.substr(5) | std::views::split(',')) {
      const std::string_view entry(pair.begin(), pair.end());
      const auto eq = entry.find('=');
      if (eq == std::string_view::npos || eq + 1 == entry.size()) return false;
      const std::string_view key = entry.substr(0, eq);
      if (key == "path" || key == "abstract") {
        ++sockets;
      } else if (key != "guid") {
        return false;  // tmpdir, dir and runtime are for listening; anything else is unknown
      }
    }
    if (sockets != 1) return false;
    any = true;
  }
  return any;
}

std::optional<std::string> session_bus_address(const char* named, const char* runtime_dir) {
  if (named != nullptr && plain_local_address(named)) return std::string(named);
  if (runtime_dir == nullptr || runtime_dir[0] != '/') return std::nullopt;
  const std::string socket = std::string(runtime_dir) + "/bus";
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  return "unix:path=" + escape_address_value(socket);
}

}  // namespace zv::base
