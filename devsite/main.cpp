// The local maker site as a program, for the demo and the road test: serves the demo content until it is
// stopped. Usage: zev-vand-devsite [port] [--update-bundle FOLDER] [--hold-list FILE]
//   port             0 for any free one (printed); default the build's site port
//   --update-bundle  a folder holding "ZEV VAND.app" at the newer release, shipped as the application's update
//   --hold-list      the product list is answered only once FILE exists (at most 20 s after it was asked for)
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <zv/build_settings.h>

#include "devsite/demo.h"
#include "devsite/site.h"

int main(int argc, char** argv) {
  std::uint16_t port = zv::build::site_port;
  zv::devsite::DemoOptions demo;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--update-bundle" && i + 1 < argc) {
      demo.update_bundle = argv[++i];
    } else if (a == "--hold-list" && i + 1 < argc) {
      demo.before_list = [gate = std::string(argv[++i])] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (::access(gate.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      };
    } else {
      port = static_cast<std::uint16_t>(std::atoi(argv[i]));
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    zv::devsite::Site site(zv::devsite::Options{.port = port});
    zv::devsite::install_demo_content(site, demo);
    std::printf("The local maker site listens on https://127.0.0.1:%u, serving https://%s and its storage hosts\n",
                static_cast<unsigned>(site.port()), std::string(zv::build::site_host).c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zev-vand-devsite: %s\n", e.what());
    return 1;
  }
  return 0;
}
