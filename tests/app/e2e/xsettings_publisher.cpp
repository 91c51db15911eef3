// Publishes X settings on the display, as a desktop's settings daemon does, and keeps them there until it is
// ended: the settings any user who runs a display can give every program shown on it.
// Usage: xsettings_publisher NAME=VALUE...   (string values; prints "published" once they are up)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void put_padded(std::vector<unsigned char>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  while (out.size() % 4 != 0) out.push_back(0);
}

// The settings property: little-endian, then a serial, the count and each setting (type 1 is a string).
std::vector<unsigned char> settings_property(const std::vector<std::pair<std::string, std::string>>& settings) {
  std::vector<unsigned char> out{0, 0, 0, 0};
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(settings.size()));
  for (const auto& [name, value] : settings) {
    out.push_back(1);
    out.push_back(0);
    out.push_back(static_cast<unsigned char>(name.size() & 0xff));
    out.push_back(static_cast<unsigned char>(name.size() >> 8));
    put_padded(out, name);
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(value.size()));
    put_padded(out, value);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> settings;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos) return 2;
    settings.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "xsettings_publisher: no display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const Window owner = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom selection = XInternAtom(display, ("_XSETTINGS_S" + std::to_string(screen)).c_str(), False);
  const Atom property = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
  const auto data = settings_property(settings);
  XChangeProperty(display, owner, property, property, 8, PropModeReplace, data.data(), static_cast<int>(data.size()));
  XSetSelectionOwner(display, selection, owner, CurrentTime);
  if (XGetSelectionOwner(display, selection) != owner) {
    std::fprintf(stderr, "xsettings_publisher: another program publishes the settings\n");
    return 1;
  }
  XClientMessageEvent announce{};
  announce.type = ClientMessage;
  announce.window = root;
  announce.message_type = XInternAtom(display, "MANAGER", False);
  announce.format = 32;
  announce.data.l[0] = CurrentTime;
  announce.data.l[1] = static_cast<long>(selection);
  announce.data.l[2] = static_cast<long>(owner);
  XSendEvent(display, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&announce));
  XSync(display, False);
  std::printf("published\n");
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
  }
}
