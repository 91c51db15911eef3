#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/webview/webview.h"

namespace zv::webview {

namespace {

// Written with every non-ASCII character escaped: the page receives plain ASCII, which no transport can
// mangle. The writer refuses text that is not UTF-8; its message becomes the rejection.
template <class Json>
std::expected<std::string, std::string> write_json(const Json& value) {
  try {
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

Responder::Responder(std::string command, Deliver deliver)
    : command_(std::move(command)), deliver_(std::move(deliver)) {}

Responder::Responder(Responder&& other) noexcept
    : command_(std::move(other.command_)), deliver_(std::exchange(other.deliver_, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (deliver_) reject("Command " + command_ + " ended without an answer");
    command_ = std::move(other.command_);
    deliver_ = std::exchange(other.deliver_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (deliver_) reject("Command " + command_ + " ended without an answer");
}

void Responder::finish(bool ok, std::string json) {
  if (!deliver_) {
    // A second answer means a body lost track of its call: a programming error, which ends the process.
    std::fprintf(stderr, "command %s answered twice\n", command_.c_str());
    std::abort();
  }
  Deliver deliver = std::exchange(deliver_, nullptr);
  deliver(ok, std::move(json));
}

void Responder::reply(const nlohmann::json& value) {
  auto text = write_json(value);
  if (text)
    finish(true, std::move(*text));
  else
    reject(text.error());
}

void Responder::reply(const nlohmann::ordered_json& value) {
  auto text = write_json(value);
  if (text)
    finish(true, std::move(*text));
  else
    reject(text.error());
}

void Responder::reply_json_text(std::string json) { finish(true, std::move(json)); }

void Responder::reject(std::string_view text) {
  // The rejection texts are ours or a body's sentences; replace what is not UTF-8 rather than lose the text.
  std::string json = nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  finish(false, std::move(json));
}

}  // namespace zv::webview
