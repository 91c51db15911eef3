/*
 * Reads and registers the privileged helper along two paths chosen by the system's major version.
 * Below 13, including an unknown version read as 0, the helper counts as enabled when its legacy
 * file exists, and registration runs authorize_and_bless. From 13 on, the app service's status
 * number is used, and registration calls register_daemon. Status numbers map to fixed words and
 * words to sentences for the page. Each function hook of System is checked for emptiness before it
 * is called.
 */
#include "install/helper_registration.h"

#include <sys/stat.h>

namespace zv::install {

namespace {

std::uint32_t system_major_version(const registration::System& system) {
  // A missing hook or an unreadable version gives 0, which selects the legacy path.
  if (!system.product_version) return 0;
  const std::optional<std::string> text = system.product_version();
  return text ? macos_major_version(*text) : 0;
}

bool legacy_helper_present(const registration::System& system) {
  struct stat st {};
  return ::stat(system.legacy_helper.c_str(), &st) == 0;  // a link to the helper counts, as the system sees it
}

}  // namespace

std::string_view helper_status_word(std::uint8_t number) {
  switch (number) {
    case 1: return "enabled";
    case 2: return "needs_approval";
    case 3: return "missing";
    // This covers 0 and every number above 3.
    default: return "not_registered";
  }
}

std::string helper_state_message(std::string_view word) {
  if (word == "needs_approval") {
    return "Turn on ZEV VAND in System Settings > General > Login Items, then press Install again. macOS calls this "
           "switch Allow in the Background. ZEV VAND's installer tool only runs while it installs or removes "
           "plug-ins, then it stops.";
  }
  if (word == "not_registered") return "VAND needs your permission to install. Press Install to give it.";
  // "enabled" and any unknown word also land here.
  return "Part of ZEV VAND is missing. Reinstall ZEV VAND.";
}

std::uint32_t macos_major_version(std::string_view product_version) {
  // "26.1" keeps "26", "+14.2" keeps "14", and "14a" or "" read 0 below.
  std::string_view major = product_version.substr(0, product_version.find('.'));
  if (!major.empty() && major.front() == '+') major.remove_prefix(1);
  if (major.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : major) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // The value never exceeds 4294967295 before the next multiply, so value * 10 + 9 still fits in
    // 64 bits.
    if (value > 4294967295u) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

HelperStatus helper_status(const registration::System& system) {
  if (system_major_version(system) < modern_registration_version) {
    return legacy_helper_present(system) ? HelperStatus::Enabled : HelperStatus::NotRegistered;
  }
  std::unique_ptr<registration::DaemonService> service = system.app_service ? system.app_service() : nullptr;
  if (!service) return HelperStatus::Missing;
  const std::uint32_t value = service->status();
  // 0 to 3 are exactly the HelperStatus enumerators; any larger number reads as not registered.
  return value <= 3 ? static_cast<HelperStatus>(value) : HelperStatus::NotRegistered;
}

std::string helper_status_text(const registration::System& system) {
  return std::string(helper_status_word(static_cast<std::uint8_t>(helper_status(system))));
}

std::string helper_register_job(const registration::System& system) {
  HelperStatus status;
  if (system_major_version(system) < modern_registration_version) {
    // A refused or cancelled authorization changes nothing; either way the file tells what happened.
    if (system.authorize_and_bless) system.authorize_and_bless();
    status = helper_status(system);
  } else {
    std::unique_ptr<registration::DaemonService> service = system.app_service ? system.app_service() : nullptr;
    if (!service) {
      status = HelperStatus::Missing;
    } else {
      // The result of registration is not used; the status is read again afterwards.
      service->register_daemon();
      status = helper_status(system);
      // Needing approval opens Login Items so the user can turn the switch on.
      if (status == HelperStatus::NeedsApproval && system.open_login_items) system.open_login_items();
    }
  }
  return std::string(helper_status_word(static_cast<std::uint8_t>(status)));
}

}  // namespace zv::install
