// Compact JSON text written straight into a buffer, for the catalogue view that the page asks for on every
// start and after every check: no document tree, no allocation per value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::catalogue {

// Appends `text` as a JSON string (quotes, escapes as "\n", "\t", "\u001f" ...). Returns false, leaving
// `out` partly written, when `text` is not UTF-8: such text has no JSON form.
[[nodiscard]] bool append_json_string(std::string& out, std::string_view text);
// The same, or null.
[[nodiscard]] bool append_json_string_or_null(std::string& out, const std::optional<std::string>& text);

void append_json_number(std::string& out, std::uint64_t value);
void append_json_number(std::string& out, std::int64_t value);

}  // namespace zv::catalogue
