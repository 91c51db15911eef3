#include "catalogue/plist_bounds.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/byte_order.h"

namespace zv::catalogue {

namespace {

// An unsigned big-endian number of `width` bytes at `at`, when it is inside `bytes`.
std::optional<std::uint64_t> big_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  if (width == 0 || width > 8 || at > bytes.size() || bytes.size() - at < width) return std::nullopt;
  return base::load_be(bytes.substr(at, width));
}

bool binary_within_bounds(std::string_view bytes) {
  constexpr std::size_t header = 8, trailer = 32;
  if (bytes.size() < header + trailer) return false;
  const std::size_t t = bytes.size() - trailer;
  const auto offset_size = static_cast<std::size_t>(static_cast<unsigned char>(bytes[t + 6]));
  const auto ref_size = static_cast<std::size_t>(static_cast<unsigned char>(bytes[t + 7]));
  const auto count = big_endian(bytes, t + 8, 8);
  const auto top = big_endian(bytes, t + 16, 8);
  const auto table = big_endian(bytes, t + 24, 8);
  if (!count || !top || !table || offset_size == 0 || offset_size > 8 || ref_size == 0 || ref_size > 8) return false;
  if (*count == 0 || *count > max_plist_objects || *top >= *count) return false;
  if (*table < header || *table > t || (t - *table) / offset_size < *count) return false;

  // Each container's references, read from its marker: 0xA array, 0xB ordered set, 0xC set, 0xD dictionary
  // (keys and values). A count of 15 or more follows the marker as an integer object.
  const auto children = [&](std::uint64_t index) -> std::optional<std::pair<std::size_t, std::uint64_t>> {
    const auto offset = big_endian(bytes, static_cast<std::size_t>(*table + index * offset_size), offset_size);
    if (!offset || *offset < header || *offset >= *table) return std::nullopt;
    std::size_t at = static_cast<std::size_t>(*offset);
    const auto marker = static_cast<unsigned char>(bytes[at++]);
    const unsigned type = marker >> 4;
    if (type < 0xA || type > 0xD) return std::pair<std::size_t, std::uint64_t>{at, 0};
    std::uint64_t n = marker & 0x0F;
    if (n == 0x0F) {
      if (at >= *table) return std::nullopt;
      const auto int_marker = static_cast<unsigned char>(bytes[at++]);
      if (int_marker >> 4 != 0x1 || (int_marker & 0x0F) > 3) return std::nullopt;
      const auto wide = big_endian(bytes, at, std::size_t{1} << (int_marker & 0x0F));
      if (!wide) return std::nullopt;
      at += std::size_t{1} << (int_marker & 0x0F);
      n = *wide;
    }
    if (n > max_plist_objects) return std::nullopt;
    if (type == 0xD) n *= 2;
    if (at > *table || (*table - at) / ref_size < n) return std::nullopt;
    return std::pair<std::size_t, std::uint64_t>{at, n};
  };

  // Depth first over the tree the library would build, references expanded: every object it would make
  // counts, so shared containers cannot multiply the work behind our back.
  std::vector<std::pair<std::uint64_t, std::size_t>> stack{{*top, 1}};
  std::size_t made = 0;
  while (!stack.empty()) {
    const auto [index, depth] = stack.back();
    stack.pop_back();
    if (++made > max_plist_objects || depth > max_plist_depth) return false;
    const auto refs = children(index);
    if (!refs) return false;
    if (made + stack.size() + refs->second > max_plist_objects) return false;
    for (std::uint64_t i = 0; i < refs->second; ++i) {
      const auto ref = big_endian(bytes, static_cast<std::size_t>(refs->first + i * ref_size), ref_size);
      if (!ref || *ref >= *count) return false;
      stack.emplace_back(*ref, depth + 1);
    }
  }
  return true;
}

// Elements counted and their nesting followed tag by tag; comments, CDATA sections, the declaration and the
// document type are skipped whole. A list the library could not read anyway may count as within bounds.
bool xml_within_bounds(std::string_view text) {
  std::size_t depth = 0, elements = 0;
  std::size_t at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = text.substr(at);
    std::string_view end = ">";
    if (rest.starts_with("<!--")) {
      end = "-->";
    } else if (rest.starts_with("<![CDATA[")) {
      end = "]]>";
    }
    const std::size_t close = text.find(end, at + 1);
    if (close == std::string_view::npos) return false;
    if (rest.starts_with("</")) {
      if (depth > 0) --depth;
    } else if (!rest.starts_with("<?") && !rest.starts_with("<!")) {
      if (++elements > max_plist_objects) return false;
      if (text[close - 1] != '/' && ++depth > max_plist_depth) return false;
    }
    at = close + end.size();
  }
  return true;
}

}  // namespace

bool plist_within_bounds(std::string_view bytes) {
  if (bytes.starts_with("bplist00")) return binary_within_bounds(bytes);
  return xml_within_bounds(bytes);
}

}  // namespace zv::catalogue
