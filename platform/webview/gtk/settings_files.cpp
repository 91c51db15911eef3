#include "platform/webview/gtk/settings_files.h"

#include <dlfcn.h>
#include <gmodule.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <zv/build_settings.h>

namespace zv::webview::gtk {
namespace {

// Root's folders: a user can create nothing there.
constexpr const char* kNoUserFolder = "/nonexistent";
constexpr const char* kSystemFolders = "/etc/xdg";

std::optional<std::string> take(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void put_back(const char* name, const std::optional<std::string>& value) {
  if (value) {
    g_setenv(name, value->c_str(), TRUE);
  } else {
    g_unsetenv(name);
  }
}

bool owned_and_shut(const struct stat& st) {
  return (st.st_uid == 0 || st.st_uid == build::code_owner_uid) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The file the path leads to once every link is followed, or nothing.
std::optional<std::string> resolved(const char* path) {
  char buffer[PATH_MAX];
  if (::realpath(path, buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

bool trusted_resolved(const std::string& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !owned_and_shut(st)) return false;
  std::string folder = file;
  while (folder != "/") {
    const std::size_t slash = folder.rfind('/');
    folder.resize(slash == 0 ? 1 : slash);
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !owned_and_shut(st)) return false;
  }
  return true;
}

}  // namespace

void keep_user_settings_out() {
  const auto home = take("XDG_CONFIG_HOME");
  const auto dirs = take("XDG_CONFIG_DIRS");
  g_setenv("XDG_CONFIG_HOME", kNoUserFolder, TRUE);
  g_setenv("XDG_CONFIG_DIRS", kSystemFolders, TRUE);
  (void)g_get_user_config_dir();
  (void)g_get_system_config_dirs();
  put_back("XDG_CONFIG_HOME", home);
  put_back("XDG_CONFIG_DIRS", dirs);
}

bool trusted_code_file(const char* path) {
  const auto file = resolved(path);
  return file && trusted_resolved(*file);
}

}  // namespace zv::webview::gtk

// GLib's module loader as every library in the process reaches it: the application's executable exports
// this definition, so GTK's, GIO's and GDK-Pixbuf's calls come here first. A library named by path is opened
// by the path it resolved to when it was checked, so a link swapped after the check leads nowhere new.
extern "C" GModule* g_module_open(const gchar* file_name, GModuleFlags flags) {
  using Open = GModule* (*)(const gchar*, GModuleFlags);
  static const auto next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "g_module_open"));
  if (next == nullptr) return nullptr;
  if (file_name == nullptr || std::strchr(file_name, '/') == nullptr) return next(file_name, flags);
  const auto file = zv::webview::gtk::resolved(file_name);
  if (!file || !zv::webview::gtk::trusted_resolved(*file)) {
    std::fprintf(stderr, "ZEV VAND did not load %s: its user can change it\n", file_name);
    return nullptr;
  }
  return next(file->c_str(), flags);
}
