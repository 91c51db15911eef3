/*
 * Tests the checks that verify and verify_and_parse_manifest make on a manifest body and its
 * signature text: size, the signature line, the strict signature form, then schema, sequence
 * floor, expiry and entries. Bodies come from valid_body or a devsite::ManifestBuilder and are
 * signed with the development keys through the devsite helpers. Each case changes one thing and
 * compares kind_of of the result with an integer, where -1 means accepted. The integers follow the
 * order of kinds in the Sentences test, from 0 for too large to 8 for a damaged entry.
 */
#include "catalogue/manifest/verify.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <zv/build_settings.h>

#include "base/base64.h"
#include "support.h"

namespace zv::manifest::testing {
namespace {

using devsite::SigningKey;
using K = ManifestErrorKind;

// Re-encodes raw signature bytes after a case has cut, extended or altered them.
std::string base64(std::string_view bytes) { return base::base64_encode(bytes); }

// Key A maps to row 0 and any other key to row 1; KeyTableOrder checks that the table holds
// exactly these two ids in this order.
std::string key_id(SigningKey key) { return std::string(manifest_keys()[key == SigningKey::A ? 0 : 1].id); }

// The signed bytes are the build's signing context followed by the body, so a signature over the
// body alone must be refused as a bad signature.
std::string with_context(std::string_view body) { return std::string(build::signing_context) + std::string(body); }

// A body of exactly `size` bytes: a valid document padded with trailing white space.
std::string padded_body(std::size_t size) {
  std::string body = valid_body();
  // resize pads with spaces when size is larger and cuts the document when it is smaller, so
  // callers must pass at least the valid body's length.
  body.resize(size, ' ');
  return body;
}

// One signature-text case: sig builds the text from the body being verified, and want is the
// integer kind_of should return.
struct SigCase {
  const char* name;
  std::function<std::string(const std::string& body)> sig;
  int want;  // kind, or -1 for accepted
};

TEST(Verify, SignatureTextForms) {
  const std::string body = valid_body();
  const std::string id_a = key_id(SigningKey::A);
  // Drops the key id and the one space that signature_text puts after it, leaving only the Base64.
  // Both ids have the same length, so the same cut also works on key B's text.
  const auto b64_of = [&](const std::string& b) { return devsite::signature_text(b).substr(id_a.size() + 1); };
  // The raw signature bytes over context plus body, before Base64, for cases that change the byte
  // count.
  const auto raw = [&](const std::string& b) { return devsite::sign_raw(with_context(b)); };
  // The accepted cases show that any mix of Unicode white space may come before, between and after
  // the two pieces, including no-break and ideographic spaces and line separators. Zero-width
  // characters, a byte-order mark and U+180E do not count as separators. A 64-byte signature
  // encodes as 86 Base64 characters plus '=='. Cutting to 86 or 87 characters removes both padding
  // signs or one of them, and 63 or 65 raw bytes give the wrong length.
  const SigCase cases[] = {
      {"plain form", [&](auto& b) { return devsite::signature_text(b); }, -1},
      {"second key", [&](auto& b) { return devsite::signature_text(b, SigningKey::B); }, -1},
      {"leading tab", [&](auto& b) { return "\t" + devsite::signature_text(b); }, -1},
      {"trailing CR LF", [&](auto& b) { return devsite::signature_text(b) + "\r\n"; }, -1},
      {"no-break space between", [&](auto& b) { return id_a + "\u00A0" + b64_of(b); }, -1},
      {"ideographic space and line separator", [&](auto& b) { return "\u3000" + id_a + "\u2028\u2029 " + b64_of(b); },
       -1},
      {"every other separator of the set",
       [&](auto& b) { return "\v\f\u0085" + id_a + "\u1680\u2000\u200A\u202F\u205F" + b64_of(b) + "\u0085"; }, -1},
      {"Mongolian vowel separator is no separator", [&](auto& b) { return id_a + "\u180E" + b64_of(b); }, 1},
      {"byte-order mark is no separator", [&](auto& b) { return id_a + "\uFEFF" + b64_of(b); }, 1},
      {"third piece", [&](auto& b) { return devsite::signature_text(b) + " comment"; }, 1},
      {"empty text", [](auto&) { return std::string(); }, 1},
      {"white space only", [](auto&) { return std::string(" \t\r\n"); }, 1},
      {"lone key id", [&](auto&) { return id_a; }, 1},
      {"zero-width space is no separator", [&](auto& b) { return id_a + "\u200B" + b64_of(b); }, 1},
      {"unknown id with broken Base64", [](auto&) { return std::string("manifest-20991231-z !!!not-base64"); }, 2},
      {"id differing in case", [&](auto& b) { return "Manifest-20261115-a " + b64_of(b); }, 2},
      {"missing padding", [&](auto& b) { return id_a + " " + b64_of(b).substr(0, 86); }, 1},
      {"one '=' of two", [&](auto& b) { return id_a + " " + b64_of(b).substr(0, 87); }, 1},
      {"extra '='", [&](auto& b) { return id_a + " " + b64_of(b) + "="; }, 1},
      {"'=' inside",
       [&](auto& b) {
         std::string s = b64_of(b);
         // Position 10 lies inside the data, where '=' may not appear.
         s[10] = '=';
         return id_a + " " + s;
       },
       1},
      {"url-safe '-'",
       [&](auto& b) {
         std::string s = b64_of(b);
         // '-' and '_' come from the URL-safe alphabet, not from the standard one this text must
         // use.
         s[0] = '-';
         return id_a + " " + s;
       },
       1},
      {"url-safe '_'",
       [&](auto& b) {
         std::string s = b64_of(b);
         s[0] = '_';
         return id_a + " " + s;
       },
       1},
      {"byte above 127 in the Base64",
       [&](auto& b) {
         std::string s = b64_of(b);
         // A byte outside ASCII in place of character 40 must fail the Base64 parse rather than be
         // skipped.
         s[40] = '\xB8';
         return id_a + " " + s;
       },
       1},
      {"63 bytes", [&](auto& b) { return id_a + " " + base64(raw(b).substr(0, 63)); }, 1},
      {"65 bytes", [&](auto& b) { return id_a + " " + base64(raw(b) + "x"); }, 1},
      {"non-zero bits after the last byte",
       [&](auto& b) {
         std::string s = b64_of(b);
         // The 86th character carries 2 bits of data and 4 that must be zero.
         const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
         // Setting the lowest of the 6 bits always changes one of the must-be-zero bits, because a
         // valid 86th character has all 4 low bits clear. The 2 data bits stay the same, so only
         // the strict check can refuse it.
         s[85] = alphabet[alphabet.find(s[85]) | 1];
         return id_a + " " + s;
       },
       1},
      {"signature without the signing context", [&](auto& b) { return id_a + " " + base64(devsite::sign_raw(b)); }, 3},
      {"other key's signature under this id",
       [&](auto& b) { return id_a + " " + devsite::signature_text(b, SigningKey::B).substr(id_a.size() + 1); }, 3},
      {"signature of another body", [&](auto& b) { return devsite::signature_text(b + " "); }, 3},
  };
  for (const SigCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case verifies the same valid body, and SCOPED_TRACE names the case in any failure
    // message.
    EXPECT_EQ(kind_of(verify(body, c.sig(body))), c.want);
  }
}

// The strict form: a verifier that reduces s or multiplies by the cofactor would take these.
TEST(Verify, StrictSignatureForm) {
  const std::string body = valid_body();
  const std::string id_a = key_id(SigningKey::A);

  // s + L, the group order added to a valid signature's scalar: the same value modulo L, but not canonical.
  std::string sig = devsite::sign_raw(with_context(body));
  static constexpr unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                              0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                              0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // s is held in bytes 32 to 63 of the raw signature, little-endian. The loop adds the order's
  // bytes to it with a carry, from the least significant byte up.
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = static_cast<unsigned char>(sig[32 + i]) + order[i] + carry;
    sig[32 + i] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  // A carry out of the top byte would mean s + L no longer fits in 32 bytes, and the case would
  // then test nothing.
  ASSERT_EQ(carry, 0u);
  // The text is well formed, so the refusal must be a bad signature (3) and not a parse error.
  EXPECT_EQ(kind_of(verify(body, id_a + " " + base64(sig))), 3);

  // The neutral point as public key and as R with s = 0: [0]B - [k]A equals R for every message.
  std::array<unsigned char, 32> neutral{};
  // Little-endian y = 1 with the sign bit clear encodes the neutral point.
  neutral[0] = 1;
  // A one-row key table whose only key is the neutral point, passed in place of manifest_keys.
  const KeyRow small_order[] = {{"small", neutral}};
  std::string forged(64, '\0');
  // Byte 0 = 1 makes R the neutral point, and the 32 zero bytes after R make s = 0.
  forged[0] = 1;
  auto r = verify_and_parse_manifest(body, "small " + base64(forged), small_order, 0, test_now, ExpiredLists::Refuse);
  EXPECT_EQ(kind_of(r), 3);

  // A key row that is no curve point (y = 2 has no x on the curve).
  std::array<unsigned char, 32> off_curve{};
  off_curve[0] = 2;
  // The row keeps key A's id, so the id in the text is found; only the key itself fails to decode.
  const KeyRow broken[] = {{id_a, off_curve}};
  r = verify_and_parse_manifest(body, devsite::signature_text(body), broken, 0, test_now, ExpiredLists::Refuse);
  EXPECT_EQ(kind_of(r), 3);
}

TEST(Verify, UnknownKeyCarriesTheIdAsReceived) {
  // Spaces around both pieces are trimmed, but the id keeps its upper-case A, which matches no
  // table row.
  auto r = verify(valid_body(), "  manifest-20261115-A  AAAA");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::UnknownKey);
  EXPECT_EQ(r.error().text, "manifest-20261115-A");
}

TEST(Verify, OnlyTheGivenKeyTableCounts) {
  const std::string body = valid_body();
  // subspan(1) leaves only key B's row, so a signature made with key A finds no matching id.
  const std::span<const KeyRow> only_b = manifest_keys().subspan(1);
  auto r = verify_and_parse_manifest(body, devsite::signature_text(body), only_b, 0, test_now, ExpiredLists::Refuse);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::UnknownKey);
}

TEST(Verify, SizeBoundaryComesFirst) {
  const std::string at_limit = padded_body(max_manifest_bytes);
  // A body of exactly max_manifest_bytes is accepted.
  EXPECT_EQ(kind_of(verify(at_limit, devsite::signature_text(at_limit))), -1);
  const std::string over = padded_body(max_manifest_bytes + 1);
  // One byte more is refused as too large (0), even with a text that could never parse, so the
  // size check comes before the signature text is read.
  EXPECT_EQ(kind_of(verify(over, devsite::signature_text(over))), 0);
  EXPECT_EQ(kind_of(verify(over, "garbage")), 0);
}

TEST(Verify, EveryChangedByteBreaksTheSignature) {
  const std::string body = valid_body();
  const std::string sig = devsite::signature_text(body);
  // A changed letter, a changed white-space byte, one byte cut, one byte added.
  std::string letter = body;
  // Replaces the first character of the first "ZEV Comp" in the body, so valid_body must contain
  // that text.
  letter[body.find("ZEV Comp")] = 'X';
  std::string space = body;
  // Only the first newline becomes a space, so only white space changes.
  space[body.find('\n')] = ' ';
  const std::vector<std::string> changed = {letter, space, body.substr(0, body.size() - 1), body + "\n"};
  // Each altered body keeps the original signature, so each must be refused as a bad signature (3)
  // rather than as unreadable.
  for (const std::string& b : changed) EXPECT_EQ(kind_of(verify(b, sig)), 3);
}

TEST(Verify, DocumentAndSchema) {
  devsite::ManifestBuilder schema3;
  schema3.manifest.schema = 3;
  // A schema-3 body whose records do not fit is unreadable (4), while a well-formed schema-3
  // document is refused for its schema (5).
  std::string schema3_ill = R"({"schema":3,"seq":1,"generated":"","expires":"2099-01-01T00:00:00Z","products":[]})";
  const struct {
    const char* name;
    std::string body;
    int want;
  } cases[] = {
      {"empty body", "", 4},
      {"byte-order mark", "\xEF\xBB\xBF" + valid_body(), 4},
      {"not JSON", "<html>not found</html>", 4},
      {"schema 3, records no longer fit", schema3_ill, 4},
      {"schema 3, well-formed", schema3.to_json(), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each body is genuinely signed, so every refusal comes from reading the document after the
    // signature has held.
    auto r = verify(c.body, devsite::signature_text(c.body));
    EXPECT_EQ(kind_of(r), c.want);
    // An unreadable refusal must carry a non-empty text.
    if (!r && r.error().kind == K::Unreadable) {
      EXPECT_FALSE(r.error().text.empty());
    }
    if (!r && r.error().kind == K::Schema) {
      // A schema refusal reports the number the document declared.
      EXPECT_EQ(r.error().schema, 3u);
    }
  }
}

TEST(Verify, SequenceFloor) {
  devsite::ManifestBuilder b;
  b.manifest.seq = 42;
  const std::string body = b.to_json();
  const std::string sig = devsite::signature_text(body);
  // A floor above the list's seq refuses it and reports both numbers.
  auto older = verify(body, sig, 43);
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error().kind, K::OlderSeq);
  EXPECT_EQ(older.error().seq, 42u);
  EXPECT_EQ(older.error().floor, 43u);
  // A floor equal to seq passes, and floor 0 lets any list through.
  EXPECT_TRUE(verify(body, sig, 42));
  EXPECT_TRUE(verify(body, sig, 0));

  b.manifest.seq = 41;
  const std::string body41 = b.to_json();
  // seq 41 under floor 42 is refused as older (6).
  EXPECT_EQ(kind_of(verify(body41, devsite::signature_text(body41), 42)), 6);
}

struct ExpiryCase {
  const char* name;
  std::string expires;
  // want_refused and want_allowed hold kind_of results; stale is checked only when the Allow call
  // accepts the list.
  int want_refused;  // kind with expired lists refused (-1 accepted)
  int want_allowed;  // kind with expired lists allowed
  bool stale;        // when accepted with expired lists allowed
};

TEST(Verify, Expiry) {
  // The cases show test_now as 2026-12-01T00:00:00Z: a list that expires at exactly that instant
  // is already expired, and one that expires a nanosecond later is not. Offsets are applied before
  // comparing, so 01:00+02:00 is 23:00Z the day before and expired, while 23:00-02:00 is 01:00Z
  // and still valid. Malformed text (8) fails the same way under both policies, and Allow turns
  // every expiry into acceptance with stale set.
  const ExpiryCase cases[] = {
      {"equal to now", "2026-12-01T00:00:00Z", 7, -1, true},
      {"one nanosecond after now", "2026-12-01T00:00:00.000000001Z", -1, -1, false},
      {"one nanosecond before now", "2026-11-30T23:59:59.999999999Z", 7, -1, true},
      {"lower-case separators", "2026-12-01t00:00:00.000000001z", -1, -1, false},
      {"offset names the same instant as now", "2026-12-01T02:00:00+02:00", 7, -1, true},
      {"wall clock after now, instant before", "2026-12-01T01:00:00+02:00", 7, -1, true},
      {"wall clock before now, instant after", "2026-11-30T23:00:00-02:00", -1, -1, false},
      {"fraction and offset, past", "2026-11-30T10:00:00.5+01:00", 7, -1, true},
      {"far future", "9999-12-31T23:59:59Z", -1, -1, false},
      {"month 13", "2026-13-01T00:00:00Z", 8, 8, false},
      {"30 February", "2028-02-30T00:00:00Z", 8, 8, false},
      {"plain word", "tomorrow", 8, 8, false},
      {"no offset", "2099-12-01T00:00:00", 8, 8, false},
      {"date only", "2099-12-01", 8, 8, false},
      {"space as separator", "2099-12-01 00:00:00Z", 8, 8, false},
      {"empty fraction", "2099-12-01T00:00:00.Z", 8, 8, false},
  };
  for (const ExpiryCase& c : cases) {
    SCOPED_TRACE(c.name);
    devsite::ManifestBuilder b;
    b.manifest.expires = c.expires;
    const std::string body = b.to_json();
    const std::string sig = devsite::signature_text(body);
    auto refused = verify(body, sig, 0, test_now, ExpiredLists::Refuse);
    EXPECT_EQ(kind_of(refused), c.want_refused);
    if (!refused && refused.error().kind == K::Expired) {
      EXPECT_EQ(refused.error().text, c.expires);
      // The sentence quotes the expires text as received, with its offset and fraction.
      EXPECT_EQ(feed_problem_text(refused.error()),
                "VAND could not use its product info: it is out of date (it expired on " + c.expires + ").");
    }
    if (!refused && refused.error().kind == K::DamagedEntry) {
      // A malformed expires value is reported as a damaged entry named "expires".
      EXPECT_EQ(refused.error().text, "expires");
    }
    auto allowed = verify(body, sig, 0, test_now, ExpiredLists::Allow);
    EXPECT_EQ(kind_of(allowed), c.want_allowed);
    if (allowed) {
      EXPECT_EQ(allowed->stale, c.stale);
    }
  }
}

TEST(Verify, ExpiryComesBeforeTheEntries) {
  devsite::ManifestBuilder b;
  // This date lies before test_now, so Refuse stops at the expiry before reading the entries.
  b.manifest.expires = "2026-11-01T00:00:00Z";
  b.product("zev-comp").access = "owned";
  const std::string body = b.to_json();
  const std::string sig = devsite::signature_text(body);
  EXPECT_EQ(kind_of(verify(body, sig, 0, test_now, ExpiredLists::Refuse)), 7);
  auto allowed = verify(body, sig, 0, test_now, ExpiredLists::Allow);
  ASSERT_FALSE(allowed);
  // With Allow the expiry no longer stops the list, so the bad entry is found and named as the
  // product id and then the field.
  EXPECT_EQ(allowed.error().kind, K::DamagedEntry);
  EXPECT_EQ(allowed.error().text, "zev-comp: access");
}

// Each gate after the signature is passed in the order schema, sequence floor, "expires" text, expiry, entries:
// a list that fails two of them is refused for the earlier one.
TEST(Verify, GateOrderWithTwoFailures) {
  struct Case {
    const char* name;
    std::function<void(devsite::ManifestBuilder&)> spoil;
    std::uint64_t floor;
    int want;
    std::string text;  // of a refusal for a damaged entry or an expiry
  };
  auto schema3 = [](devsite::ManifestBuilder& b) { b.manifest.schema = 3; };
  auto seq5 = [](devsite::ManifestBuilder& b) { b.manifest.seq = 5; };
  auto bad_expires = [](devsite::ManifestBuilder& b) { b.manifest.expires = "someday"; };
  auto expired = [](devsite::ManifestBuilder& b) { b.manifest.expires = "2026-11-01T00:00:00Z"; };
  auto bad_entry = [](devsite::ManifestBuilder& b) { b.product("zev-comp").access = "owned"; };
  // Applies f and then g to the same builder through the comma operator, so one list fails two
  // gates.
  auto both = [](auto f, auto g) { return [=](devsite::ManifestBuilder& b) { f(b), g(b); }; };
  // Floor 6 is set only where seq 5 must fail it; elsewhere floor 0 lets the sequence pass.
  const Case cases[] = {
      {"schema before the sequence floor", both(schema3, seq5), 6, 5, ""},
      {"schema before the expires text", both(schema3, bad_expires), 0, 5, ""},
      {"schema before the expiry", both(schema3, expired), 0, 5, ""},
      {"sequence floor before the expires text", both(seq5, bad_expires), 6, 6, ""},
      {"sequence floor before the expiry", both(seq5, expired), 6, 6, ""},
      {"sequence floor before the entries", both(seq5, bad_entry), 6, 6, ""},
      {"expires text before the entries", both(bad_expires, bad_entry), 0, 8, "expires"},
      {"expiry before the entries", both(expired, bad_entry), 0, 7, "2026-11-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devsite::ManifestBuilder b;
    c.spoil(b);
    const std::string body = b.to_json();
    // The default arguments refuse expired lists, which is why the "expiry before the entries"
    // case expects 7.
    auto r = verify(body, devsite::signature_text(body), c.floor);
    EXPECT_EQ(kind_of(r), c.want);
    // An empty text in a case means the refusal text is not checked.
    if (!r && !c.text.empty()) {
      EXPECT_EQ(r.error().text, c.text);
    }
  }
}

TEST(Verify, AcceptedListIsReadWhole) {
  devsite::ManifestBuilder b;
  b.manifest.seq = 7;
  // The builder already holds one product, so this makes two.
  b.manifest.products.emplace("zev-verb", devsite::default_product("zev-verb", "ZEV Verb"));
  const std::string body = b.to_json();
  auto r = verify(body, devsite::signature_text(body), 7);
  // On failure, prints the kind as a number followed by its text.
  ASSERT_TRUE(r) << static_cast<int>(r.error().kind) << " " << r.error().text;
  EXPECT_FALSE(r->stale);
  EXPECT_EQ(r->manifest.seq, 7u);
  ASSERT_EQ(r->manifest.products.size(), 2u);
  EXPECT_EQ(r->manifest.products.at("zev-verb").name, "ZEV Verb");
  // The vand record is read as well, with the version the builder gives by default.
  ASSERT_TRUE(r->manifest.vand);
  EXPECT_EQ(r->manifest.vand->version, "1.0.21");
}

TEST(Verify, Sentences) {
  const struct {
    ManifestError error;
    const char* sentence;
  } cases[] = {
      {{K::TooLarge}, "VAND could not use its product info: it was too large to be genuine."},
      {{K::SignatureText}, "VAND could not confirm its product info came from ZEV AUDIO, so it ignored it."},
      {{K::UnknownKey, "x"}, "VAND could not confirm its product info came from ZEV AUDIO, so it ignored it."},
      {{K::BadSignature}, "VAND could not confirm its product info came from ZEV AUDIO, so it ignored it."},
      {{K::Unreadable, "at byte 0"}, "VAND could not use its product info: it was damaged on the way."},
      {{K::Schema}, "VAND could not use its product info. A newer ZEV VAND is needed to read it."},
      {{K::OlderSeq}, "VAND could not use its product info: it was older than what VAND already has."},
      {{K::Expired, "2026-11-30T10:00:00.5+01:00"},
       "VAND could not use its product info: it is out of date (it expired on 2026-11-30T10:00:00.5+01:00)."},
      {{K::DamagedEntry, "zev-comp: version"}, "VAND could not use its product info: it has a damaged entry."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    EXPECT_EQ(feed_problem_text(c.error), c.sentence);
  }
  // feed_refusal_reason gives only the clause after the colon, without the prefix or the closing
  // period.
  EXPECT_EQ(feed_refusal_reason({K::OlderSeq}), "it was older than what VAND already has");
}

TEST(Verify, KeyTableOrder) {
  // key_id depends on row 0 being key A and row 1 being key B.
  ASSERT_EQ(manifest_keys().size(), 2u);
  EXPECT_EQ(manifest_keys()[0].id, "manifest-20261115-a");
  EXPECT_EQ(manifest_keys()[1].id, "manifest-20261115-b");
}

}  // namespace
}  // namespace zv::manifest::testing
