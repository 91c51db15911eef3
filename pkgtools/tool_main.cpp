/*
 * Runs a tool function as a program. An optional leading "--root DIR" moves into the context, then
 * the tool's output and error text are written and flushed, and its status is returned.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "pkgtools/tools.h"

namespace zv::pkg {

std::string printable_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Only 0x00–0x1f and 0x7f become '?'; bytes from 0x80 up pass unchanged, so UTF-8 names survive.
  for (unsigned char c : s) out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
  return out;
}

int run_tool_main(ToolOutput (*tool)(std::span<const std::string>, const ToolContext&), int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ToolContext ctx;
  if (args.size() >= 2 && args[0] == "--root") {
    ctx.root = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  ToolOutput o = tool(args, ctx);
  std::fwrite(o.out.data(), 1, o.out.size(), stdout);
  std::fwrite(o.err.data(), 1, o.err.size(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  return o.status;
}

}  // namespace zv::pkg
