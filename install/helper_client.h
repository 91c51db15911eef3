// The application's side of the privileged helper's channel: one request per connection, one dictionary
// each way, no time-out (an install through the system installer may take minutes). A call ends with the
// helper's reply or with one of two sentences, never a mix of both.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zv/build_settings.h>

namespace zv::install {

enum class HelperFieldKind : std::uint8_t { String = 0, Data = 1, Bool = 2 };

// One entry of a request, set in list order.
struct HelperField {
  HelperFieldKind kind = HelperFieldKind::String;
  std::string key;
  std::string value;  // the text of a string, the bytes of data
  bool flag = false;  // the value of a bool

  static HelperField string(std::string_view key, std::string value) {
    return {HelperFieldKind::String, std::string(key), std::move(value)};
  }
  static HelperField data(std::string_view key, std::string bytes) {
    return {HelperFieldKind::Data, std::string(key), std::move(bytes)};
  }
  static HelperField boolean(std::string_view key, bool value) {
    return {HelperFieldKind::Bool, std::string(key), {}, value};
  }
};

struct HelperReply {
  bool ok = false;      // false when the reply has no bool "ok"
  std::string message;  // UTF-8 (invalid sequences replaced); empty when the reply has no string "message"
  friend bool operator==(const HelperReply&, const HelperReply&) = default;
};

inline constexpr std::string_view helper_could_not_start = "ZEV VAND could not start its installer tool. Try again.";
inline constexpr std::string_view helper_did_not_answer =
    "ZEV VAND's installer tool did not answer. Turn on ZEV VAND in System Settings > General > Login Items (macOS "
    "calls this switch Allow in the Background), or reinstall ZEV VAND.";

// The reply, or the failure sentence.
using HelperResult = std::expected<HelperReply, std::string>;
// How the commands reach the helper; tests hand in a fake.
using HelperCall = std::function<HelperResult(const std::vector<HelperField>&)>;

// Blocking; call it only from a job on the pool for blocking work.
[[nodiscard]] HelperResult helper_call(
    const std::vector<HelperField>& fields,
    const std::filesystem::path& socket_path = std::filesystem::path(build::helper_socket_path));

// The text up to the first line feed, without it and without a carriage return right before it; none for an
// empty message.
[[nodiscard]] std::optional<std::string_view> first_line(std::string_view message);

// The three requests the application sends; a path that is not UTF-8 is sent with replacement characters.
std::vector<HelperField> install_request(const std::string& body, const std::string& sig, const std::string& id,
                                         const std::filesystem::path& file);
std::vector<HelperField> uninstall_request(const std::string& body, const std::string& sig, const std::string& id);
std::vector<HelperField> install_vand_request(const std::string& body, const std::string& sig,
                                              const std::filesystem::path& file);

}  // namespace zv::install
