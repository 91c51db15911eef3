/*
 * Serialises an OkMessage as ordered JSON, so "ok" always precedes "message", and dumps it
 * compactly.
 */
#include "install/ok_message.h"

namespace zv::install {

nlohmann::ordered_json ok_message_json(const OkMessage& reply) {
  nlohmann::ordered_json j;
  j["ok"] = reply.ok;
  j["message"] = reply.message;
  return j;
}

std::string ok_message_reply(const OkMessage& reply) { return ok_message_json(reply).dump(); }

}  // namespace zv::install
