// Bytes from the system's secure random source. A failing source is an error the caller reports: nothing
// falls back to a clock or a counter, whose values another process can guess.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <system_error>

namespace zv::base {

// Where the bytes come from, in getrandom(2)'s shape: fills up to `out.size()` bytes and answers how many,
// or -1 with errno set. Tests pass one that fails or answers in pieces.
using RandomSource = std::function<ssize_t(std::span<std::uint8_t> out)>;

// getrandom(2) without flags: blocks until the kernel's pool is ready, never later.
ssize_t system_random(std::span<std::uint8_t> out);

// Fills all of `out`, asking again after an interruption or a short answer.
[[nodiscard]] std::expected<void, std::error_code> fill_random(std::span<std::uint8_t> out,
                                                               const RandomSource& source = system_random);

// `count` random bytes.
[[nodiscard]] std::expected<std::string, std::error_code> random_bytes(std::size_t count,
                                                                       const RandomSource& source = system_random);

}  // namespace zv::base
