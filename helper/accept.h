// The check of every process that connects, before anything it sends is read, and again before each of
// its requests is handled.
#pragma once

#include <optional>
#include <string_view>

#include "platform/codesign/codesign.h"
#include "platform/ipc/channel.h"
#include "platform/ipc/server.h"

namespace zv::helper {

// When the process at the other end satisfies `requirement`, runs with the hardened runtime and carries a
// bundle version of at least 1.0.0: its admission, whose text is the caller's version
// ("CFBundleShortVersionString", else "CFBundleVersion") and whose confirmation refuses a request sent
// once the process runs another executable than the one checked here, or no longer keeps the proof that
// it was started from it. None refuses it.
std::optional<ipc::Admission> accept_connection(const ipc::PeerProcess& peer, std::string_view requirement,
                                                const codesign::Policy& policy);

}  // namespace zv::helper
