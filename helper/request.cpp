#include "helper/request.h"

#include <fcntl.h>

#include <algorithm>

#include "base/utf8.h"
#include "platform/codesign/codesign.h"
#include "platform/ipc/helper_keys.h"

namespace zv::helper {
namespace {

namespace key = ipc::helper::key;
namespace op = ipc::helper::op;

Outcome fail(std::string message) { return {false, std::move(message)}; }

}  // namespace

std::optional<std::string> string_field(const ipc::Dictionary& dict, std::string_view k) {
  const std::string* s = dict.get_string(k);
  if (s == nullptr) return std::nullopt;
  return base::utf8_lossy(*s);
}

std::optional<std::string> data_field(const ipc::Dictionary& dict, std::string_view k) {
  const ipc::Data* d = dict.get_data(k);
  if (d == nullptr) return std::nullopt;
  return std::string(d->bytes.begin(), d->bytes.end());
}

Outcome run_request(const World& world, std::string_view caller_version, const ipc::Dictionary& request,
                    const OpenSource& open_file) {
  const std::string operation = string_field(request, key::op).value_or("");
  const manifest::Instant now = world.now();
  if (operation == op::hello) return {true, "helper " + std::string(helper_version)};
  const bool install = operation == op::install;
  const bool uninstall = operation == op::uninstall;
  const bool install_vand = operation == op::install_vand;
  if (!install && !uninstall && !install_vand) return fail("unknown operation");

  // The fields in reading order; the first one missing or of another type decides the reply.
  const auto list = data_field(request, key::list);
  if (!list) return fail("no list");
  const auto sig = string_field(request, key::sig);
  if (!sig) return fail("no signature");
  std::optional<std::string> id;
  if (install || uninstall) {
    id = string_field(request, key::id);
    if (!id) return fail("no product");
  }
  if (uninstall) return op_uninstall(world, *list, *sig, *id, now);
  const auto file = string_field(request, key::file);
  if (!file) return fail("no file");
  if (install_vand) return op_install_vand(world, *list, *sig, *file, now, caller_version, open_file);
  const bool previous = request.get_bool(key::previous).value_or(false);
  return op_install(world, *list, *sig, *id, *file, previous, now, open_file);
}

void handle_request(const World& world, Activity& activity, std::string_view caller_version, ipc::Incoming& incoming) {
  activity.requests_in_progress.fetch_add(1);
  const std::optional<codesign::FsIdentity> sender = codesign::fs_identity(incoming.peer());
  const OpenSource open_as_sender = [&sender](const std::string& path) {
    if (!sender) return base::UniqueFd();
    return codesign::open_as(*sender, AT_FDCWD, path, codesign::LinksInPath::NotLast);
  };
  Outcome outcome = run_request(world, caller_version, incoming.message().body, open_as_sender);
  // Strings on the channel are C strings on the application's side.
  std::replace(outcome.message.begin(), outcome.message.end(), '\0', ' ');
  ipc::Dictionary reply;
  reply.set_bool(key::ok, outcome.ok);
  reply.set_string(key::message, outcome.message);
  incoming.reply(reply);  // nothing is sent when the sender asked for no reply; the work is done either way
  // Stamp first: the watchdog must never see the count at 0 with a stamp from before this request.
  activity.last_activity_secs.store(now_unix_secs());
  activity.requests_in_progress.fetch_sub(1);
}

}  // namespace zv::helper
