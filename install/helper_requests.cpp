/*
 * Builds the field lists the application sends to the helper and trims a reply message to its
 * first line. Each request begins with the operation and then carries the list body as data and
 * the signature as a string. File paths go as lossy UTF-8.
 */
#include "install/helper_client.h"
#include "platform/ipc/helper_keys.h"
#include "base/utf8.h"

namespace zv::install {

namespace {
namespace key = ipc::helper::key;
namespace op = ipc::helper::op;
}  // namespace

std::optional<std::string_view> first_line(std::string_view message) {
  if (message.empty()) return std::nullopt;
  std::string_view line = message.substr(0, message.find('\n'));
  // The "\r" is removed only when a line feed followed it: "ok\r\nmore" gives "ok", but "ok\r"
  // stays as it is. "\nx" gives an empty line rather than none.
  if (line.size() < message.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::vector<HelperField> install_request(const std::string& body, const std::string& sig, const std::string& id,
                                         const std::filesystem::path& file) {
  // The install request always sends previous as false.
  return {HelperField::string(key::op, std::string(op::install)),
          HelperField::data(key::list, body),
          HelperField::string(key::sig, sig),
          HelperField::string(key::id, id),
          HelperField::string(key::file, base::utf8_lossy(file.native())),
          HelperField::boolean(key::previous, false)};
}

std::vector<HelperField> uninstall_request(const std::string& body, const std::string& sig, const std::string& id) {
  return {HelperField::string(key::op, std::string(op::uninstall)), HelperField::data(key::list, body),
          HelperField::string(key::sig, sig), HelperField::string(key::id, id)};
}

std::vector<HelperField> install_vand_request(const std::string& body, const std::string& sig,
                                              const std::filesystem::path& file) {
  return {HelperField::string(key::op, std::string(op::install_vand)), HelperField::data(key::list, body),
          HelperField::string(key::sig, sig), HelperField::string(key::file, base::utf8_lossy(file.native()))};
}

}  // namespace zv::install
