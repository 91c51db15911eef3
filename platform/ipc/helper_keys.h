// The names both programs use on the helper's channel: the service, the operations and the dictionary keys
// of a request and of its reply.
#pragma once

#include <string_view>

namespace zv::ipc::helper {

inline constexpr std::string_view service_name = "com.zevaudio.vand.helper";

namespace op {
inline constexpr std::string_view hello = "hello";
inline constexpr std::string_view install = "install";
inline constexpr std::string_view uninstall = "uninstall";
inline constexpr std::string_view install_vand = "install_vand";
}  // namespace op

namespace key {
// Request.
inline constexpr std::string_view op = "op";              // string
inline constexpr std::string_view list = "list";          // data: the product list's body as received
inline constexpr std::string_view sig = "sig";            // string: its signature text
inline constexpr std::string_view id = "id";              // string: a product id
inline constexpr std::string_view file = "file";          // string: absolute path of the downloaded package
inline constexpr std::string_view previous = "previous";  // bool
// Reply.
inline constexpr std::string_view ok = "ok";            // bool
inline constexpr std::string_view message = "message";  // string
}  // namespace key

}  // namespace zv::ipc::helper
