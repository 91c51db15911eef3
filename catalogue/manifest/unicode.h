// The few Unicode facts the manifest texts need: UTF-8 validity and the white-space set used to split the
// signature text and trim the cache files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zv::manifest {

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes taken from the text
};

// The well-formed UTF-8 sequence at the start of `text` (no overlong forms, no surrogates, at most
// U+10FFFF); none when the text is empty or starts with anything else.
std::optional<CodePoint> decode_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_space(char32_t c);

// `text` without white space at both ends; `text` must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace zv::manifest
