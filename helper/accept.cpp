#include "helper/accept.h"

#include "helper/activity.h"

namespace zv::helper {

std::optional<ipc::Admission> accept_connection(const ipc::PeerProcess& peer, std::string_view requirement_text,
                                                const codesign::Policy& policy) {
  // The calling code, from the kernel's record of the peer, never from anything it sent.
  const auto code = codesign::copy_guest(peer);
  if (!code) return std::nullopt;
  const auto requirement = codesign::parse_requirement(requirement_text);
  if (!requirement) return std::nullopt;
  const auto information = codesign::check_validity(*code, *requirement, policy);
  if (!information) return std::nullopt;
  if ((codesign::dynamic_flags(*code, *information, policy) & codesign::flag_runtime) == 0) return std::nullopt;
  const std::string version = codesign::signing_plist_string(*information, "CFBundleVersion").value_or("");
  if (!caller_build_ok(version)) return std::nullopt;
  // The executable that was verified above, as the check holds it open.
  const auto process = codesign::accepted_process(*code);
  // Still the process that connected, after everything above was read from it.
  if (!process || !peer.alive()) return std::nullopt;
  return ipc::Admission(codesign::signing_plist_string(*information, "CFBundleShortVersionString").value_or(version),
                        [process = *process, policy](const ipc::PeerProcess& sender) {
                          return codesign::still_accepted(sender, process, policy);
                        });
}

}  // namespace zv::helper
