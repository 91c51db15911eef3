// Which libraries GLib's module loader may open in the application: only files that no user can have
// written or swapped, judged where their links lead.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/webview/gtk/settings_files.h"
#include "tests/support/temp_dir.h"

namespace zv::webview::gtk {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// GLib as the system installed it, which the application has loaded.
std::string system_library() {
  Dl_info info{};
  EXPECT_NE(::dladdr(::dlsym(RTLD_DEFAULT, "g_strdup"), &info), 0);
  return info.dli_fname != nullptr ? info.dli_fname : "";
}

TEST(TrustedCode, OnlyFilesThatNoUserCanChangeAreTrusted) {
  TempDir tmp("code");
  const fs::path open = tmp.path() / "open";
  const fs::path shut = tmp.path() / "shut";
  fs::create_directories(open);
  fs::create_directories(shut);
  ::chmod(open.c_str(), 0777);
  ::chmod(shut.c_str(), 0755);
  test_support::write_file(open / "lib.so", "code");
  test_support::write_file(shut / "writable.so", "code");
  ::chmod((shut / "writable.so").c_str(), 0666);
  fs::create_symlink(system_library(), shut / "to-system.so");
  fs::create_symlink(open / "lib.so", shut / "to-open.so");

  const struct Case {
    std::string path;
    bool trusted;
    const char* why;
  } cases[] = {
      {system_library(), true, "a system library"},
      {(shut / "to-system.so").string(), true, "a link to a system library is the system library"},
      {(open / "lib.so").string(), false, "in a folder anyone may write"},
      {(shut / "writable.so").string(), false, "a file anyone may write"},
      {(shut / "to-open.so").string(), false, "a link leading into a folder anyone may write"},
      {(shut / "missing.so").string(), false, "nothing there"},
      {fs::path(system_library()).parent_path().string(), false, "a folder"},
      {"/tmp", false, "a folder anyone may write"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trusted_code_file(c.path.c_str()), c.trusted) << c.why << ": " << c.path;
  }
}

}  // namespace
}  // namespace zv::webview::gtk
