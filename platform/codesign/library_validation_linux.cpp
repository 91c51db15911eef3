#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <zv/build_settings.h>

#include "platform/codesign/codesign.h"

namespace zv::codesign {
namespace {

// The file the path leads to once every link is followed, or nothing.
std::optional<std::string> resolved(const char* path) {
  char buffer[PATH_MAX];
  if (::realpath(path, buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

bool trusted_resolved(const std::string& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !no_user_can_change(st, build::code_owner_uid))
    return false;
  std::string folder = file;
  while (folder != "/") {
    const std::size_t slash = folder.rfind('/');
    folder.resize(slash == 0 ? 1 : slash);
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !no_user_can_change(st, build::code_owner_uid))
      return false;
  }
  return true;
}

// One line, whatever bytes the name holds.
void log_refusal(const char* name) {
  std::string shown;
  for (const char* p = name; *p != '\0' && shown.size() < PATH_MAX; ++p) shown += (*p >= 0x20 && *p < 0x7f) ? *p : '?';
  std::fprintf(stderr, "ZEV VAND did not load %s: its user can change it\n", shown.c_str());
}

// Who may be loaded by `name`: nothing to decide for a bare name (the loader's own search, which the clean
// environment keeps to the system's folders) or the main program; otherwise the checked file's resolved
// path, or none.
struct Decision {
  bool refused = false;
  std::optional<std::string> path;
};

Decision decide(const char* name) {
  if (name == nullptr || std::strchr(name, '/') == nullptr) return {};
  auto file = resolved(name);
  // Nothing there is no refusal worth a line: loaders try names that do not exist (Mesa asks for its driver
  // in a "tls" folder first). It still fails here, so that nothing made there after this look is loaded.
  if (!file && (errno == ENOENT || errno == ENOTDIR)) return {.refused = true};
  if (!file || !trusted_resolved(*file)) {
    log_refusal(name);
    return {.refused = true};
  }
  return {.path = std::move(file)};
}

}  // namespace

bool no_user_can_change(const struct stat& st, uid_t code_owner) {
  if (st.st_uid != 0 && st.st_uid != code_owner) return false;
  const bool sticky_folder = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
  return sticky_folder || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool trusted_code_file(const char* path) {
  const auto file = resolved(path);
  return file && trusted_resolved(*file);
}

}  // namespace zv::codesign

// The dynamic loader as every library in the process reaches it: the executable exports these definitions,
// so GLib's module loader, Mesa's driver loader, GStreamer, ALSA, p11-kit and the Vulkan and EGL loaders all
// come here first. A library named by path is opened by the path it resolved to when it was checked: every
// folder on it is root's or the code owner's and shut to others, so nobody can swap a part of it after the
// check. A refused library fails as a bad request does (a null handle; dlerror names the file), and no file
// is opened for it.
extern "C" void* dlopen(const char* file, int mode) {
  using Open = void* (*)(const char*, int);
  static const auto next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "dlopen"));
  if (next == nullptr) return nullptr;
  const auto decision = zv::codesign::decide(file);
  if (decision.refused) return next(file, 0);  // no binding mode: refused before any file is touched
  return next(decision.path ? decision.path->c_str() : file, mode);
}

extern "C" void* dlmopen(Lmid_t namespace_id, const char* file, int mode) {
  using Open = void* (*)(Lmid_t, const char*, int);
  static const auto next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "dlmopen"));
  if (next == nullptr) return nullptr;
  const auto decision = zv::codesign::decide(file);
  if (decision.refused) return next(namespace_id, file, 0);
  return next(namespace_id, decision.path ? decision.path->c_str() : file, mode);
}
