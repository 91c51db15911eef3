/*
 * Checks the base64 encoder and decoder across four forms, built from two alphabets and two
 * padding rules. The first test pairs fixed texts with their bytes and checks both directions. The
 * second runs all 256 byte values through each form, both as a span of bytes and as a string. The
 * third feeds the decoder malformed or borderline text under each setting for spaces and leftover
 * bits, and expects an empty optional wherever it refuses. The tests share only the form
 * constants.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::base {
namespace {

// The two alphabets crossed with the two padding rules give these four forms; being constexpr,
// they can sit directly in the case tables below.
constexpr Base64Form kPadded{Base64Alphabet::Standard, Base64Padding::Padded};
constexpr Base64Form kUnpadded{Base64Alphabet::Standard, Base64Padding::Unpadded};
constexpr Base64Form kUrlPadded{Base64Alphabet::UrlSafe, Base64Padding::Padded};
constexpr Base64Form kUrlUnpadded{Base64Alphabet::UrlSafe, Base64Padding::Unpadded};

// RFC 4648's vectors in all four forms, plus the bytes whose digits differ between the alphabets. Each text
// must come out of the encoder and go back through the decoder.
TEST(Base64, EncodesAndDecodesEveryForm) {
  // Each row is checked both ways, so a text must be the encoder's exact output, not merely
  // something the decoder accepts; the decode call passes no space or leftover arguments.
  const struct {
    const char* name;
    std::string bytes;
    Base64Form form;
    const char* text;
  } cases[] = {
      {"empty, padded", "", kPadded, ""},
      {"f, padded", "f", kPadded, "Zg=="},
      {"fo, padded", "fo", kPadded, "Zm8="},
      {"foo, padded", "foo", kPadded, "Zm9v"},
      {"foob, padded", "foob", kPadded, "Zm9vYg=="},
      {"fooba, padded", "fooba", kPadded, "Zm9vYmE="},
      {"foobar, padded", "foobar", kPadded, "Zm9vYmFy"},
      {"empty, unpadded", "", kUnpadded, ""},
      {"f, unpadded", "f", kUnpadded, "Zg"},
      {"fo, unpadded", "fo", kUnpadded, "Zm8"},
      {"foo, unpadded", "foo", kUnpadded, "Zm9v"},
      {"foob, unpadded", "foob", kUnpadded, "Zm9vYg"},
      {"fooba, unpadded", "fooba", kUnpadded, "Zm9vYmE"},
      {"foobar, unpadded", "foobar", kUnpadded, "Zm9vYmFy"},
      {"empty, url-safe padded", "", kUrlPadded, ""},
      {"f, url-safe padded", "f", kUrlPadded, "Zg=="},
      {"fo, url-safe padded", "fo", kUrlPadded, "Zm8="},
      {"foo, url-safe padded", "foo", kUrlPadded, "Zm9v"},
      {"foob, url-safe padded", "foob", kUrlPadded, "Zm9vYg=="},
      {"fooba, url-safe padded", "fooba", kUrlPadded, "Zm9vYmE="},
      {"foobar, url-safe padded", "foobar", kUrlPadded, "Zm9vYmFy"},
      {"empty, url-safe unpadded", "", kUrlUnpadded, ""},
      {"f, url-safe unpadded", "f", kUrlUnpadded, "Zg"},
      {"fo, url-safe unpadded", "fo", kUrlUnpadded, "Zm8"},
      {"foo, url-safe unpadded", "foo", kUrlUnpadded, "Zm9v"},
      {"foob, url-safe unpadded", "foob", kUrlUnpadded, "Zm9vYg"},
      {"fooba, url-safe unpadded", "fooba", kUrlUnpadded, "Zm9vYmE"},
      {"foobar, url-safe unpadded", "foobar", kUrlUnpadded, "Zm9vYmFy"},
      {"digits 62 and 63, standard", "\xfb\xff\xbf", kPadded, "+/+/"},
      {"digits 62 and 63, url-safe", "\xfb\xff\xbf", kUrlUnpadded, "-_-_"},
      {"digit 63 before padding, standard", "\xfb\xff", kPadded, "+/8="},
      {"digit 63 before padding, url-safe", "\xfb\xff", kUrlUnpadded, "-_8"},
  };
  // Without padding, one byte yields two digits and two bytes yield three, as the "f" and "fo"
  // rows show; padded forms fill the last group to four characters with '='.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base64_encode(c.bytes, c.form), c.text);
    EXPECT_EQ(base64_decode(c.text, c.form), c.bytes);
  }
}

// Every byte value through every form: a digit table or a sign extension wrong for one byte shows here.
TEST(Base64, EveryByteRoundTrips) {
  // Bytes run from 255 down to 0, so the first groups hold the highest values, where a signed char
  // would turn negative.
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(255 - i));
  const std::string as_text(bytes.begin(), bytes.end());
  for (const Base64Form form : {kPadded, kUnpadded, kUrlPadded, kUrlUnpadded}) {
    // Dropping 0 to 3 leading bytes leaves 256, 255, 254 and 253 bytes, remainders 1, 0, 2 and 1
    // modulo 3, so every tail length is met in every form.
    for (std::size_t n = 0; n <= 3; ++n) {
      // The span overload and the string overload must give the same text, and decoding must
      // return the string form.
      const std::string text = base64_encode(std::span(bytes).subspan(n), form);
      EXPECT_EQ(text, base64_encode(as_text.substr(n), form));
      EXPECT_EQ(base64_decode(text, form), as_text.substr(n));
    }
  }
}

// Each row names one fault and the settings that should, or should not, forgive it.
TEST(Base64, DecoderRefusesAllButTheOneSpelling) {
  using S = Base64Spaces;
  using L = Base64LeftoverBits;
  // An empty optional stands for a refusal; rows that expect success hold the decoded string
  // instead.
  const std::optional<std::string> refused;
  const struct {
    const char* name;
    std::string text;
    Base64Form form;
    // Skipped spaces cover space, tab, CR and LF, as the rows show, but not vertical tab, NUL or
    // bytes above 127.
    S spaces;
    // For "f", two digits carry 12 bits, of which 8 are data and the last 4 must be zero; "Zh"
    // differs from "Zg" only in those 4 bits. Ignoring leftover bits forgives that, but not a
    // group of one digit, whose six bits cannot make a byte.
    L leftover;
    std::optional<std::string> want;
  } cases[] = {
      {"url-safe digits in standard text", "-_-_", kPadded, S::Refused, L::Refused, refused},
      {"standard digits in url-safe text", "+/+/", kUrlUnpadded, S::Refused, L::Refused, refused},
      {"standard digit in url-safe padded text", "Zm+=", kUrlPadded, S::Refused, L::Refused, refused},
      {"padding missing", "Zg", kPadded, S::Refused, L::Refused, refused},
      {"half the padding", "Zg=", kPadded, S::Refused, L::Refused, refused},
      {"padding after a full group", "Zm9v=", kPadded, S::Refused, L::Refused, refused},
      {"a group of padding", "Zm9v====", kPadded, S::Refused, L::Refused, refused},
      {"padding in the middle", "Zg==Zm9v", kPadded, S::Refused, L::Refused, refused},
      {"digit after padding", "Zg=A", kPadded, S::Refused, L::Refused, refused},
      {"padding where there is none", "Zg==", kUnpadded, S::Refused, L::Refused, refused},
      {"one pad where there is none", "Zm8=", kUrlUnpadded, S::Refused, L::Refused, refused},
      {"a group of one digit, padded", "Zm9vY===", kPadded, S::Refused, L::Refused, refused},
      {"a group of one digit, unpadded", "Zm9vY", kUnpadded, S::Refused, L::Refused, refused},
      {"a group of one digit, bits ignored", "Zm9vY", kUnpadded, S::Refused, L::Ignored, refused},
      {"stray bits after one byte", "Zh==", kPadded, S::Refused, L::Refused, refused},
      {"stray bits after two bytes", "Zm9=", kPadded, S::Refused, L::Refused, refused},
      {"stray bits, unpadded", "Zh", kUnpadded, S::Refused, L::Refused, refused},
      {"stray bits ignored after one byte", "Zh==", kPadded, S::Refused, L::Ignored, "f"},
      {"stray bits ignored after two bytes", "Zm9=", kPadded, S::Refused, L::Ignored, "fo"},
      {"stray bits ignored, url-safe", "-_9", kUrlUnpadded, S::Refused, L::Ignored, "\xfb\xff"},
      {"clean bits with the option", "Zm8=", kPadded, S::Refused, L::Ignored, "fo"},
      {"byte above 127", "Zm9v\xe9mFy", kPadded, S::Refused, L::Refused, refused},
      {"byte above 127 where spaces are skipped", "Zm9v\x80YmFy", kPadded, S::Skipped, L::Refused, refused},
      {"NUL", std::string("Zm9v\0YmFy", 9), kPadded, S::Refused, L::Refused, refused},
      {"NUL where spaces are skipped", std::string("Zm9v\0YmFy", 9), kPadded, S::Skipped, L::Refused, refused},
      {"line break refused", "Zm9v\nYmFy", kPadded, S::Refused, L::Refused, refused},
      {"trailing space refused", "Zm9v ", kPadded, S::Refused, L::Refused, refused},
      {"line breaks skipped", "Zm9v\r\nYmFy\n", kPadded, S::Skipped, L::Refused, "foobar"},
      {"spaces inside a group", " Zm\t9v Ym Fy ", kPadded, S::Skipped, L::Refused, "foobar"},
      {"space between the pads", "Zg=\n=", kPadded, S::Skipped, L::Refused, "f"},
      {"nothing but spaces", " \n\t\r", kPadded, S::Skipped, L::Refused, ""},
      {"vertical tab is no skipped space", "Zm9v\vYmFy", kPadded, S::Skipped, L::Refused, refused},
      {"spaces skipped, padding still missing", "Zg\n", kPadded, S::Skipped, L::Refused, refused},
      {"spaces skipped, stray bits still refused", "Zh==\n", kPadded, S::Skipped, L::Refused, refused},
      {"spaces and stray bits both let through", "Zm\n9=\n", kPadded, S::Skipped, L::Ignored, "fo"},
  };
  // Passing all four arguments shows the two settings act independently: with only spaces skipped,
  // missing padding and stray bits are still refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base64_decode(c.text, c.form, c.spaces, c.leftover), c.want);
  }
}

}  // namespace
}  // namespace zv::base
