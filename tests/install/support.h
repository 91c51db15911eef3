// Temporary folders and scripted tool stand-ins for the install tests.
#pragma once

#include "tests/support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zv::testing {

using TempDir = test_support::TempDir;

using test_support::read_file;
using test_support::write_file;

// A stand-in for a system tool: appends its arguments to `<name>.log`, prints `out` on standard output and
// `err` on standard error, and exits with `status`. The texts live in files beside it, so they may hold
// anything.
inline std::string scripted_tool(const std::filesystem::path& dir, const std::string& name, const std::string& out,
                                 const std::string& err = "", int status = 0) {
  write_file(dir / (name + ".out"), out);
  write_file(dir / (name + ".err"), err);
  std::filesystem::path script = dir / name;
  write_file(script,
             "#!/bin/sh\n"
             "echo \"$@\" >> '" +
                 (dir / (name + ".log")).string() +
                 "'\n"
                 "/usr/bin/cat '" +
                 (dir / (name + ".out")).string() +
                 "'\n"
                 "/usr/bin/cat '" +
                 (dir / (name + ".err")).string() +
                 "' >&2\n"
                 "exit " +
                 std::to_string(status) + "\n");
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
