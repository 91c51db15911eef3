// The shell's own rules, without a window: answers, permissions, the configuration and the page's files.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <zv/build_settings.h>

#include "app/config.h"
#include "app/embedded_files.h"
#include "support.h"

namespace zv::app {
namespace {

using testing::AnswerLog;
using testing::make_call;

// The 0xFF byte makes the JSON writer throw type_error 316. The responder records this as a
// rejection whose text is the exception message. Index 4 counts the bytes of "bad " (0 to 3), so
// 0xFF is at index 4.
TEST(Responder, AReplyTheWriterRefusesBecomesARejectionWithItsText) {
  AnswerLog log;
  log.responder("catalog").reply(nlohmann::json{{"name", std::string("bad \xff byte")}});
  ASSERT_EQ(log.all().size(), 1u);
  EXPECT_FALSE(log.all()[0].ok);
  EXPECT_EQ(nlohmann::json::parse(log.all()[0].json),
            "[json.exception.type_error.316] invalid UTF-8 byte at index 4: 0xFF");
}

TEST(Responder, RepliesAreWrittenInPlainAscii) {
  AnswerLog log;
  // U+2028 and U+2029 end lines in older script parsers; escaped, they cannot break the page's call.
  log.responder("x").reply(nlohmann::json{{"t", "caf\xc3\xa9 \xe2\x80\xa8 \xe2\x80\xa9"}});
  ASSERT_EQ(log.all().size(), 1u);
  EXPECT_EQ(log.all()[0].json, R"({"t":"caf\u00e9 \u2028 \u2029"})");
}

// A Responder destroyed without answering sends a rejection naming its command. The page's call
// therefore always gets an answer.
TEST(Responder, ABodyThatEndsWithoutAnsweringStillAnswers) {
  AnswerLog log;
  { webview::Responder forgotten = log.responder("refresh"); }
  ASSERT_EQ(log.all().size(), 1u);
  EXPECT_FALSE(log.all()[0].ok);
  EXPECT_EQ(log.all()[0].json, R"("Command refresh ended without an answer")");
}

// After the move, only b answers. Destroying the moved-from a adds no second entry, so the log
// holds exactly one.
TEST(Responder, AMovedResponderAnswersOnce) {
  AnswerLog log;
  webview::Responder a = log.responder("extras");
  webview::Responder b = std::move(a);
  b.reply(nlohmann::json(1));
  EXPECT_EQ(log.all().size(), 1u);
}

// Answering twice is treated as fatal. The process aborts with a message naming the command, which
// EXPECT_DEATH matches.
TEST(ResponderDeathTest, ASecondAnswerEndsTheProcess) {
  AnswerLog log;
  EXPECT_DEATH(
      {
        webview::Responder r = log.responder("extras");
        r.reply(nlohmann::json(1));
        r.reject("again");
      },
      "command extras answered twice");
}

// permission_refusal returns nullopt to allow a call, and the refusal text otherwise. A window
// other than main is refused, and so is a page the application does not serve, even for names that
// are not commands. Unknown names from main's own page pass, and are left to the dispatcher.
TEST(Permissions, OnlyTheOwnPageInWindowMainReachesTheCommands) {
  const webview::Config config = generate_config();
  struct Case {
    const char* name;
    const char* window;
    bool own_page;
    const char* command;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"a command from main", "main", true, "extras", std::nullopt},
      {"every command's allow is granted", "main", true, "update_vand", std::nullopt},
      {"a second window", "second", true, "extras", "Command extras not allowed by ACL"},
      {"a page the application does not serve", "main", false, "extras", "Command extras not allowed by ACL"},
      {"an unknown name from a strange page", "main", false, "Extras", "Command Extras not allowed by ACL"},
      {"an unknown name from main is left to the dispatcher", "main", true, "Extras", std::nullopt},
      {"window dragging is granted", "main", true, "shell:start_dragging", std::nullopt},
      {"the zoom toggle is granted", "main", true, "shell:toggle_maximize", std::nullopt},
      {"the page may say it has painted", "main", true, "shell:painted", std::nullopt},
      {"a strange page may not", "main", false, "shell:painted", "Command shell:painted not allowed by ACL"},
      {"shell operations from elsewhere", "main", false, "shell:start_dragging",
       "Command shell:start_dragging not allowed by ACL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(webview::permission_refusal(config, c.window, c.own_page, c.command), c.refusal);
  }
}

// Commands are spelled with underscores and their permissions with hyphens: sign_in is covered by
// allow-sign-in. A granted deny-download refuses download even though allow-download is still
// granted. Removing allow-sign-in refuses sign_in. Untouched commands stay allowed.
TEST(Permissions, AGrantedDenyOrAMissingAllowRefuses) {
  webview::Config config = generate_config();
  config.grants[0].permissions.push_back("deny-download");
  std::erase(config.grants[0].permissions, "allow-sign-in");
  EXPECT_EQ(webview::permission_refusal(config, "main", true, "download"), "Command download not allowed by ACL");
  EXPECT_EQ(webview::permission_refusal(config, "main", true, "sign_in"), "Command sign_in not allowed by ACL");
  EXPECT_EQ(webview::permission_refusal(config, "main", true, "extras"), std::nullopt);
}

// route_call's last argument says whether the page is the application's own. Refused calls are
// answered by route_call itself with the refusal text. Only the third call, from main's own page,
// reaches the handler, which replies ok.
TEST(Permissions, ARefusedCallNeverReachesTheHandler) {
  const webview::Config config = generate_config();
  int reached = 0;
  webview::InvokeHandler handler = [&](webview::Call& c) {
    ++reached;
    c.responder.reply(nlohmann::json(nullptr));
    return true;
  };
  AnswerLog log;
  webview::route_call(config, handler, make_call(log, "extras", nullptr, "main"), false);
  webview::route_call(config, handler, make_call(log, "extras", nullptr, "other"), true);
  webview::route_call(config, handler, make_call(log, "extras", nullptr, "main"), true);
  EXPECT_EQ(reached, 1);
  ASSERT_EQ(log.all().size(), 3u);
  EXPECT_EQ(log.all()[0].json, R"("Command extras not allowed by ACL")");
  EXPECT_EQ(log.all()[1].json, R"("Command extras not allowed by ACL")");
  EXPECT_TRUE(log.all()[2].ok);
}

TEST(Configuration, IdentityAndWindow) {
  const webview::Config c = generate_config();
  EXPECT_EQ(c.product_name, "ZEV VAND");
  EXPECT_EQ(c.version, "1.0.21");
  EXPECT_EQ(c.identifier, "com.zevaudio.vand");
  ASSERT_EQ(c.windows.size(), 1u);
  const webview::WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "ZEV VAND");
  EXPECT_TRUE(w.title_hidden);
  EXPECT_EQ(w.width, 1376);
  EXPECT_EQ(w.height, 768);
  EXPECT_EQ(w.min_width, 1032);
  EXPECT_EQ(w.min_height, 576);
  // The optional maximum sizes and the centering flag are all unset.
  EXPECT_FALSE(w.max_width || w.max_height || w.centered);
  EXPECT_EQ(w.background.r, 39);
  EXPECT_EQ(w.background.g, 39);
  EXPECT_EQ(w.background.b, 39);
  EXPECT_EQ(w.background.a, 255);
  EXPECT_TRUE(w.resizable && w.minimizable && w.maximizable && w.closable && w.visible && w.focus && w.decorations);
  EXPECT_FALSE(w.transparent || w.fullscreen || w.maximized || w.always_on_top);
  ASSERT_TRUE(w.buttons_inset.has_value());
  EXPECT_EQ(w.buttons_inset->x, 10);
  EXPECT_EQ(w.buttons_inset->y, 12);
}

// There are 38 permissions: one allow and one deny for each of 19 commands, each naming exactly
// one command. The grant has 21 entries, 19 of them allow- and none deny-. That leaves two entries
// with neither prefix.
TEST(Configuration, PermissionSetHasOnePairPerCommandAndOneGrant) {
  const webview::Config c = generate_config();
  ASSERT_EQ(c.permissions.size(), 38u);
  std::set<std::string> ids;
  for (const webview::Permission& p : c.permissions) {
    ids.insert(p.identifier);
    EXPECT_EQ(p.allow.size() + p.deny.size(), 1u) << p.identifier;
  }
  EXPECT_TRUE(ids.contains("allow-update-vand"));
  EXPECT_TRUE(ids.contains("deny-update-vand"));
  EXPECT_TRUE(ids.contains("allow-vand-state"));
  EXPECT_TRUE(ids.contains("deny-vand-state"));
  EXPECT_TRUE(ids.contains("allow-cancel-download"));
  ASSERT_EQ(c.grants.size(), 1u);
  EXPECT_EQ(c.grants[0].windows, std::vector<std::string>{"main"});
  std::size_t allows = 0;
  for (const std::string& id : c.grants[0].permissions) {
    EXPECT_FALSE(id.starts_with("deny-")) << id;
    allows += id.starts_with("allow-");
  }
  EXPECT_EQ(allows, 19u);
  EXPECT_EQ(c.grants[0].permissions.size(), 21u);
}

// Each hash has 53 characters. That is 8 for "'sha256-", 44 for the base64 of a 32-byte digest
// ending in one '=' pad, and 1 for the closing quote. Directives are listed alphabetically, and
// script-src carries both bridge hashes after 'self'.
TEST(Configuration, PolicyHeaderListsDirectivesAlphabeticallyWithTheBridgeHashes) {
  const webview::Config c = generate_config();
  const std::vector<std::string> hashes = webview::bridge_script_hashes();
  ASSERT_EQ(hashes.size(), 2u);
  for (const std::string& hash : hashes) {
    ASSERT_EQ(hash.size(), 53u);
    EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='"));
  }
  // One script for a window with a cover and one for a window without: they differ.
  EXPECT_NE(hashes[0], hashes[1]);
  EXPECT_EQ(webview::csp_header(c),
            "base-uri 'none'; connect-src 'none'; default-src 'self'; font-src 'self'; form-action 'none'; "
            "frame-ancestors 'none'; img-src 'self' data:; object-src 'none'; script-src 'self' " +
                hashes[0] + " " + hashes[1] + "; style-src 'self'");
}

// The configuration built on its own thread matches the direct one. It also carries one file per
// entry of the embedded table.
TEST(Configuration, BuiltOnAThreadOfItsOwn) {
  const webview::Config c = build_config_on_own_thread();
  EXPECT_EQ(c.identifier, "com.zevaudio.vand");
  EXPECT_EQ(c.files.size(), embedded_files().size());
}

// The test walks the frontend folder, skipping any path with a dot-named component. Every .js file
// counts as a module, and the table must hold only the other files plus one joined /app.js.
TEST(PageFiles, TheTableHoldsThePageFolderWithItsModulesJoinedIntoOneClassicScript) {
  const std::filesystem::path root = std::filesystem::path(ZV_SOURCE_DIR) / "frontend";
  std::set<std::string> kept;
  std::set<std::string> modules;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = "/" + std::filesystem::relative(e.path(), root).generic_string();
    if (!e.is_regular_file() || rel.find("/.") != std::string::npos) continue;
    (rel.ends_with(".js") ? modules : kept).insert(rel);
  }
  ASSERT_TRUE(modules.contains("/app.js"));
  ASSERT_GT(modules.size(), 1u);
  std::set<std::string> in_table;
  for (const webview::EmbeddedFile& f : embedded_files()) in_table.insert(std::string(f.path));
  std::set<std::string> want = kept;
  want.insert("/app.js");
  EXPECT_EQ(in_table, want);
  for (const char* must : {"/index.html", "/app.js", "/style.css"}) EXPECT_TRUE(in_table.contains(must)) << must;
  // Every other entry decompresses to the file's bytes.
  for (const std::string& path : kept) {
    // index.html is skipped here because its table copy is rewritten. The expected rewritten text
    // is built below.
    if (path == "/index.html") continue;
    EXPECT_EQ(webview::embedded_file(embedded_files(), path), test_support::read_file(root / path.substr(1))) << path;
  }
  // index.html loads the joined script as a classic one, where the module was loaded.
  std::string html = test_support::read_file(root / "index.html");
  const std::string tag = R"(<script type="module" src="app.js"></script>)";
  ASSERT_NE(html.find(tag), std::string::npos);
  // The module script tag becomes a plain classic script tag that loads the same app.js.
  html.replace(html.find(tag), tag.size(), R"(<script src="app.js"></script>)");
  // ... and names the site by the host this build talks to.
  const std::string site = R"(<meta name="site-host" content=")";
  const std::size_t at = html.find(site);
  ASSERT_NE(at, std::string::npos);
  const std::size_t end = html.find('"', at + site.size());
  // Only the meta content value is replaced. end is the closing quote, so the length is end minus
  // the position just after the opening quote.
  html.replace(at + site.size(), end - at - site.size(), build::site_host);
  EXPECT_EQ(webview::embedded_file(embedded_files(), "/index.html"), html);
  // app.js is the joined script: strict, as modules are, and fetching no module.
  const std::optional<std::string> joined = webview::embedded_file(embedded_files(), "/app.js");
  ASSERT_TRUE(joined);
  // The joined script must equal the file in ZV_PAGE_DIR. It must also be longer than the source
  // app.js, since other modules are joined into it.
  EXPECT_EQ(*joined, test_support::read_file(std::filesystem::path(ZV_PAGE_DIR) / "app.js"));
  EXPECT_TRUE(joined->starts_with("\"use strict\";")) << joined->substr(0, 40);
  EXPECT_GT(joined->size(), test_support::read_file(root / "app.js").size());
  for (const char* word : {"\nimport ", "\nexport ", "import(", "from './"}) {
    EXPECT_EQ(joined->find(word), std::string::npos) << word;
  }
}

// Lookup is by exact path. A missing leading slash or different capitals give nullopt. An entry
// whose stored bytes do not decompress also gives nullopt, not a fault.
TEST(PageFiles, PathsOutsideTheTableAndDamagedEntriesAreAbsent) {
  EXPECT_EQ(webview::embedded_file(embedded_files(), "/nothere.html"), std::nullopt);
  EXPECT_EQ(webview::embedded_file(embedded_files(), "index.html"), std::nullopt);
  EXPECT_EQ(webview::embedded_file(embedded_files(), "/INDEX.HTML"), std::nullopt);
  const webview::EmbeddedFile broken[] = {{"/a.txt", std::string_view("\x1b\x03\x00", 3), 99}};
  EXPECT_EQ(webview::embedded_file(broken, "/a.txt"), std::nullopt);
}

// The content type is chosen from the path's extension. Any extension not listed falls back to
// application/octet-stream.
TEST(PageFiles, ContentTypes) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html"},       {"/app.js", "text/javascript"},
      {"/style.css", "text/css"},         {"/img/plate.jpg", "image/jpeg"},
      {"/img/wordmark.png", "image/png"}, {"/x.svg", "image/svg+xml"},
      {"/font.woff2", "font/woff2"},      {"/unknown.bin", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(webview::content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace zv::app
