// A note in English: exactly the "en" entry, with no fallback to other languages and no case folding, so
// the page never shows a note the maker did not write for English readers.
#pragma once

#include <optional>
#include <string>

#include "catalogue/manifest/manifest.h"

namespace zv::catalogue {

[[nodiscard]] std::optional<std::string> english_note(const manifest::Notes& notes);

}  // namespace zv::catalogue
