// One request message of an accepted caller: read the operation and its fields, run it, answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <zv/build_settings.h>

#include "helper/activity.h"
#include "helper/operations.h"
#include "platform/ipc/message.h"
#include "platform/ipc/server.h"

namespace zv::helper {

// The build's version, the one the executable's Info property list carries too.
inline constexpr std::string_view helper_version = build::app_version;

// The key's string as UTF-8 (invalid sequences replaced); none when absent or not a string.
std::optional<std::string> string_field(const ipc::Dictionary& dict, std::string_view key);
// A copy of the key's data; none when absent or not data.
std::optional<std::string> data_field(const ipc::Dictionary& dict, std::string_view key);

// The operation's outcome for one request dictionary (the reading and dispatch, without the reply). A file
// the request names is opened through `open_file`.
Outcome run_request(const World& world, std::string_view caller_version, const ipc::Dictionary& request,
                    const OpenSource& open_file);

// The whole handling of one message: counted while it runs, answered when the sender asked for a reply,
// then the activity stamped before the count goes down. A file the request names is opened with the
// sender's own rights, as the kernel knows them at that moment: root reads nothing for a caller that the
// caller could not read itself.
void handle_request(const World& world, Activity& activity, std::string_view caller_version, ipc::Incoming& incoming);

}  // namespace zv::helper
