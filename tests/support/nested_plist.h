// Property lists nested as deep as asked, for the tests and fuzz seeds of the property-list bounds: each
// holds the version under CFBundleShortVersionString and the nesting under "x".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zv::test_support {

// A binary property list whose root dictionary holds the version and, under "x", a chain of `levels`
// arrays, each holding `width` references to the next one (width 2: every array shared twice).
inline std::string nested_binary(std::size_t levels, std::size_t width) {
  std::string out = "bplist00";
  std::vector<std::uint32_t> offsets;
  const auto be32 = [&out](std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // Objects: 0 root dictionary, 1 key "CFBundleShortVersionString", 2 "1.2.3", 3 key "x", 4.. the arrays.
  offsets.push_back(static_cast<std::uint32_t>(out.size()));
  out += '\xD2';
  be32(1), be32(3), be32(2), be32(4);
  offsets.push_back(static_cast<std::uint32_t>(out.size()));
  out += '\x5F', out += '\x10', out += static_cast<char>(26), out += "CFBundleShortVersionString";
  offsets.push_back(static_cast<std::uint32_t>(out.size()));
  out += '\x55', out += "1.2.3";
  offsets.push_back(static_cast<std::uint32_t>(out.size()));
  out += '\x51', out += "x";
  for (std::size_t i = 0; i < levels; ++i) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    const bool last = i + 1 == levels;
    out += static_cast<char>(0xA0 | (last ? 0 : width));
    if (!last) {
      for (std::size_t k = 0; k < width; ++k) be32(static_cast<std::uint32_t>(4 + i + 1));
    }
  }
  const auto table = static_cast<std::uint32_t>(out.size());
  for (std::uint32_t o : offsets) be32(o);
  out += std::string(6, '\0');
  out += static_cast<char>(4), out += static_cast<char>(4);
  const auto be64 = [&](std::uint64_t v) {
    be32(static_cast<std::uint32_t>(v >> 32)), be32(static_cast<std::uint32_t>(v));
  };
  be64(offsets.size()), be64(0), be64(table);
  return out;
}

inline std::string nested_xml(std::size_t levels) {
  std::string out =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
      "<string>1.2.3</string><key>x</key>";
  for (std::size_t i = 0; i < levels; ++i) out += "<array>";
  for (std::size_t i = 0; i < levels; ++i) out += "</array>";
  return out + "</dict></plist>";
}

}  // namespace zv::test_support
