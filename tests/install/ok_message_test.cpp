/*
 * Checks that ok_message_reply writes compact JSON with ok before message and escapes quotes
 * inside the message.
 */
#include <gtest/gtest.h>

#include "install/ok_message.h"

namespace zv::install {
namespace {

TEST(OkMessageReply, OkFirstNoSpaces) {
  EXPECT_EQ(install::ok_message_reply({true, ""}), R"({"ok":true,"message":""})");
  EXPECT_EQ(install::ok_message_reply({false, "Say \"hi\"."}), R"({"ok":false,"message":"Say \"hi\"."})");
}

}  // namespace
}  // namespace zv::install
