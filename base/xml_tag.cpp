/*
 * Two plain text scans that pull attribute values out of an opening tag.
 */
#include "base/xml_tag.h"

#include <string>

namespace zv::base {

std::string_view xml_tag_at(std::string_view text, std::size_t at) {
  const std::size_t close = text.find('>', at);
  // A tag with no ">" after it is treated as having no text, so every attribute lookup on it
  // fails.
  if (close == std::string_view::npos) return {};
  return text.substr(at, close - at);
}

std::optional<std::string_view> xml_attribute(std::string_view tag, std::string_view name) {
  // The leading space keeps a name from matching the end of a longer one, such as "id" inside `
  // bundleid="`.
  const std::string needle = " " + std::string(name) + "=\"";
  const std::size_t at = tag.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + needle.size();
  const std::size_t end = tag.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return tag.substr(start, end - start);
}

}  // namespace zv::base
