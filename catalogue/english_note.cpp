/*
 * Looks up exactly the key "en" and copies its note; any other key, "EN" included, gives none.
 */
#include "catalogue/english_note.h"

namespace zv::catalogue {

std::optional<std::string> english_note(const manifest::Notes& notes) {
  const auto it = notes.find("en");
  if (it == notes.end()) return std::nullopt;
  return it->second;
}

}  // namespace zv::catalogue
