// The bridge's wire without a window: what the shell makes of a page's message, and the text it sends back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/webview/page_message.h"

namespace zv::webview {
namespace {

// Each case must fail, and the error text is the shared lead followed by the case's sentence. The
// cases show what is checked, and in what order: a valid JSON text first, then an object, then the
// shell field, which is checked even when a valid command sits beside it, then the command name,
// and last the raw bytes.
TEST(PageMessage, WhatIsNotOfTheBridgesShapeIsRefusedWithItsSentence) {
  const std::string lead = "The page message is not a bridge call: ";
  struct Case {
    const char* name;
    // A missing text (nullopt) is refused with the same sentence as one that does not parse.
    std::optional<std::string_view> text;
    std::string refusal;
  } cases[] = {
      {"not a text at all", std::nullopt, "it is not JSON text."},
      {"empty", "", "it is not JSON text."},
      {"cut short", R"({"cmd":"catalog")", "it is not JSON text."},
      {"not UTF-8", "{\"cmd\":\"\xff\"}", "it is not JSON text."},
      {"trailing text", R"({"cmd":"catalog"} x)", "it is not JSON text."},
      {"a list", R"(["cmd","catalog"])", "it is not a JSON object."},
      {"a string", R"("catalog")", "it is not a JSON object."},
      {"no command", R"({"args":{}})", "it names no command."},
      {"a number for a command", R"({"cmd":5})", "it names no command."},
      {"null for a command", R"({"cmd":null})", "it names no command."},
      {"raw bytes as an object", R"({"cmd":"x","raw":{"0":1}})", "its byte payload is not a list of bytes."},
      {"a byte past 255", R"({"cmd":"x","raw":[1,256]})", "its byte payload is not a list of bytes."},
      {"a negative byte", R"({"cmd":"x","raw":[-1]})", "its byte payload is not a list of bytes."},
      {"a fraction for a byte", R"({"cmd":"x","raw":[1.5]})", "its byte payload is not a list of bytes."},
      {"a text for a byte", R"({"cmd":"x","raw":["1"]})", "its byte payload is not a list of bytes."},
      {"a shell operation that is not a text", R"({"shell":["painted"]})", "its shell operation is not a text."},
      // A well-formed command beside it does not rescue a malformed shell operation.
      {"a bad shell operation beside a command", R"({"shell":1,"cmd":"catalog"})",
       "its shell operation is not a text."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // read_page_message returns an expected-like value. The ASSERT_FALSE ends the case before
    // error() could be read from a message that succeeded.
    auto message = read_page_message(c.text);
    ASSERT_FALSE(message.has_value());
    EXPECT_EQ(message.error(), lead + c.refusal);
  }
}

// When "raw" is present it becomes Bytes and any "args" are dropped. A missing "args" becomes JSON
// null. Arguments that are not an object still pass through unchanged.
TEST(PageMessage, ACommandCarriesItsJsonArgumentsOrItsBytes) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string command;
    Arguments args;
  } cases[] = {
      {"arguments", R"({"cmd":"download","args":{"id":"zev-comp"}})", "download", nlohmann::json{{"id", "zev-comp"}}},
      {"no arguments", R"({"cmd":"catalog"})", "catalog", nlohmann::json(nullptr)},
      {"arguments that are not an object are the handler's to judge", R"({"cmd":"x","args":[1]})", "x",
       nlohmann::json::array({1})},
      {"bytes at both ends of their range", R"({"cmd":"save","raw":[0,255,7]})", "save", Bytes{{0, 255, 7}}},
      {"no bytes", R"({"cmd":"save","raw":[]})", "save", Bytes{}},
      {"bytes win over arguments", R"({"cmd":"save","args":{"a":1},"raw":[1]})", "save", Bytes{{1}}},
      {"an unknown command is still a call", R"({"cmd":"no such thing"})", "no such thing", nlohmann::json(nullptr)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = read_page_message(c.text);
    ASSERT_TRUE(message.has_value()) << message.error();
    // A message with "cmd" and no "shell" must come back as the CommandMessage alternative, not as
    // a ShellMessage.
    const auto* call = std::get_if<CommandMessage>(&*message);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->name, c.command);
    // The variant indexes are compared first. That way, the std::get calls below always ask for
    // the alternative that is actually held, and cannot throw.
    ASSERT_EQ(call->args.index(), c.args.index());
    if (const auto* bytes = std::get_if<Bytes>(&c.args)) {
      EXPECT_EQ(std::get<Bytes>(call->args).data, bytes->data);
    } else {
      EXPECT_EQ(std::get<nlohmann::json>(call->args), std::get<nlohmann::json>(c.args));
    }
  }
}

// When "shell" is present it wins over "cmd". The name gets a "shell:" prefix, which is the form
// the permission names use.
TEST(PageMessage, AShellOperationIsNamedAsThePermissionsKnowItAndOnlyThreeAreCarriedOut) {
  auto message = read_page_message(R"({"shell":"painted","cmd":"catalog"})");
  ASSERT_TRUE(message.has_value());
  const auto* shell = std::get_if<ShellMessage>(&*message);
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(shell->name, "shell:painted");

  EXPECT_EQ(shell_operation("shell:start_dragging"), ShellOperation::StartDragging);
  EXPECT_EQ(shell_operation("shell:painted"), ShellOperation::Painted);
  EXPECT_EQ(shell_operation("shell:toggle_maximize"), ShellOperation::ToggleMaximize);
  // Matching is exact: a missing prefix, an empty operation, a trailing space or different
  // capitals all give nullopt.
  for (std::string_view unknown : {"shell:close", "painted", "shell:", "shell:painted ", "SHELL:painted"}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(shell_operation(unknown), std::nullopt);
  }
}

// permitted_shell_operation checks the permissions before looking up the operation. So an unknown
// name reads "not found" only from the own page of a granted window. From a foreign page, known
// and unknown names get the same ACL refusal.
TEST(PageMessage, AShellOperationPassesThePermissionsBeforeItIsLookedUp) {
  Config config;
  // A single grant named "main-window" covers window "main" with the default shell permission set.
  // That set lets through painted and toggle_maximize, but not start_dragging.
  config.grants = {{"main-window", {"main"}, {std::string(shell_default_permissions)}}};
  struct Case {
    const char* name;
    std::string_view window;
    bool own_page;
    std::string_view operation;
    std::expected<ShellOperation, std::string> want;
  } cases[] = {
      {"granted", "main", true, "shell:painted", ShellOperation::Painted},
      {"granted too", "main", true, "shell:toggle_maximize", ShellOperation::ToggleMaximize},
      {"in a set the window lacks", "main", true, "shell:start_dragging",
       std::unexpected("Command shell:start_dragging not allowed by ACL")},
      {"unknown to the shell", "main", true, "shell:explode", std::unexpected("Command shell:explode not found")},
      {"unknown, from a page not the application's", "main", false, "shell:explode",
       std::unexpected("Command shell:explode not allowed by ACL")},
      {"granted, from a page not the application's", "main", false, "shell:painted",
       std::unexpected("Command shell:painted not allowed by ACL")},
      {"from a window without a grant", "other", true, "shell:painted",
       std::unexpected("Command shell:painted not allowed by ACL")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(permitted_shell_operation(config, c.window, c.own_page, c.operation), c.want);
  }
}

// answer_envelope splices text that is already serialized JSON into "value" or "error" without
// re-encoding it. A null value still parses back as present and null.
TEST(PageMessage, AnswersTravelInAnEnvelopeThatReadsBackAsJson) {
  EXPECT_EQ(answer_envelope(true, R"({"a":[1,2]})"), R"({"ok":true,"value":{"a":[1,2]}})");
  EXPECT_EQ(answer_envelope(false, R"("Command x not found")"), R"({"ok":false,"error":"Command x not found"})");
  const auto back = nlohmann::json::parse(answer_envelope(true, "null"));
  EXPECT_TRUE(back.at("ok").get<bool>());
  EXPECT_TRUE(back.at("value").is_null());
}

TEST(PageMessage, EventsAreWrittenInPlainAsciiAndAnUnwritableOneIsDropped) {
  EXPECT_EQ(event_script("account", nlohmann::ordered_json{{"b", 1}, {"a", "caf\xc3\xa9 \xe2\x80\xa8"}}),
            R"(window.__VAND__&&window.__VAND__._event("account",{"b":1,"a":"caf\u00e9 \u2028"}))");
  // A name that would end the string early stays inside it.
  EXPECT_EQ(event_script("a\")+x(\"", nullptr), R"(window.__VAND__&&window.__VAND__._event("a\")+x(\"",null))");
  // Invalid UTF-8 in the name, or anywhere in the payload, gives nullopt instead of a script.
  EXPECT_EQ(event_script("bad \xff", nullptr), std::nullopt);
  EXPECT_EQ(event_script("account", nlohmann::ordered_json{{"t", "bad \xff"}}), std::nullopt);
}

}  // namespace
}  // namespace zv::webview
