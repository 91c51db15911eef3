/*
 * Tests read_manifest_document, which turns JSON text into a Manifest or returns a non-empty error
 * text. Most cases take base, a small document holding every record, and change one spot of it
 * through replace. The rules shown: integers must be plain unsigned decimals that fit their field.
 * Record keys must not repeat, though map keys take their later value. Unknown keys are skipped
 * but must still be well-formed. Text must be valid UTF-8 with valid escapes. Nesting stops at 64
 * levels and size at max_manifest_bytes.
 */
#include "catalogue/manifest/reader.h"

#include <gtest/gtest.h>

#include "support.h"

namespace zv::manifest::testing {
namespace {

// A small valid document with every record present; cases below change one spot of it.
const std::string base = R"({
  "schema": 2, "seq": 5, "generated": "g", "expires": "2099-01-01T00:00:00Z",
  "products": {
    "zev-comp": {
      "name": "ZEV Comp", "version": "1.0.0", "released": "2026-01-01", "notes": {"en": "Hi"}, "access": "public",
      "mac": {"route": "/m.pkg", "bytes": 10, "sha256": "s", "files": [{"format": "au", "name": "A.component"}],
              "components": []},
      "win": {"route": "/w.exe", "bytes": 11, "sha256": "s", "kind": "inno"},
      "previous": {"version": "0.9.0", "mac": {"route": "/p", "bytes": 1, "sha256": "s"},
                   "win": {"route": "/q", "bytes": 1, "sha256": "s"}},
      "manual": {"route": "/m.pdf", "bytes": 3, "sha256": "s"}
    }
  },
  "vand": {"version": "1.0.21", "notes": {"en": "x"}, "mac": {"route": "/v", "bytes": 1, "sha256": "s"},
           "win": {"route": "/v", "bytes": 1, "sha256": "s"}}
})";

// Only the first occurrence is replaced. A pattern that is not found aborts the run, so a mistyped
// case cannot quietly test the unchanged base. The text is taken by value, so base itself never
// changes.
std::string replace(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) std::abort();
  return text.replace(at, from.size(), to);
}

// Fields absent from base are also checked. mac has no kind, so it is an empty optional; win has
// no files, so it is an empty list; vand has no released date.
TEST(Reader, ReadsEveryRecord) {
  auto m = read_manifest_document(base);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->schema, 2u);
  EXPECT_EQ(m->seq, 5u);
  const Product& p = m->products.at("zev-comp");
  EXPECT_EQ(p.released, "2026-01-01");
  EXPECT_EQ(p.mac.bytes, 10u);
  ASSERT_EQ(p.mac.files.size(), 1u);
  EXPECT_EQ(p.mac.files[0].name, "A.component");
  EXPECT_FALSE(p.mac.kind);
  EXPECT_EQ(p.win.kind, "inno");
  EXPECT_TRUE(p.win.files.empty());
  ASSERT_TRUE(p.previous);
  EXPECT_EQ(p.previous->win.route, "/q");
  ASSERT_TRUE(p.manual);
  EXPECT_EQ(p.manual->bytes, 3u);
  ASSERT_TRUE(m->vand);
  EXPECT_FALSE(m->vand->released);
}

// Whatever the builder writes must read back, with the file list count and the manual's route
// intact.
TEST(Reader, BuilderOutputRoundTrips) {
  devsite::ManifestBuilder b;
  b.product("zev-comp").manual = Asset{"/manual.pdf", 100, std::string(64, 'a')};
  auto m = read_manifest_document(b.to_json());
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->products.at("zev-comp").mac.files.size(), b.manifest.products.at("zev-comp").mac.files.size());
  EXPECT_EQ(m->products.at("zev-comp").manual->route, "/manual.pdf");
}

struct Case {
  const char* name;
  std::string text;
  bool readable;
};

TEST(Reader, ReadingRules) {
  // clang-format off
  const Case cases[] = {
      // Unknown keys: skipped, but must still be well-formed.
      {"unknown boolean in a product", replace(base, R"("name": "ZEV Comp",)", R"("name": "ZEV Comp", "beta": true,)"), true},
      {"unknown nested value", replace(base, R"("seq": 5,)", R"("seq": 5, "x": {"a": [1, -2.5e3, null, {"b": []}]},)"), true},
      {"unknown malformed value", replace(base, R"("seq": 5,)", R"("seq": 5, "x": [1,],)"), false},
      {"unknown key differing in case only", replace(base, R"("schema": 2,)", R"("Schema": 2,)"), false},
      // Repeated keys.
      {"record key twice", replace(base, R"("seq": 5,)", R"("seq": 5, "seq": 6,)"), false},
      {"record key twice, once escaped", replace(base, R"("seq": 5,)", R"("seq": 5, "s\u0065q": 6,)"), false},
      {"package key twice", replace(base, R"("bytes": 10,)", R"("bytes": 10, "bytes": 10,)"), false},
      {"optional key twice with null", replace(base, R"("kind": "inno")", R"("kind": null, "kind": "inno")"), false},
      // Integers.
      {"schema as fraction", replace(base, R"("schema": 2,)", R"("schema": 2.0,)"), false},
      {"schema with exponent", replace(base, R"("schema": 2,)", R"("schema": 2e0,)"), false},
      {"seq quoted", replace(base, R"("seq": 5,)", R"("seq": "5",)"), false},
      {"seq negative", replace(base, R"("seq": 5,)", R"("seq": -5,)"), false},
      {"seq minus zero", replace(base, R"("seq": 5,)", R"("seq": -0,)"), false},
      {"seq with leading zero", replace(base, R"("seq": 5,)", R"("seq": 05,)"), false},
      {"seq largest", replace(base, R"("seq": 5,)", R"("seq": 18446744073709551615,)"), true},
      {"seq one above largest", replace(base, R"("seq": 5,)", R"("seq": 18446744073709551616,)"), false},
      {"schema above 32 bits", replace(base, R"("schema": 2,)", R"("schema": 4294967296,)"), false},
      {"bytes with exponent", replace(base, R"("bytes": 10,)", R"("bytes": 1e3,)"), false},
      // Required, optional, default-empty.
      {"required field missing", replace(base, R"("generated": "g",)", ""), false},
      {"products missing", replace(base, R"("products": {)", R"("x": {)"), false},
      {"empty products", R"({"schema":2,"seq":1,"generated":"","expires":"","products":{}})", true},
      {"optional null", replace(base, R"("released": "2026-01-01",)", R"("released": null,)"), true},
      {"optional record null", replace(base, R"("vand": {)", R"("vand": null, "ignored": {)"), true},
      {"default-empty list null", replace(base, R"("components": [])", R"("components": null)"), false},
      {"required field null", replace(base, R"("access": "public")", R"("access": null)"), false},
      {"wrong type", replace(base, R"("name": "ZEV Comp")", R"("name": 7)"), false},
      {"text list holding a number", replace(base, R"("components": [])", R"("components": [1])"), false},
      // Record forms.
      {"record as an array", replace(base, R"({"route": "/w.exe", "bytes": 11, "sha256": "s", "kind": "inno"})",
                                     R"(["/w.exe", 11, "s"])"),
       false},
      {"top-level array", "[2, 5, \"g\", \"e\", {}]", false},
      // Surroundings.
      {"trailing white space", base + " \r\n\t", true},
      {"trailing value", base + " {}", false},
      {"trailing garbage", base + "x", false},
      {"byte-order mark", "\xEF\xBB\xBF" + base, false},
      {"form feed between tokens", replace(base, R"("seq": 5,)", "\"seq\":\f5,"), false},
      {"no-break space between tokens", replace(base, R"("seq": 5,)", "\"seq\":\u00A05,"), false},
      {"empty", "", false},
      {"white space only", "  ", false},
      {"cut short", base.substr(0, base.size() / 2), false},
      // Texts.
      {"escapes and a surrogate pair", replace(base, R"("name": "ZEV Comp")", R"("name": "\"\\\/\b\f\n\r\t\u00e9\ud83c\udfb9")"), true},
      {"lone high surrogate", replace(base, R"("name": "ZEV Comp")", R"("name": "\ud83c")"), false},
      {"lone low surrogate", replace(base, R"("name": "ZEV Comp")", R"("name": "\udfb9x")"), false},
      {"bad escape", replace(base, R"("name": "ZEV Comp")", R"("name": "\x41")"), false},
      {"raw control character", replace(base, R"("name": "ZEV Comp")", "\"name\": \"ZEV\tComp\""), false},
      {"invalid UTF-8", replace(base, R"("name": "ZEV Comp")", "\"name\": \"ZEV \xC3\x28\""), false},
      {"overlong UTF-8", replace(base, R"("name": "ZEV Comp")", "\"name\": \"\xC0\xAF\""), false},
      {"encoded surrogate", replace(base, R"("name": "ZEV Comp")", "\"name\": \"\xED\xA0\x80\""), false},
      {"invalid UTF-8 in an unknown key's text", replace(base, R"("seq": 5,)", "\"seq\": 5, \"x\": \"\xFF\","), false},
      {"literal misspelt", replace(base, R"("seq": 5,)", R"("seq": 5, "x": nul,)"), false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = read_manifest_document(c.text);
    // On a failure the reader's own error text is printed, which shows why a case was refused.
    EXPECT_EQ(m.has_value(), c.readable) << (m ? std::string() : m.error());
    if (!m) {
      // Every refusal must carry some text; an empty error is treated as a fault even when refusal
      // was expected.
      EXPECT_FALSE(m.error().empty());
    }
  }
}

TEST(Reader, DecodesEscapes) {
  auto m =
      read_manifest_document(replace(base, R"("name": "ZEV Comp")", R"("name": "\"\\\/\b\f\n\r\t\u00e9\ud83c\udfb9")"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->products.at("zev-comp").name, "\"\\/\b\f\n\r\t\u00e9\U0001F3B9");
}

// Keys inside maps, unlike record keys, may repeat, and the later value wins. Ids iterate in byte
// order, so "B" (0x42) comes before "a" (0x61) and "b" (0x62). The second "B" replaces the one
// named "old". The notes keep two keys, with "en" holding "second".
TEST(Reader, MapsKeepTheLaterValueAndByteOrder) {
  const std::string product = R"({"name": "N", "version": "1.0.0", "notes": {"en": "first", "de": "d", "en": "second"},
    "access": "public", "mac": {"route": "/", "bytes": 1, "sha256": "s"}, "win": {"route": "/", "bytes": 1, "sha256": "s"}})";
  const std::string text = R"({"schema": 2, "seq": 1, "generated": "", "expires": "", "products": {)"
                           R"("b": )" +
                           product + R"(, "a": )" + product + R"(, "B": )" +
                           replace(product, R"("name": "N")", R"("name": "old")") + R"(, "B": )" + product + "}}";
  auto m = read_manifest_document(text);
  ASSERT_TRUE(m) << m.error();
  std::vector<std::string> ids;
  for (const auto& [id, p] : m->products) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ(m->products.at("B").name, "N");
  EXPECT_EQ(m->products.at("a").notes.at("en"), "second");
  EXPECT_EQ(m->products.at("a").notes.size(), 2u);
}

// 40 levels pass, while 1000 and 200000 are refused. The unclosed 200000-level text must also come
// back as a refusal, and the process has to survive for the test to finish.
TEST(Reader, DeepNestingIsRefusedWithoutCrashing) {
  const auto nested = [](std::size_t depth) {
    return replace(base, R"("seq": 5,)",
                   "\"seq\": 5, \"x\": " + std::string(depth, '[') + std::string(depth, ']') + ",");
  };
  EXPECT_TRUE(read_manifest_document(nested(40)));
  EXPECT_FALSE(read_manifest_document(nested(1000)));
  EXPECT_FALSE(read_manifest_document(nested(200000)));
  // Unclosed, as a hostile document would be.
  EXPECT_FALSE(read_manifest_document("{\"x\":" + std::string(200000, '[')));
}

// Skipped values may nest up to the depth limit, arrays and objects alike; a document as deep as the size
// limit allows is refused as unreadable, also through the whole verification.
TEST(Reader, NestingAndSizeLimits) {
  // d empty arrays add d levels below the document's object. The objects helper wraps the value 1
  // in d objects, so the 1 itself takes one more level.
  const auto arrays = [](std::size_t depth) {
    return replace(base, R"("seq": 5,)",
                   "\"seq\": 5, \"x\": " + std::string(depth, '[') + std::string(depth, ']') + ",");
  };
  const auto objects = [](std::size_t depth) {
    std::string v = "1";
    for (std::size_t i = 0; i < depth; ++i) v = "{\"a\":" + v + "}";
    return replace(base, R"("seq": 5,)", "\"seq\": 5, \"x\": " + v + ",");
  };
  // 64 levels in all: the document's own object is the first, a value inside the deepest container the last.
  EXPECT_TRUE(read_manifest_document(arrays(63)));
  // Counting the document's object as level 1, arrays(63) reaches 64 levels and passes, and
  // arrays(64) reaches 65 and is refused. With objects, 1 + 62 objects + the value 1 makes 64, and
  // objects(63) makes 65.
  EXPECT_FALSE(read_manifest_document(arrays(64)));
  EXPECT_TRUE(read_manifest_document(objects(62)));
  EXPECT_FALSE(read_manifest_document(objects(63)));

  // A minimal valid prefix whose "x" key receives the deep value. The final "}" closes the
  // document.
  const std::string head = R"({"schema":2,"seq":1,"generated":"","expires":"2099-01-01T00:00:00Z","products":{},"x":)";
  // Each level costs two bytes, "[" and "]", and one byte is left for the closing "}". For
  // example, a limit of 1000 and a 100-byte head give depth 449, and a total of 100 + 898 + 1 =
  // 999 bytes.
  const std::size_t depth = (max_manifest_bytes - head.size() - 1) / 2;
  const std::string deepest = head + std::string(depth, '[') + std::string(depth, ']') + "}";
  ASSERT_LE(deepest.size(), max_manifest_bytes);
  // Together the two asserts show that deepest fits the limit and that one more pair of brackets
  // would not, so this is the deepest document the size limit allows.
  ASSERT_GT(deepest.size() + 2, max_manifest_bytes);
  // The document is refused for its depth, far past 64 levels, even though its size is within the
  // limit.
  EXPECT_FALSE(read_manifest_document(deepest));
  // Through the whole verification, with a valid signature, the refusal reaches the caller as the
  // Unreadable kind.
  EXPECT_EQ(kind_of(verify(deepest, devsite::signature_text(deepest))),
            static_cast<int>(ManifestErrorKind::Unreadable));
  // A document of nothing but "{" at exactly the limit is both unclosed and far too deep, and must
  // still be refused.
  EXPECT_FALSE(read_manifest_document(std::string(max_manifest_bytes, '{')));
}

}  // namespace
}  // namespace zv::manifest::testing
