// The restart under a window manager, as the window manager sees it: the window is moved and resized to a
// place of the test's own, the application restarts, and the test watches the display's windows all along.
// At no moment may two windows of the application be mapped (the old one, blank, beside the new one), and
// the window that comes back has the place and size the old one had, its frame included.
// Usage: zv-restart-place <zev-vand-e2e> <test folder>   (under run-under-xvfb.sh --wm)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Box&) const = default;
};

std::string text(const Box& b) {
  return std::to_string(b.width) + "x" + std::to_string(b.height) + "+" + std::to_string(b.x) + "+" +
         std::to_string(b.y);
}

// A window of a client as the window manager holds it: the client's own window and the frame around it
// (the child of the root that holds the client; the client itself when nothing frames it).
struct Managed {
  Window client = 0;
  Window frame = 0;
  long pid = 0;  // the process that shows it
};

// Windows vanish between two requests while the application restarts: an error about one is no failure.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

bool has_wm_state(Display* d, Window w) {
  static const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(d, w, wm_state, 0, 2, False, AnyPropertyType, &type, &format, &items, &left,
                                        &data) == Success &&
                     type != None;
  if (data) XFree(data);
  return found;
}

// The process of a window, as the toolkit names it (window numbers of a client that has gone are given to
// the next one); 0 when unnamed.
long pid_of(Display* d, Window w) {
  static const Atom net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(d, w, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left, &data) == Success &&
      type == XA_CARDINAL && format == 32 && items == 1) {
    pid = *reinterpret_cast<long*>(data);
  }
  if (data) XFree(data);
  return pid;
}

bool viewable(Display* d, Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable;
}

std::vector<Window> children(Display* d, Window w) {
  Window root = 0, parent = 0;
  Window* list = nullptr;
  unsigned n = 0;
  std::vector<Window> out;
  if (XQueryTree(d, w, &root, &parent, &list, &n) != 0) out.assign(list, list + n);
  if (list) XFree(list);
  return out;
}

// The client inside `w` (a frame's descendant with WM_STATE, as the window manager marks what it manages).
Window client_in(Display* d, Window w, int depth) {
  if (has_wm_state(d, w)) return w;
  if (depth == 0) return 0;
  for (Window c : children(d, w)) {
    if (Window found = client_in(d, c, depth - 1)) return found;
  }
  return 0;
}

// The managed windows mapped on the screen now. The test has the display to itself: every one is the
// application's.
std::vector<Managed> mapped_windows(Display* d) {
  std::vector<Managed> out;
  for (Window top : children(d, DefaultRootWindow(d))) {
    if (!viewable(d, top)) continue;
    const Window client = client_in(d, top, 3);
    if (client != 0 && viewable(d, client)) out.push_back({client, top, pid_of(d, client)});
  }
  return out;
}

std::optional<Box> root_box(Display* d, Window w) {
  Window root = 0, child = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth) == 0) return std::nullopt;
  if (XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child) == 0) return std::nullopt;
  return Box{x, y, static_cast<int>(width), static_cast<int>(height)};
}

struct Place {
  Box client, frame;
  bool operator==(const Place&) const = default;
};

std::optional<Place> place_of(Display* d, const Managed& m) {
  const auto client = root_box(d, m.client);
  const auto frame = root_box(d, m.frame);
  if (!client || !frame) return std::nullopt;
  return Place{*client, *frame};
}

// Asks the window manager, as a pager would, to put the frame's corner at (x, y) and size the client.
void move_resize(Display* d, Window client, int x, int y, int width, int height) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = client;
  e.xclient.message_type = XInternAtom(d, "_NET_MOVERESIZE_WINDOW", False);
  e.xclient.format = 32;
  // North-west gravity, all four values given, from a pager.
  e.xclient.data.l[0] = NorthWestGravity | (0xf << 8) | (2 << 12);
  e.xclient.data.l[1] = x;
  e.xclient.data.l[2] = y;
  e.xclient.data.l[3] = width;
  e.xclient.data.l[4] = height;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
}

// The processes that said their window shows its page, in order.
std::vector<pid_t> shown(const fs::path& log) {
  std::vector<pid_t> out;
  std::ifstream in(log);
  std::string word;
  long pid = 0;
  while (in >> word >> pid) {
    if (word == "shown") out.push_back(static_cast<pid_t>(pid));
  }
  return out;
}

// Ends a process that is not this one's child and waits (up to 20 s) until it has ended.
void end_process(pid_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;
  ::kill(pid, SIGTERM);
  pollfd ended{fd, POLLIN, 0};
  if (::poll(&ended, 1, 20000) == 0) {
    ::kill(pid, SIGKILL);
    ::poll(&ended, 1, 5000);
  }
  ::close(fd);
}

struct Run {
  pid_t first = -1;
  fs::path folder;
  ~Run() {
    for (pid_t pid : shown(folder / "log")) end_process(pid);
    if (first > 0) {
      ::kill(first, SIGKILL);
      ::waitpid(first, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

int fail(const std::string& why) {
  std::printf("FAILED: %s\n", why.c_str());
  std::fflush(stdout);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zv-restart-place <zev-vand-e2e> <test folder>\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return fail("no display");
  XSetErrorHandler(ignore_errors);

  fs::create_directories(argv[2]);
  std::string pattern = (fs::path(argv[2]) / "restart-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return fail("no test folder");
  Run run;
  run.folder = pattern;
  const fs::path log = run.folder / "log";

  std::vector<std::string> args = {argv[1], "restart", run.folder.string()};
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  if (::posix_spawn(&run.first, argv[1], nullptr, nullptr, argp.data(), environ) != 0) return fail("no start");

  // A loaded machine starts a window slowly.
  auto wait_for = [&](auto done, std::chrono::seconds limit) {
    for (const auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
      if (done()) return true;
    }
    return false;
  };
  if (!wait_for([&] { return shown(log).size() == 1; }, 120s)) return fail("the window never showed its page");
  std::vector<Managed> windows = mapped_windows(d);
  if (windows.size() != 1) return fail(std::to_string(windows.size()) + " windows mapped at the start");
  const Managed old = windows[0];
  if (old.pid != run.first) return fail("the window is not the started process's");
  const std::optional<Place> at_start = place_of(d, old);
  if (!at_start) return fail("the window's place cannot be read");

  // A place and a size of the content's shape that neither the window's start nor the window manager's
  // own placement gives.
  move_resize(d, old.client, 283, 171, 1032, 576);
  std::optional<Place> before;
  const bool settled = wait_for(
      [&] {
        const std::optional<Place> now = place_of(d, old);
        if (!now || now->frame.x == at_start->frame.x || now->client.width == at_start->client.width) return false;
        std::this_thread::sleep_for(300ms);
        before = place_of(d, old);
        return before == now;
      },
      20s);
  if (!settled) return fail("the window manager did not move the window from " + text(at_start->frame));
  std::printf("before the restart: frame %s, window %s (at the start: frame %s)\n", text(before->frame).c_str(),
              text(before->client).c_str(), text(at_start->frame).c_str());

  std::ofstream(run.folder / "go").flush();
  const auto asked = Clock::now();
  std::size_t most = 1, samples = 0;
  std::optional<Clock::time_point> old_gone, new_mapped, new_shown;
  std::optional<Managed> replacement;
  int first_status = -1;
  for (const auto end = asked + 120s; Clock::now() < end; std::this_thread::sleep_for(5ms)) {
    windows = mapped_windows(d);
    ++samples;
    most = std::max(most, windows.size());
    bool old_there = false;
    for (const Managed& m : windows) {
      if (m.pid == old.pid) {
        old_there = true;
      } else if (!replacement) {
        replacement = m;
        new_mapped = Clock::now();
      }
    }
    if (!old_there && !old_gone) old_gone = Clock::now();
    if (first_status < 0) {
      int status = 0;
      if (::waitpid(run.first, &status, WNOHANG) == run.first) {
        first_status = status;
        run.first = -1;
      }
    }
    if (!new_shown && shown(log).size() >= 2) new_shown = Clock::now();
    // The new window may still be moved by its application once mapped: the watch goes on a while.
    if (new_shown && Clock::now() - *new_shown > 1500ms && first_status >= 0) break;
  }
  const auto ms = [asked](const std::optional<Clock::time_point>& t) {
    return t ? std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*t - asked).count()) + " ms"
             : std::string("never");
  };
  std::printf(
      "after the restart was asked: old window gone %s, new window mapped %s, its page shown %s; %zu "
      "samples, at most %zu window(s) mapped at once\n",
      ms(old_gone).c_str(), ms(new_mapped).c_str(), ms(new_shown).c_str(), samples, most);

  if (!new_shown || !replacement) return fail("the restarted application never showed its window");
  if (first_status < 0) return fail("the restarting process did not end");
  if (!WIFEXITED(first_status) || WEXITSTATUS(first_status) != 0)
    return fail("the restarting process did not end with status 0");
  if (most > 1) return fail(std::to_string(most) + " windows of the application were mapped at once");
  windows = mapped_windows(d);
  if (windows.size() != 1 || windows[0].client != replacement->client || replacement->pid != shown(log).back()) {
    return fail("the window mapped is not the restarted process's");
  }
  const std::optional<Place> after = place_of(d, *replacement);
  if (!after) return fail("the new window's place cannot be read");
  std::printf("after the restart: frame %s, window %s\n", text(after->frame).c_str(), text(after->client).c_str());
  if (after != before) return fail("the new window is not where the old one was, nor its size");
  std::printf("one window at a time, at the old place and size: ok\n");
  return 0;
}
