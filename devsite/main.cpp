// The local maker site as a program, for the demo: serves the demo content on the build's site port until
// it is stopped.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <zv/build_settings.h>

#include "devsite/demo.h"
#include "devsite/site.h"

int main(int argc, char** argv) {
  std::uint16_t port = zv::build::site_port;
  if (argc > 1) port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    zv::devsite::Site site(zv::devsite::Options{.port = port});
    zv::devsite::install_demo_content(site);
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
