// UTF-8 as the system reads it (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF) and
// the Unicode white-space set used to trim texts and split the signature text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zv::base {

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes taken from the text
};

// The well-formed sequence at the start of `text`; none when the text is empty or starts with anything
// else (a cut, overlong or surrogate sequence, a stray continuation byte).
[[nodiscard]] std::optional<CodePoint> decode_utf8(std::string_view text);
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] bool is_unicode_space(char32_t c);

// `text` without white space at both ends, or at its end only. Trimming stops at a malformed sequence.
std::string_view trim_unicode_space(std::string_view text);
std::string_view trim_unicode_space_end(std::string_view text);

// `bytes` with every maximal ill-formed subpart replaced by one U+FFFD (the Unicode Standard's practice).
std::string utf8_lossy(std::string_view bytes);

// The first `count` code points of `text` (all of it when it is shorter); a malformed byte counts as one.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

}  // namespace zv::base
