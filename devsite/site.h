// The local maker site: an HTTPS server on loopback that plays the maker's web service and its two storage
// hosts, for tests (in-process, configured per test) and for the demo (as a program). Every reply can be
// scripted, faults included: any status, redirects, a cut connection, wrong headers, slow or endless bodies.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devsite/list_signer.h"
#include "platform/http/http.h"

namespace zv::devsite {

struct Request {
  std::string method;
  std::string host;                                 // without port
  std::string path;                                 // without query
  std::string query;                                // raw, without "?"
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(std::string_view lower_name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  // Send the body without a Content-Length, in chunks, ending whenever the body ends.
  bool chunked = false;
  // Claim this Content-Length instead of the body's size.
  std::optional<std::uint64_t> declared_length;
  // Close the connection after this many body bytes.
  std::optional<std::size_t> cut_after;
  // Wait before the head is sent (a stalled server), and between body chunks (a slow one).
  std::chrono::milliseconds delay_before{0};
  std::chrono::milliseconds delay_per_chunk{0};
  std::size_t chunk_size = 64 * 1024;
  // For large bodies: produce `generated_size` bytes on the fly instead of `body` (byte i is `generate(i)`).
  std::uint64_t generated_size = 0;
  std::function<void(std::uint64_t offset, char* out, std::size_t len)> generate;
};

using Handler = std::function<Reply(const Request&)>;

struct Options {
  std::uint16_t port = 0;  // 0: any free port
  bool other_ca = false;   // present a certificate of a CA the programs do not trust
};

class Site {
 public:
  explicit Site(Options options = {});
  ~Site();
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  std::uint16_t port() const;
  // Network settings that send the site and storage hosts to this server.
  http::NetConfig net() const;

  // Routes match the exact path; an empty host matches any. Later routes replace earlier ones.
  void on(const std::string& path, Handler handler, const std::string& host = "");
  void serve(const std::string& path, Reply reply, const std::string& host = "");
  void remove(const std::string& path, const std::string& host = "");

  // "/api/updates/v2.json" and its ".sig", signed with the build's key over the signing context.
  void serve_signed_list(const std::string& body, SigningKey key = SigningKey::A);

  std::vector<Request> requests() const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A reply that honours a "Range: bytes=N-" header of `request` over `full` the way a storage host does.
Reply range_reply(const Request& request, const std::string& full);

}  // namespace zv::devsite
