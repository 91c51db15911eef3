/*
 * Runs a loopback HTTPS server on its own thread and answers each request from a scripted route
 * table. Impl::handle turns the library's request into a Request, logs it and picks a handler by
 * host and path, falling back to a host-less route and then to a 404. Impl::send then streams the
 * chosen Reply through the library's content providers, applying its delays, chunk size, cut and
 * declared length. A single mutex guards the routes and the log. Handlers run outside the lock, so
 * they may call the Site's own methods.
 */
#include "devsite/site.h"

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <zv/build_settings.h>
#include <zv/dev_settings.h>

namespace zv::devsite {

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// An empty host gives the key "\n" + path, which is the any-host fallback looked up in handle.
std::string route_key(const std::string& host, const std::string& path) { return host + "\n" + path; }

// The caller must keep offset + len within the body, or within generated_size for a generator.
// send's limit does this.
void fill(const Reply& reply, std::uint64_t offset, char* out, std::size_t len) {
  if (reply.generate) {
    reply.generate(offset, out, len);
  } else {
    std::copy_n(reply.body.data() + offset, len, out);
  }
}

}  // namespace

std::optional<std::string> Request::header(std::string_view lower_name) const {
  auto it = headers.find(std::string(lower_name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

struct Site::Impl {
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::map<std::string, Handler> routes;
  std::vector<Request> log;

  void handle(const httplib::Request& in, httplib::Response& out) {
    Request req;
    req.method = in.method;
    req.path = in.path;
    auto q = in.target.find('?');
    if (q != std::string::npos) req.query = in.target.substr(q + 1);
    for (const auto& [k, v] : in.headers) {
      std::string name = lower(k);
      // The server library files the peer's addresses among the headers; no client sent them.
      if (name == "remote_addr" || name == "remote_port" || name == "local_addr" || name == "local_port") continue;
      req.headers.emplace(std::move(name), v);
    }
    req.host = req.header("host").value_or("");
    // Strips a port, so "example.test:8443" becomes "example.test". A host containing "]" is left
    // whole, so the colons of a bracketed IPv6 literal are not taken for a port.
    if (auto colon = req.host.rfind(':'); colon != std::string::npos && req.host.find(']') == std::string::npos) {
      req.host.resize(colon);
    }
    req.body = in.body;
    Handler handler;
    {
      std::lock_guard lock(mutex);
      // Every request is logged, including ones that end up as 404.
      log.push_back(req);
      auto it = routes.find(route_key(req.host, req.path));
      if (it == routes.end()) it = routes.find(route_key("", req.path));
      // The handler is copied out so it runs after the lock is released. A handler that calls on()
      // or requests() would otherwise deadlock on this non-recursive mutex.
      if (it != routes.end()) handler = it->second;
    }
    Reply reply;
    if (handler) {
      reply = handler(req);
    } else {
      reply.status = 404;
      reply.body = "not found";
      reply.content_type = "text/plain";
    }
    send(std::make_shared<Reply>(std::move(reply)), out);
  }

  // The reply is shared because the provider lambdas below run after handle returns and must keep
  // it alive.
  static void send(std::shared_ptr<Reply> reply, httplib::Response& out) {
    if (reply->delay_before.count() > 0) std::this_thread::sleep_for(reply->delay_before);
    out.status = reply->status;
    for (const auto& [k, v] : reply->headers) out.set_header(k, v);
    const std::uint64_t size = reply->generate ? reply->generated_size : reply->body.size();
    // The cut limits how far the body is sent. For example, cut_after 100 on a 1000-byte body
    // sends 100 bytes; a cut past the end changes nothing.
    const std::uint64_t limit = reply->cut_after ? std::min<std::uint64_t>(*reply->cut_after, size) : size;
    // Only an empty body with no scripted fault is sent as plain empty content. Anything else goes
    // through a provider.
    if (size == 0 && !reply->chunked && !reply->declared_length && !reply->cut_after) {
      out.set_content("", reply->content_type);
      return;
    }
    auto write_chunk = [reply, limit](std::size_t offset, httplib::DataSink& sink) -> bool {
      // There is no pause before the first chunk; delay_before already covered that.
      if (offset > 0 && reply->delay_per_chunk.count() > 0) std::this_thread::sleep_for(reply->delay_per_chunk);
      // For example, 150000 bytes with chunk_size 65536 are sent at offsets 0, 65536 and 131072,
      // with lengths 65536, 65536 and 18928.
      std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(reply->chunk_size, limit - offset));
      std::string buf(len, '\0');
      fill(*reply, offset, buf.data(), len);
      return sink.write(buf.data(), buf.size());
    };
    if (reply->chunked) {
      out.set_chunked_content_provider(reply->content_type,
                                       [write_chunk, size, limit](std::size_t offset, httplib::DataSink& sink) {
                                         if (offset < limit) return write_chunk(offset, sink);
                                         if (limit < size) return false;  // cut: close without the last chunk
                                         sink.done();
                                         return true;
                                       });
    } else {
      // A body shorter than declared, or a cut one, ends by closing the connection.
      out.set_content_provider(static_cast<std::size_t>(reply->declared_length.value_or(size)), reply->content_type,
                               [write_chunk, limit](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // Returning false once offset reaches the limit makes the library
                                 // close the connection. With declared_length 2000 and a 1000-byte
                                 // body, the client sees the connection end 1000 bytes short.
                                 return offset < limit && write_chunk(offset, sink);
                               });
    }
  }
};

Site::Site(Options options) : impl_(std::make_unique<Impl>()) {
  // signature_text, used by serve_signed_list, depends on libsodium having been initialised.
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  std::string cert(options.other_ca ? dev::other_server_cert : dev::server_cert);
  std::string key(options.other_ca ? dev::other_server_key : dev::server_key);
  impl_->server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  if (!impl_->server->is_valid()) throw std::runtime_error("the local site could not load its certificate");
  auto& s = *impl_->server;
  s.set_tcp_nodelay(true);
  // Each connection carries one request, so every request arrives on a fresh connection.
  s.set_keep_alive_max_count(1);
  // The site decides every status itself: the server must not turn a scripted reply into a range answer.
  s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // Clearing the parsed ranges keeps the library from answering with its own 206. Returning
    // Unhandled lets normal routing go on to handle.
    const_cast<httplib::Request&>(req).ranges.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto h = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  // The catch-all patterns send every path of these four methods to handle, which does the real
  // routing.
  s.Get(".*", h);
  s.Post(".*", h);
  s.Put(".*", h);
  s.Delete(".*", h);
  if (options.port != 0) {
    if (!s.bind_to_port("127.0.0.1", options.port)) {
      throw std::runtime_error("the local site could not listen on port " + std::to_string(options.port));
    }
    impl_->port = options.port;
  } else {
    impl_->port = s.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("the local site could not listen");
  }
  // The thread uses `s` by reference; that is valid because the destructor joins it before impl_
  // is freed. Construction then waits until the server runs, so callers can connect at once.
  impl_->thread = std::thread([&s] { s.listen_after_bind(); });
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Site::~Site() {
  // stop must come first, because listen_after_bind returns only after it and join would otherwise
  // wait forever.
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t Site::port() const { return static_cast<std::uint16_t>(impl_->port); }

http::NetConfig Site::net() const { return http::loopback_net(port()); }

void Site::on(const std::string& path, Handler handler, const std::string& host) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[route_key(host, path)] = std::move(handler);
}

void Site::serve(const std::string& path, Reply reply, const std::string& host) {
  on(
      path, [reply = std::move(reply)](const Request&) { return reply; }, host);
}

void Site::remove(const std::string& path, const std::string& host) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.erase(route_key(host, path));
}

void Site::serve_signed_list(const std::string& body, SigningKey key) {
  Reply list;
  list.body = body;
  list.content_type = "application/json";
  // Both routes are bound to the site host, so the storage hosts answer 404 for these paths.
  serve("/api/updates/v2.json", list, std::string(build::site_host));
  Reply sig;
  sig.body = signature_text(body, key);
  sig.content_type = "text/plain";
  serve("/api/updates/v2.json.sig", sig, std::string(build::site_host));
}

// A copy is returned, so callers can read it while new requests are being logged.
std::vector<Request> Site::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

void Site::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

Reply range_reply(const Request& request, const std::string& full) {
  Reply r;
  r.body = full;
  auto range = request.header("range");
  // Only the open-ended form "bytes=N-" is honoured. Anything else, such as "bytes=0-99", gets the
  // full body with status 200.
  if (!range || !range->starts_with("bytes=") || !range->ends_with("-")) return r;
  std::string digits = range->substr(6, range->size() - 7);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return r;
  }
  std::uint64_t from = std::stoull(digits);
  if (from >= full.size()) {
    r.status = 416;
    r.body.clear();
    r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(full.size()));
    return r;
  }
  r.status = 206;
  r.body = full.substr(from);
  r.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(full.size() - 1) +
                                              "/" + std::to_string(full.size()));
  return r;
}

}  // namespace zv::devsite
