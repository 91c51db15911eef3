// Cutting and repairing UTF-8 text from the store catalogue and the notes folder, without ever reading past
// the end of a damaged sequence. (Checking and trimming live in utf8_text.h.)
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zv::catalogue {

struct Scalar {
  char32_t value;
  std::size_t length;  // bytes it takes
};

// The scalar value that starts at `at`, or nothing for a malformed, overlong, surrogate or cut sequence.
std::optional<Scalar> utf8_scalar_at(std::string_view text, std::size_t at);

// Every malformed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The first `count` scalar values of valid UTF-8 text (all of it when it is shorter).
std::string_view utf8_prefix(std::string_view text, std::size_t count);

}  // namespace zv::catalogue
