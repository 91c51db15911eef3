/*
 * Builds the network settings for HTTP requests: the built-in root certificates, plus routes that
 * send the site host and both storage hosts to a port on 127.0.0.1.
 */
#include "platform/http/http.h"

#include <zv/build_settings.h>

namespace zv::http {

namespace {
std::vector<std::string> routes_to(std::uint16_t port) {
  std::vector<std::string> out;
  for (std::string_view host : {build::site_host, build::storage_host_1, build::storage_host_2}) {
    out.push_back(std::string(host) + ":443:127.0.0.1:" + std::to_string(port));
  }
  return out;
}
}  // namespace

NetConfig built_in_net() {
  NetConfig net{std::string(build::root_certificates_pem), {}};
  // Production builds never get routes, and a site port of 0 means none; loopback_net adds them in
  // any profile.
  if constexpr (build::profile != build::Profile::Production) {
    if (build::site_port != 0) net.connect_to = routes_to(build::site_port);
  }
  return net;
}

NetConfig loopback_net(std::uint16_t port) {
  return NetConfig{std::string(build::root_certificates_pem), routes_to(port)};
}

}  // namespace zv::http
