// Whether the privileged helper can answer, as four fixed words for the page, and its registration. The
// path is chosen by the system's major version, as the original platform's two interfaces require; the
// sentences explain a state that stops an install, a removal or an update.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registration/registration.h"

namespace zv::install {

enum class HelperStatus : std::uint8_t { NotRegistered = 0, Enabled = 1, NeedsApproval = 2, Missing = 3 };

// The first version with the modern interface; below it (and when the version is unknown) the legacy one.
inline constexpr std::uint32_t modern_registration_version = 13;

// "enabled", "needs_approval", "missing", and "not_registered" for any other number.
std::string_view helper_status_word(std::uint8_t number);

// The sentence for a word other than "enabled"; the words must match exactly.
std::string helper_state_message(std::string_view word);

// The major version in a product version text ("26.1" reads 26, "14" reads 14): the text up to the first
// ".", an optional "+", then digits only, at most 4294967295; anything else reads 0.
std::uint32_t macos_major_version(std::string_view product_version);

HelperStatus helper_status(const registration::System& system);
std::string helper_status_text(const registration::System& system);

// Registers the helper and returns the status word read afterwards. Blocking: an administrator's prompt
// may wait for the user.
std::string helper_register_job(const registration::System& system);

}  // namespace zv::install
