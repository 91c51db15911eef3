/*
 * Builds the application data path from the user's home folder, taken from HOME or, failing that,
 * from the user database entry for the current uid.
 */
#include "app/app_data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "app/config.h"

namespace zv::app {

namespace {

std::optional<std::string> home_from_environment() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return std::string(home);
}

std::optional<std::string> home_from_user_database() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit; the buffer then starts at 16384 bytes.
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small, so it doubles and retries; once it reaches 1 MiB, a
    // further ERANGE ends in none.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    return std::string(found->pw_dir);
  }
}

}  // namespace

HomeSources system_home_sources() { return HomeSources{home_from_environment, home_from_user_database}; }

std::optional<std::filesystem::path> app_data_dir(const HomeSources& sources) {
  std::optional<std::string> home = sources.environment ? sources.environment() : std::nullopt;
  // An empty string from either source is treated like an unset one.
  if (!home || home->empty()) home = sources.user_database ? sources.user_database() : std::nullopt;
  if (!home || home->empty()) return std::nullopt;
  return std::filesystem::path(*home) / "Library/Application Support" / std::string(identifier);
}

}  // namespace zv::app
