// The reply of `download`, `open_manual` and `update_vand`: whether the command did what was asked, and one
// sentence for the user (which may be empty where the page shows nothing).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zv::install {

struct OkMessage {
  bool ok = false;
  std::string message;

  friend bool operator==(const OkMessage&, const OkMessage&) = default;
};

// {"ok":...,"message":...}: "ok" first, no spaces.
nlohmann::ordered_json ok_message_json(const OkMessage& reply);
std::string ok_message_reply(const OkMessage& reply);

}  // namespace zv::install
