// A stand-in browser for the demo and the tests, named by the open tool setting where no real browser can
// reach the local site (its host name is routed to loopback only inside the programs). It plays what a
// browser does with the sign-in page: fetches the authorization address with the build's certificates,
// follows the service's redirect back to the loopback listener, or hands a `zevvand:` link to the
// application. Any other address goes to the desktop's own opener.
//
// Settings from the environment: ZV_SITE_PORT (the local site's port, default the build's), ZV_BROWSER_LINKS
// (a file that receives `zevvand:` links, one a line, instead of starting ZV_BROWSER_APP with them).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <zv/build_settings.h>

#include "base/unique_fd.h"
#include "platform/http/http.h"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// A plain HTTP GET to the loopback listener, as a browser sends it; returns the answer's head, or what
// went wrong.
std::string follow_loopback(const std::string& location) {
  const std::string prefix = "http://127.0.0.1:";
  const std::size_t slash = location.find('/', prefix.size());
  if (slash == std::string::npos) return "bad redirect";
  const std::string port = location.substr(prefix.size(), slash - prefix.size());
  const std::string target = location.substr(slash);
  const zv::base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = socket.get();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port.c_str())));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return "the listener refused the connection";
  }
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                              "\r\nUser-Agent: zev-vand-demo-browser\r\nConnection: close\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string response;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) response.append(buf, static_cast<std::size_t>(n));
  return response.substr(0, response.find("\r\nContent-Length"));
}

int hand_link(const std::string& link) {
  const std::string file = env("ZV_BROWSER_LINKS");
  if (!file.empty()) {
    std::ofstream out(file, std::ios::app);
    out << link << "\n";
    return out ? 0 : 1;
  }
  const std::string app = env("ZV_BROWSER_APP");
  if (app.empty()) {
    std::fprintf(stderr, "zev-vand-demo-browser: no application to hand %s to\n", link.c_str());
    return 1;
  }
  // A second start of the application hands its links to the running one.
  ::execl(app.c_str(), app.c_str(), link.c_str(), static_cast<char*>(nullptr));
  return 127;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zev-vand-demo-browser ADDRESS\n");
    return 2;
  }
  const std::string address = argv[1];
  const std::string authorize = "https://" + std::string(zv::build::site_host) + "/vand/authorize?";
  if (!address.starts_with(authorize)) {
    ::execl("/usr/bin/xdg-open", "xdg-open", address.c_str(), static_cast<char*>(nullptr));
    return 127;
  }
  const std::string port_text = env("ZV_SITE_PORT");
  const auto port = static_cast<std::uint16_t>(port_text.empty() ? zv::build::site_port : std::atoi(port_text.c_str()));
  zv::http::Agent agent;
  agent.net = zv::http::loopback_net(port);
  agent.options.total_timeout = zv::http::Milliseconds(20000);
  zv::http::Request request;
  request.url = address;
  auto sent = zv::http::send(agent, request, 65536);
  if (!sent) {
    std::fprintf(stderr, "zev-vand-demo-browser: %s\n", sent.error().text.c_str());
    return 1;
  }
  const auto location = sent->response.header("Location");
  if (sent->response.status != 302 || !location) {
    std::fprintf(stderr, "zev-vand-demo-browser: the sign-in page answered %u\n", sent->response.status);
    return 1;
  }
  if (location->starts_with("http://127.0.0.1:")) {
    // The listener sends the browser on to the page that says the sign-in is done; a browser would show
    // it, this one shows nothing unless the listener answered otherwise.
    const std::string answer = follow_loopback(*location);
    if (answer.starts_with("HTTP/1.1 302 ")) return 0;
    std::fprintf(stderr, "zev-vand-demo-browser: the application's listener answered: %s\n", answer.c_str());
    return 1;
  }
  if (location->starts_with("zevvand:")) return hand_link(*location);
  std::fprintf(stderr, "zev-vand-demo-browser: unexpected redirect to %s\n", location->c_str());
  return 1;
}
