#include "app/config.h"

#include "app/embedded_files.h"

namespace zv::app {

std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string out(prefix);
  out += '-';
  for (char c : command) out += c == '_' ? '-' : c;
  return out;
}

webview::Config generate_config() {
  webview::Config c;
  c.product_name = std::string(product_name);
  c.version = std::string(version);
  c.identifier = std::string(identifier);
  c.icons = icon_pictures();

  webview::WindowConfig w;
  w.label = std::string(main_window);
  w.create_at_start = true;
  w.url = "index.html";
  w.title = std::string(product_name);
  w.title_hidden = true;
  w.width = stage_width;
  w.height = stage_height;
  w.min_width = min_width;
  w.min_height = min_height;
  w.centered = false;
  w.title_bar = webview::TitleBar::Overlay;
  w.buttons_inset = webview::Point{10, 12};
  w.background = webview::Rgba{39, 39, 39, 255};
  // The room shows from the window's first frame, not a grey window while the page starts.
  w.cover = "img/plate.jpg";
  w.resizable = w.minimizable = w.maximizable = w.closable = true;
  w.visible = w.focus = w.decorations = true;
  w.transparent = w.fullscreen = w.maximized = w.always_on_top = false;
  c.windows.push_back(std::move(w));

  // The page loads everything from its own files, reaches no network and runs no inline code but the
  // shell's. Its calls travel over the shell's script-message channel, which no address reaches, so
  // connect-src names no endpoint at all; the shell has no scheme for local files, so img-src needs none.
  c.csp = {
      {"base-uri", {"'none'"}},         {"connect-src", {"'none'"}}, {"default-src", {"'self'"}},
      {"font-src", {"'self'"}},         {"form-action", {"'none'"}}, {"frame-ancestors", {"'none'"}},
      {"img-src", {"'self'", "data:"}}, {"object-src", {"'none'"}},  {"script-src", {"'self'"}},
      {"style-src", {"'self'"}},
  };
  c.injected_script_hashes = webview::bridge_script_hashes();

  webview::Grant grant;
  grant.identifier = "main";
  grant.windows = {std::string(main_window)};
  for (std::string_view command : command_names) {
    c.permissions.push_back({permission_identifier("allow", command), {std::string(command)}, {}});
    c.permissions.push_back({permission_identifier("deny", command), {}, {std::string(command)}});
    grant.permissions.push_back(permission_identifier("allow", command));
  }
  grant.permissions.push_back(std::string(webview::shell_default_permissions));
  grant.permissions.push_back(std::string(webview::shell_start_dragging));
  c.grants.push_back(std::move(grant));

  c.files = embedded_files();
  return c;
}

}  // namespace zv::app
