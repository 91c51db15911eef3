/*
 * Serves file bodies on a Site: a fixed string through range_reply, or a body of any size produced
 * piece by piece from one shared 1 MiB block. The generated route's handler reads an open-ended
 * byte range, answers 416, 206 or a whole 200, and hands the reply a generator that maps each
 * reply offset to a body offset by adding the range start.
 */
#include "devsite/downloads.h"

#include <algorithm>
#include <array>
#include <memory>

namespace zv::devsite {

namespace {

constexpr std::size_t kBlock = 1 << 20;

const std::array<char, kBlock>& block() {
  // Built once on first call as a function-local static, so all threads share one build; each byte
  // is the low byte of a 64-bit state that is shifted and xored at every step.
  static const auto data = [] {
    auto b = std::make_unique<std::array<char, kBlock>>();
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (char& c : *b) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    return b;
  }();
  return *data;
}

std::optional<std::uint64_t> range_start(const Request& request) {
  auto range = request.header("range");
  // Accepts only the form "bytes=N-". The eight-character minimum guarantees at least one digit
  // between the prefix and the dash. Any other form, such as a closed range, counts as no range.
  if (!range || !range->starts_with("bytes=") || !range->ends_with("-") || range->size() < 8) return std::nullopt;
  std::string digits = range->substr(6, range->size() - 7);
  if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) return std::nullopt;
  return std::stoull(digits);
}

}  // namespace

void serve_download(Site& site, const std::string& route, std::string content, const std::string& host) {
  site.on(
      route, [content = std::move(content)](const Request& req) { return range_reply(req, content); }, host);
}

void generated_bytes(std::uint64_t offset, char* out, std::size_t len) {
  const auto& b = block();
  while (len > 0) {
    // Offsets wrap every kBlock bytes: offset 1048570 with len 10 copies the block's last 6 bytes,
    // then its first 4.
    std::size_t at = static_cast<std::size_t>(offset % kBlock);
    std::size_t n = std::min(len, kBlock - at);
    std::copy_n(b.data() + at, n, out);
    out += n;
    offset += n;
    len -= n;
  }
}

void serve_generated_download(Site& site, const std::string& route, std::uint64_t size, const std::string& host) {
  // Builds the shared block now, so the first request does not pay for it.
  block();
  site.on(
      route,
      [size](const Request& req) {
        Reply r;
        std::uint64_t from = range_start(req).value_or(0);
        // A start at or past the end is refused, except a start of 0, so a zero-size body still
        // answers 200 with nothing. Example: size 3145728 from 1048576 gives Content-Range "bytes
        // 1048576-3145727/3145728" and 2097152 generated bytes.
        if (from >= size && from > 0) {
          r.status = 416;
          r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
          return r;
        }
        if (from > 0) {
          r.status = 206;
          r.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(size - 1) +
                                                      "/" + std::to_string(size));
        }
        r.generated_size = size - from;
        r.chunk_size = 256 * 1024;
        r.generate = [from](std::uint64_t offset, char* out, std::size_t len) {
          generated_bytes(from + offset, out, len);
        };
        return r;
      },
      host);
}

}  // namespace zv::devsite
