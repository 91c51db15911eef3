// The check of every process that connects, before anything it sends is read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/codesign/codesign.h"
#include "platform/ipc/channel.h"

namespace zv::helper {

// The caller's version ("CFBundleShortVersionString", else "CFBundleVersion") when the process at the
// other end satisfies `requirement`, runs with the hardened runtime and carries a bundle version of at
// least 1.0.0; none refuses it.
std::optional<std::string> accept_connection(const ipc::PeerProcess& peer, std::string_view requirement,
                                             const codesign::Policy& policy);

}  // namespace zv::helper
