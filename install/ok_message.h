// The reply of `download`, `open_manual` and `update_vand`: whether the command did what was asked, and one
// sentence for the user (which may be empty where the page shows nothing).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <zv/build_settings.h>

namespace zv::install {

struct OkMessage {
  bool ok = false;
  std::string message;

  friend bool operator==(const OkMessage&, const OkMessage&) = default;
};

// {"ok":...,"message":...}: "ok" first, no spaces.
nlohmann::ordered_json ok_message_json(const OkMessage& reply);
std::string ok_message_reply(const OkMessage& reply);

// What the install commands answer before any work when this run has not checked the list: they install
// only what was just checked.
inline std::string check_first_sentence() {
  return "Check for updates first. VAND only installs what it has just checked with " + std::string(build::site_host) +
         ".";
}
// ... and when there is no data folder for the download.
inline constexpr std::string_view no_download_folder_sentence = "VAND has no folder to download into.";

}  // namespace zv::install
