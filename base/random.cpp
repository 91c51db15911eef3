/*
 * Fills a buffer from a RandomSource, by default getrandom(2) without flags, asking again for the
 * rest until every byte is in. random_bytes wraps that into a string of the wanted length.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>

#include "base/io.h"

namespace zv::base {

ssize_t system_random(std::span<std::uint8_t> out) { return ::getrandom(out.data(), out.size(), 0); }

std::expected<void, std::error_code> fill_random(std::span<std::uint8_t> out, const RandomSource& source) {
  std::size_t have = 0;
  while (have < out.size()) {
    const ssize_t n = retrying([&] { return source(out.subspan(have)); });
    if (n < 0) return std::unexpected(last_error());
    // A source that answers nothing for a non-empty request would have the loop spin for ever.
    if (n == 0 || static_cast<std::size_t>(n) > out.size() - have) {
      return std::unexpected(std::make_error_code(std::errc::io_error));
    }
    have += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::string, std::error_code> random_bytes(std::size_t count, const RandomSource& source) {
  // The string is sized first and then overwritten in place through a byte span over its storage.
  // On failure it is dropped, never returned part-filled.
  std::string out(count, '\0');
  auto filled = fill_random(std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()), source);
  if (!filled) return std::unexpected(filled.error());
  return out;
}

}  // namespace zv::base
