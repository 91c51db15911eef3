/*
 * Sets XDG_CONFIG_HOME and XDG_CONFIG_DIRS to folders no user can write just long enough for GLib
 * to work out and keep its configuration folders, then puts each variable back exactly as it was,
 * unsetting one that was unset.
 */
#include "platform/webview/gtk/settings_files.h"

#include <glib.h>

#include <cstdlib>
#include <optional>
#include <string>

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

}  // namespace

void keep_user_settings_out() {
  const auto home = take("XDG_CONFIG_HOME");
  const auto dirs = take("XDG_CONFIG_DIRS");
  g_setenv("XDG_CONFIG_HOME", kNoUserFolder, TRUE);
  g_setenv("XDG_CONFIG_DIRS", kSystemFolders, TRUE);
  (void)g_get_user_config_dir();
  (void)g_get_system_config_dirs();
  // Done after both queries: GLib keeps the pinned folders, while anything that reads the
  // environment from now on sees the original values.
  put_back("XDG_CONFIG_HOME", home);
  put_back("XDG_CONFIG_DIRS", dirs);
}

}  // namespace zv::webview::gtk
