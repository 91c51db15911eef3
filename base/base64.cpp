#include "base/base64.h"

#include <sodium.h>

#include <cstring>

namespace zv::base {

namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kSpaces[] = " \t\n\r";

int variant(Base64Form form) {
  const bool padded = form.padding == Base64Padding::Padded;
  if (form.alphabet == Base64Alphabet::Standard) {
    return padded ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  }
  return padded ? sodium_base64_VARIANT_URLSAFE : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Form form) {
  const int v = variant(form);
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), v), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), v);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string base64_encode(std::string_view bytes, Base64Form form) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), form);
}

std::optional<std::string> base64_decode(std::string_view text, Base64Form form, Base64Spaces spaces,
                                         Base64LeftoverBits leftover) {
  // libsodium 1.0.18 maps bytes of 128 and above to digits instead of refusing them, and takes a NUL for one
  // of the skipped characters (its strchr finds the terminator), so every byte is held to the alphabet here;
  // the grouping, the padding and the left-over bits are left to it.
  const std::string_view digits = form.alphabet == Base64Alphabet::Standard ? kStandard : kUrlSafe;
  std::size_t count = 0;
  std::size_t last = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (digits.find(c) != std::string_view::npos) {
      ++count;
      last = i;
    } else if (!(c == '=' && form.padding == Base64Padding::Padded) &&
               !(spaces == Base64Spaces::Skipped && c != '\0' && std::strchr(kSpaces, c))) {
      return std::nullopt;
    }
  }

  // libsodium always refuses left-over bits, so a reader that must take them clears them in a copy first.
  std::string cleared;
  if (leftover == Base64LeftoverBits::Ignored && count % 4 >= 2) {
    const unsigned unused = count % 4 == 2 ? 4 : 2;
    cleared.assign(text);
    cleared[last] = digits[digits.find(cleared[last]) >> unused << unused];
    text = cleared;
  }

  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // No end pointer: libsodium then refuses anything left after the padding instead of stopping early.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        spaces == Base64Spaces::Skipped ? kSpaces : nullptr, &length, nullptr, variant(form)) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace zv::base
