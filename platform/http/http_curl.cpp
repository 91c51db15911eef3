// libcurl behind the http layer. One easy handle per request; streams drive a multi handle so that the
// caller pulls the body at its own pace with at most one buffer of it in memory.
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/http/http.h"

namespace zv::http {

namespace {

// libcurl must be initialised globally before any easy handle is made. call_once does this exactly
// once, even when several threads prepare their first request together.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  // The cast to unsigned char keeps tolower defined for bytes above 0x7f; the comparison is plain
  // ASCII case folding.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    // Only the first match is returned, so later values of a repeated header are ignored.
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// An empty input and a failed append both give a null list; prepare reads a null connect-to list
// as "no routing".
Slist to_slist(const std::vector<std::string>& lines) {
  curl_slist* list = nullptr;
  for (const auto& l : lines) {
    curl_slist* next = curl_slist_append(list, l.c_str());
    if (next == nullptr) {
      curl_slist_free_all(list);
      return Slist(nullptr);
    }
    list = next;
  }
  return Slist(list);
}

// Collects the response head; a new status line (after 1xx answers) starts it over.
struct HeadParser {
  std::uint16_t status = 0;
  Headers headers;
  bool complete = false;
  // Ends the transfer at the head of any answer but a 200.
  bool stop_unless_200 = false;
  // Set only when on_header ended the transfer itself, so that send can tell this
  // CURLE_WRITE_ERROR from a real one.
  bool stopped = false;

  // libcurl hands over one head line per call. A status line starts a fresh head, so the headers
  // of a "100 Continue" are dropped. The blank line completes the head only for a final status of
  // 200 or above.
  void line(std::string_view l) {
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
    if (l.starts_with("HTTP/")) {
      headers.clear();
      complete = false;
      auto sp = l.find(' ');
      status = 0;
      if (sp != std::string_view::npos) {
        // Up to three digits after the first space: "HTTP/1.1 404 Not Found" gives 404, and a line
        // with no space leaves the status at 0.
        for (std::size_t i = sp + 1; i < l.size() && i < sp + 4 && std::isdigit(static_cast<unsigned char>(l[i]));
             ++i) {
          status = static_cast<std::uint16_t>(status * 10 + (l[i] - '0'));
        }
      }
      return;
    }
    if (l.empty()) {
      if (status >= 200) complete = true;
      return;
    }
    auto colon = l.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view value = l.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers.emplace_back(std::string(l.substr(0, colon)), std::string(value));
  }
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* head = static_cast<HeadParser*>(user);
  head->line(std::string_view(data, size * n));
  // Returning less than size * n makes libcurl fail with CURLE_WRITE_ERROR; send turns that back
  // into success when `stopped` is set.
  if (head->complete && head->stop_unless_200 && head->status != 200) {
    head->stopped = true;
    return 0;  // libcurl ends the transfer here, before any byte of the body
  }
  return size * n;
}

bool ends_line(std::string_view text) {
  // The explicit length 3 keeps the NUL among the searched characters; a plain literal would end
  // at it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The settings every request shares: https only, no redirects, no proxies, built-in roots only.
struct Prepared {
  Easy easy;
  Slist headers;
  Slist connect_to;
  // libcurl writes its failure message here through CURLOPT_ERRORBUFFER and keeps pointers to both
  // lists. prepare therefore allocates Prepared on the heap, so these addresses stay fixed while
  // the Prepared moves.
  char error[CURL_ERROR_SIZE] = {};
};

std::expected<std::unique_ptr<Prepared>, TransportError> prepare(const Agent& agent, const Request& request) {
  global_init();
  auto p = std::make_unique<Prepared>();
  p->easy.reset(curl_easy_init());
  if (!p->easy) return std::unexpected(TransportError{"could not create an HTTP client"});
  CURL* e = p->easy.get();
  // The method goes onto the request line through CURLOPT_CUSTOMREQUEST, so it is checked like a
  // header.
  if (ends_line(request.method))
    return std::unexpected(TransportError{"refused a request method that would end its line"});
  std::vector<std::string> lines;
  bool has_accept = false;
  for (const auto& [k, v] : request.headers) {
    if (ends_line(k) || ends_line(v)) {
      return std::unexpected(TransportError{"refused a header that would end its line"});
    }
    lines.push_back(k + ": " + v);
    has_accept = has_accept || iequals(k, "Accept");
  }
  // Requests carry only the headers their callers name (and Host and User-Agent): none of libcurl's own.
  lines.emplace_back("Expect:");
  if (!has_accept) lines.emplace_back("Accept:");
  p->headers = to_slist(lines);
  p->connect_to = to_slist(agent.net.connect_to);

  curl_blob roots{};
  roots.data = const_cast<char*>(agent.net.roots_pem.data());
  roots.len = agent.net.roots_pem.size();
  // CURL_BLOB_COPY makes libcurl copy the roots, so the agent's PEM need not outlive this call.
  roots.flags = CURL_BLOB_COPY;

  // The options are joined with &&, so the first rejected option skips the rest and gives one
  // error.
  bool ok = curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_ERRORBUFFER, p->error) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_USERAGENT, "ZEV-VAND") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_PROXY, "") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NOPROXY, "*") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &roots) == CURLE_OK &&
            // Debian's curl also reads /etc/ssl/certs unless told not to: the built-in set must be the only trust.
            curl_easy_setopt(e, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(agent.options.connect_timeout.count())) ==
                CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, p->headers.get()) == CURLE_OK;
  // A null list leaves real name lookup in place, as in production.
  if (ok && p->connect_to) ok = curl_easy_setopt(e, CURLOPT_CONNECT_TO, p->connect_to.get()) == CURLE_OK;
  if (ok && agent.options.total_timeout) {
    ok = curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(agent.options.total_timeout->count())) == CURLE_OK;
  }
  if (ok && request.method == "POST") {
    // The size is set before COPYPOSTFIELDS, so libcurl copies exactly body.size() bytes, NULs
    // included. Any other method except GET is sent by name, with no body set here.
    ok = curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body.c_str()) == CURLE_OK;
  } else if (ok && request.method != "GET") {
    ok = curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
  }
  if (!ok) return std::unexpected(TransportError{"could not configure the HTTP client"});
  return p;
}

std::string failure_text(CURLcode code, const char* errbuf) {
  // The error buffer holds libcurl's detailed message; the generic code text is used only when the
  // buffer is empty.
  if (errbuf != nullptr && errbuf[0] != '\0') return errbuf;
  return curl_easy_strerror(code);
}

struct LimitedSink {
  std::string* body;
  // One byte more than the limit. A body of exactly the limit fits whole, and the extra byte shows
  // that it was too large without reading further.
  std::size_t cap;  // limit + 1
  bool truncated = false;
};

size_t on_limited_body(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<LimitedSink*>(user);
  std::size_t len = size * n;
  // The cap is never exceeded, so room cannot wrap below zero.
  std::size_t room = sink->cap - sink->body->size();
  if (len > room) {
    sink->body->append(data, room);
    sink->truncated = true;
    return 0;  // stops the transfer: nothing past limit + 1 is read
  }
  sink->body->append(data, len);
  return len;
}

class CurlStream final : public Stream {
 public:
  CurlStream(std::unique_ptr<Prepared> p, std::optional<Milliseconds> read_timeout)
      : p_(std::move(p)), read_timeout_(read_timeout) {}
  // libcurl requires the easy handle to leave the multi handle before the multi is cleaned up. The
  // easy handle itself is freed afterwards by Prepared's deleter, when p_ is destroyed.
  ~CurlStream() override {
    if (multi_ != nullptr) {
      curl_multi_remove_handle(multi_, p_->easy.get());
      curl_multi_cleanup(multi_);
    }
  }

  // Callbacks receive `this`, so the stream must not move once start has run. open_stream keeps it
  // in a unique_ptr for that reason. start pumps until a final head is complete or the transfer
  // ends without one.
  std::expected<void, TransportError> start() {
    CURL* e = p_->easy.get();
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &head_);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
    multi_ = curl_multi_init();
    if (multi_ == nullptr || curl_multi_add_handle(multi_, e) != CURLM_OK) {
      return std::unexpected(TransportError{"could not start the HTTP transfer"});
    }
    last_data_ = std::chrono::steady_clock::now();
    while (!head_.complete) {
      if (finished_) {
        if (result_ != CURLE_OK) return std::unexpected(TransportError{failure_text(result_, p_->error)});
        if (head_.status == 0) return std::unexpected(TransportError{"the server sent no response"});
        // The transfer ended after a status but before a blank line ended the head, so the stream
        // is handed back with what arrived.
        break;  // a reply with no body at all
      }
      if (auto step = pump(); !step) return std::unexpected(step.error());
    }
    return {};
  }

  std::uint16_t status() const override { return head_.status; }
  const Headers& headers() const override { return head_.headers; }

  std::expected<std::size_t, TransportError> read(std::span<char> into) override {
    if (into.empty()) return 0;
    // Time the caller spent between reads is not server silence, so the wait is counted from each
    // call.
    last_data_ = std::chrono::steady_clock::now();
    while (pending_.size() == pending_off_) {
      if (finished_) {
        if (result_ != CURLE_OK) return std::unexpected(TransportError{failure_text(result_, p_->error)});
        return 0;
      }
      if (auto step = pump(); !step) return std::unexpected(step.error());
    }
    std::size_t n = std::min(into.size(), pending_.size() - pending_off_);
    std::memcpy(into.data(), pending_.data() + pending_off_, n);
    pending_off_ += n;
    // Once the buffer is drained, a transfer paused by on_body resumes. libcurl then hands over
    // the chunk it held back.
    if (pending_off_ == pending_.size()) {
      pending_.clear();
      pending_off_ = 0;
      if (paused_) {
        paused_ = false;
        curl_easy_pause(p_->easy.get(), CURLPAUSE_CONT);
      }
    }
    return n;
  }

 private:
  // 256 KiB. It is compared with the unread part of pending_, so pending_ can hold up to kHold
  // plus one chunk.
  static constexpr std::size_t kHold = 256 * 1024;

  // Connection and TLS set-up have their own time-out; waits for data are counted from here on.
  static int on_connected(void* user, char*, char*, int, int) {
    auto* self = static_cast<CurlStream*>(user);
    self->connected_ = true;
    self->last_data_ = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<CurlStream*>(user);
    std::size_t len = size * n;
    // Keep at most about one buffer: past it, libcurl holds the data until the reader catches up.
    if (self->pending_.size() - self->pending_off_ >= kHold) {
      self->paused_ = true;
      // A paused chunk is not appended: libcurl keeps it and passes it to on_body again after
      // CURLPAUSE_CONT.
      return CURL_WRITEFUNC_PAUSE;
    }
    self->pending_.append(data, len);
    self->last_data_ = std::chrono::steady_clock::now();
    return len;
  }

  // One round of the transfer: waits for the socket at most until the read time-out runs out. Whatever the
  // server sends restarts the wait (a TLS record, a piece of a header line), so only one silence longer than
  // the time-out ends the transfer, however slowly a head or body trickles in.
  std::expected<void, TransportError> pump() {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      return std::unexpected(TransportError{"the HTTP transfer failed"});
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        finished_ = true;
        result_ = msg->data.result;
      }
    }
    // Returns at once when there is something to hand over; polling would only delay it.
    if (finished_ || pending_.size() > pending_off_) return {};
    // Before connected_ is set, the wait is bounded only by this one second per round; the connect
    // time-out covers that stage.
    int wait_ms = 1000;
    if (read_timeout_ && connected_) {
      auto waited = std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - last_data_);
      if (waited >= *read_timeout_) {
        return std::unexpected(TransportError{"timed out waiting for data from the server"});
      }
      // The extra millisecond keeps the poll from waking just before the deadline. With a 5000 ms
      // time-out and 4200 ms waited, the wait is min(1000, 801) = 801 ms.
      wait_ms = static_cast<int>(std::min<long long>(wait_ms, (*read_timeout_ - waited).count() + 1));
    }
    int active = 0;
    if (curl_multi_poll(multi_, nullptr, 0, wait_ms, &active) != CURLM_OK) {
      return std::unexpected(TransportError{"the HTTP transfer failed"});
    }
    // Any socket activity counts as data, even a partial TLS record.
    if (active > 0) last_data_ = std::chrono::steady_clock::now();
    return {};
  }

  std::unique_ptr<Prepared> p_;
  std::optional<Milliseconds> read_timeout_;
  CURLM* multi_ = nullptr;
  HeadParser head_;
  std::string pending_;
  std::size_t pending_off_ = 0;
  bool paused_ = false;
  bool finished_ = false;
  bool connected_ = false;
  CURLcode result_ = CURLE_OK;
  std::chrono::steady_clock::time_point last_data_;
};

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const { return find_header(headers, name); }
std::optional<std::string> Stream::header(std::string_view name) const { return find_header(headers(), name); }

std::expected<LimitedResponse, TransportError> send(const Agent& agent, const Request& request, std::size_t body_limit,
                                                    BodyOf body_of) {
  auto prepared = prepare(agent, request);
  if (!prepared) return std::unexpected(prepared.error());
  CURL* e = (*prepared)->easy.get();
  LimitedResponse out;
  HeadParser head;
  // With Status200, a 404's error page is never read: the transfer ends at its head.
  head.stop_unless_200 = body_of == BodyOf::Status200;
  LimitedSink sink{&out.response.body, body_limit + 1};
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &head);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_limited_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  if (agent.options.read_timeout) {
    // Rounds the read time-out up to whole seconds, at least one: 1500 ms gives 2 s, and 0 gives 1
    // s. A transfer slower than one byte per second for that long fails.
    long secs = std::max<long>(1, static_cast<long>((agent.options.read_timeout->count() + 999) / 1000));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, secs);
  }
  CURLcode rc = curl_easy_perform(e);
  // A write error caused by the sink's own cap or by the head stop is a deliberate end, not a
  // failure.
  if (rc == CURLE_WRITE_ERROR && (sink.truncated || head.stopped)) rc = CURLE_OK;
  if (rc != CURLE_OK) return std::unexpected(TransportError{failure_text(rc, (*prepared)->error)});
  out.response.status = head.status;
  out.response.headers = std::move(head.headers);
  out.body_truncated = sink.truncated;
  return out;
}

std::expected<std::unique_ptr<Stream>, TransportError> open_stream(const Agent& agent, const Request& request) {
  auto prepared = prepare(agent, request);
  if (!prepared) return std::unexpected(prepared.error());
  // The stream is created before start because start hands its address to the callbacks.
  auto stream = std::make_unique<CurlStream>(std::move(*prepared), agent.options.read_timeout);
  if (auto started = stream->start(); !started) return std::unexpected(started.error());
  return std::unique_ptr<Stream>(std::move(stream));
}

LimitedOutcome http_get_limited(const Agent& agent, const std::string& url, std::size_t limit) {
  Request request;
  request.url = url;
  auto sent = send(agent, request, limit, BodyOf::Status200);
  if (!sent) return sent.error();
  const Response& r = sent->response;
  if (r.status == 404) return NotFound{};
  if (r.status != 200) return OtherStatus{r.status};
  // Both checks are needed. With limit 10, an 11-byte body fits the cap of 11 without truncated
  // being set, and only its size shows it is too large.
  if (sent->body_truncated || r.body.size() > limit) return TooLarge{};
  return LimitedBody{std::move(sent->response.body)};
}

}  // namespace zv::http
