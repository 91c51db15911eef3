// Which libraries a program signed like the application may load: only files that no user can have written
// or swapped, judged where their links lead, whoever asks the loader for them.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/codesign/codesign.h"
#include "tests/helper/support.h"

namespace zv::codesign {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// A library without constructors of note, which this program has loaded: copies of it may be loaded beside.
std::string small_library() {
  Dl_info info{};
  EXPECT_NE(::dladdr(::dlsym(RTLD_DEFAULT, "cos"), &info), 0);
  return info.dli_fname != nullptr ? info.dli_fname : "";
}

TEST(TrustedCode, OnlyRootAndTheCodeOwnerCanChangeWhatIsTrusted) {
  constexpr uid_t owner = 1001;
  const auto status = [](uid_t uid, mode_t mode) {
    struct stat st {};
    st.st_uid = uid;
    st.st_mode = mode;
    return st;
  };
  const struct Case {
    const char* why;
    struct stat st;
    bool unchangeable;
  } cases[] = {
      {"a system library, root's", status(0, S_IFREG | 0644), true},
      {"the maker's code in a build made by an ordinary user", status(owner, S_IFREG | 0755), true},
      {"another user's", status(owner + 1, S_IFREG | 0644), false},
      {"its group may write it", status(0, S_IFREG | 0664), false},
      {"anyone may write it", status(0, S_IFREG | 0646), false},
      {"a sticky bit on a file keeps nobody out", status(0, S_IFREG | 01666), false},
      {"a folder of root's shut to others", status(0, S_IFDIR | 0755), true},
      {"root's sticky folder (/tmp): others cannot rename or remove what is not theirs", status(0, S_IFDIR | 01777),
       true},
      {"root's folder anyone may write", status(0, S_IFDIR | 0777), false},
      {"another user's sticky folder", status(owner + 1, S_IFDIR | 01777), false},
  };
  for (const Case& c : cases) EXPECT_EQ(no_user_can_change(c.st, owner), c.unchangeable) << c.why;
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
  fs::create_symlink(small_library(), shut / "to-system.so");
  fs::create_symlink(open / "lib.so", shut / "to-open.so");

  const struct Case {
    std::string path;
    bool trusted;
    const char* why;
  } cases[] = {
      {small_library(), true, "a system library"},
      {(shut / "to-system.so").string(), true, "a link to a system library is the system library"},
      {(open / "lib.so").string(), false, "in a folder anyone may write"},
      {(shut / "writable.so").string(), false, "a file anyone may write"},
      {(shut / "to-open.so").string(), false, "a link leading into a folder anyone may write"},
      {(shut / "missing.so").string(), false, "nothing there"},
      {fs::path(small_library()).parent_path().string(), false, "a folder"},
      {"/tmp", false, "a folder, root's and sticky, is no file of code"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trusted_code_file(c.path.c_str()), c.trusted) << c.why << ": " << c.path;
  }
}

// What this program's own dlopen does: the same definition that every library in it calls.
struct Opened {
  bool loaded = false;
  std::string error;   // dlerror's text after a failure
  std::string logged;  // standard error
};

Opened open_library(const fs::path& path) {
  ::testing::internal::CaptureStderr();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  const char* error = handle == nullptr ? ::dlerror() : nullptr;
  Opened o{.loaded = handle != nullptr, .error = error != nullptr ? error : "", .logged = ""};
  o.logged = ::testing::internal::GetCapturedStderr();
  if (handle != nullptr) ::dlclose(handle);
  return o;
}

TEST(LibraryValidation, TheLoaderOpensOnlyFilesThatNoUserCanChange) {
  TempDir tmp("loader");
  ::chmod(tmp.path().c_str(), 0755);
  // Each case must fail for its own reason only: the test's folder and those above it must be shut.
  const fs::path probe = tmp / "probe.so";
  fs::copy_file(small_library(), probe);
  ::chmod(probe.c_str(), 0644);
  if (!trusted_code_file(probe.c_str())) {
    GTEST_SKIP() << "the tests' folder " << tmp.path() << " lies below a folder that others may write";
  }
  const fs::path shut = tmp / "shut", open = tmp / "open", sticky = tmp / "sticky", others = tmp / "others";
  fs::create_directories(shut);
  fs::create_directories(open);
  fs::create_directories(sticky);
  fs::create_directories(others);
  ::chmod(shut.c_str(), 0755);
  ::chmod(open.c_str(), 0777);
  ::chmod(sticky.c_str(), 01777);
  ::chmod(others.c_str(), 0755);
  const auto library = [&](const fs::path& p, mode_t mode) {
    fs::copy_file(small_library(), p);
    ::chmod(p.c_str(), mode);
    return p;
  };
  library(shut / "libshut.so", 0644);
  library(shut / "libwritable.so", 0666);
  library(shut / "libgroup.so", 0664);
  library(open / "libopen.so", 0644);
  library(sticky / "libsticky.so", 0644);
  library(others / "libtheirs.so", 0644);
  const bool root = ::geteuid() == 0;
  if (root) {
    ::chown((others / "libtheirs.so").c_str(), helper::testing::nobody, helper::testing::nobody);
  }
  fs::create_symlink(open / "libopen.so", shut / "libto-open.so");
  fs::create_symlink(shut / "libshut.so", open / "libto-shut.so");

  const struct Case {
    const char* why;
    fs::path path;
    bool loaded;
    bool said = !loaded;  // one line on standard error
  } cases[] = {
      {"a file of root's in a folder of root's, neither open to others", shut / "libshut.so", true},
      {"a file others may write", shut / "libwritable.so", false},
      {"a file its group may write", shut / "libgroup.so", false},
      {"in a folder others may write", open / "libopen.so", false},
      {"in a sticky folder others may write, as /tmp: they cannot rename or remove it", sticky / "libsticky.so", true},
      {"a link into a folder others may write", shut / "libto-open.so", false},
      {"a link in an open folder to a shut file: the file is judged", open / "libto-shut.so", true},
      {"nothing there: refused without a word, as loaders try names that are not there", shut / "libmissing.so", false,
       false},
      {"nothing there in an open folder", open / "libmissing.so", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Opened o = open_library(c.path);
    EXPECT_EQ(o.loaded, c.loaded);
    if (!c.loaded) {
      EXPECT_NE(o.error.find(c.path.string()), std::string::npos) << "dlerror names the file: " << o.error;
    }
    EXPECT_EQ(o.logged, c.said ? "ZEV VAND did not load " + c.path.string() + ": its user can change it\n" : "");
  }
  if (root) {
    const Opened theirs = open_library(others / "libtheirs.so");
    EXPECT_FALSE(theirs.loaded) << "a file of another user";
    EXPECT_NE(theirs.logged.find("did not load"), std::string::npos);
  }
  // A name without a folder is the loader's to find, in the system's folders.
  const Opened by_name = open_library(fs::path(small_library()).filename());
  EXPECT_TRUE(by_name.loaded) << by_name.error;
  EXPECT_EQ(by_name.logged, "");
}

}  // namespace
}  // namespace zv::codesign
