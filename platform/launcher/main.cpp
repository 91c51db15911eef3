// zv-helper-launcher --socket PATH [--mode OCTAL] -- PROGRAM [ARGS...]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/launcher/launcher.h"

int main(int argc, char** argv) {
  zv::launcher::LaunchOptions options;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--socket" && i + 1 < argc) {
      options.socket_path = argv[++i];
    } else if (arg == "--mode" && i + 1 < argc) {
      // The mode is parsed as octal, so "0600" gives 0600. Text that is not octal gives 0, or
      // stops at the first bad digit.
      options.mode = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 8));
    } else {
      // An unknown option, or one without its value, sets i past argc, so neither loop goes on.
      // The command stays empty and the usage is printed.
      i = argc + 1;
    }
  }
  for (; i < argc; ++i) options.command.emplace_back(argv[i]);
  if (options.socket_path.empty() || options.command.empty()) {
    std::fputs("usage: zv-helper-launcher --socket PATH [--mode OCTAL] -- PROGRAM [ARGS...]\n", stderr);
    return 64;
  }
  return zv::launcher::run_launcher(options);
}
