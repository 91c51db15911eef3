#include "install/helper_client.h"
#include "platform/ipc/channel.h"
#include "platform/ipc/helper_keys.h"
#include "base/utf8.h"

namespace zv::install {

HelperResult helper_call(const std::vector<HelperField>& fields, const std::filesystem::path& socket_path) {
  ipc::Dictionary request;
  for (const HelperField& field : fields) {
    switch (field.kind) {
      case HelperFieldKind::String:
        // Strings travel as C strings: one holding a NUL goes as the empty string rather than cut short.
        request.set_string(field.key, field.value.find('\0') == std::string::npos ? field.value : std::string());
        break;
      case HelperFieldKind::Data:
        request.set_data(field.key,
                         std::span(reinterpret_cast<const std::uint8_t*>(field.value.data()), field.value.size()));
        break;
      default: request.set_bool(field.key, field.flag); break;
    }
  }
  // A new connection for every request, closed when the call returns; no time-out.
  auto reply = ipc::call(socket_path, request);
  if (!reply) {
    return std::unexpected(
        std::string(reply.error() == ipc::CallError::NoConnection ? helper_could_not_start : helper_did_not_answer));
  }
  HelperReply out;
  out.ok = reply->get_bool(ipc::helper::key::ok).value_or(false);
  if (const std::string* message = reply->get_string(ipc::helper::key::message))
    out.message = base::utf8_lossy(*message);
  return out;
}

}  // namespace zv::install
