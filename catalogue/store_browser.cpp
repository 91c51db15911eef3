/*
 * Starts the opener with the address as its only argument and waits for it to exit.
 */
#include "catalogue/store_browser.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/io.h"

extern char** environ;

namespace zv::catalogue {

bool open_with_tool(const std::filesystem::path& tool, const std::string& address) {
  std::string program = tool.string();
  std::string argument = address;
  // posix_spawn takes non-const char pointers, hence the local mutable copies.
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  // No shell: the address is one argument whatever it holds.
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  // Success means the wait returned this child's pid. The collected status is never examined.
  return base::retrying([&] { return ::waitpid(pid, &status, 0); }) == pid;
}

}  // namespace zv::catalogue
