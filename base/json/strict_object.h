// JSON objects read strictly, for the replies of the account service and the plug-ins' notes: one object
// and nothing after it but white space, no byte-order mark, and no key given twice in any object at any
// depth, because two readers of the same text could each pick a different copy. The manifest has a reader
// of its own (catalogue/manifest/reader.h), fast enough for every catalogue view.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zv::base {

[[nodiscard]] std::optional<nlohmann::json> parse_strict_object(std::string_view text);

}  // namespace zv::base
