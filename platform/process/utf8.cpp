#include "platform/process/process.h"

namespace zv::process {

namespace {

// Length of the sequence a lead byte starts and the allowed range of its first continuation byte
// (narrower than 80..BF for the leads that would otherwise allow overlong forms, surrogates or values past
// U+10FFFF). A length of 0 marks a byte that never starts a sequence.
struct Lead {
  int length;
  unsigned char lo, hi;
};

Lead lead_of(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    Lead lead = lead_of(b);
    if (lead.length == 1) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (lead.length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // Take continuation bytes while they fit; a sequence cut short is one maximal ill-formed subpart and
    // becomes one replacement character, and the byte that broke it is looked at afresh.
    std::size_t j = i + 1;
    int taken = 1;
    while (taken < lead.length && j < bytes.size()) {
      auto c = static_cast<unsigned char>(bytes[j]);
      unsigned char lo = taken == 1 ? lead.lo : 0x80;
      unsigned char hi = taken == 1 ? lead.hi : 0xBF;
      if (c < lo || c > hi) break;
      ++j;
      ++taken;
    }
    if (taken == lead.length) {
      out.append(bytes.substr(i, j - i));
    } else {
      out.append(kReplacement);
    }
    i = j;
  }
  return out;
}

}  // namespace zv::process
