/*
 * Checks a signed manifest and returns either a ParsedManifest or a ManifestError whose kind and
 * fields name the gate that refused it. verify_and_parse_manifest returns at the first failing
 * gate, so no later check runs on input an earlier one refused. The key rows are whatever span the
 * caller passes, for example the build's table from manifest_keys(). The two feed_ functions turn
 * an error into the sentence the user reads.
 */
#include "catalogue/manifest/verify.h"

#include <sodium.h>

#include <cstdlib>
#include <cstdio>
#include <vector>
#include <zv/build_settings.h>

#include "catalogue/manifest/entries.h"
#include "catalogue/manifest/reader.h"
#include "catalogue/manifest/rfc3339.h"
#include "catalogue/manifest/signature_text.h"

namespace zv::manifest {

namespace {

// Row order here is both the order manifest_keys() returns and the order the key search tries the
// rows.
constexpr std::array<KeyRow, 2> key_table{
    {{build::manifest_key_id_a, build::manifest_key_a}, {build::manifest_key_id_b, build::manifest_key_b}}};

std::unexpected<ManifestError> refuse(ManifestErrorKind kind, std::string text = {}) {
  return std::unexpected(ManifestError{kind, std::move(text)});
}

}  // namespace

std::span<const KeyRow> manifest_keys() { return key_table; }

std::expected<ParsedManifest, ManifestError> verify_and_parse_manifest(std::string_view body, std::string_view sig_text,
                                                                       std::span<const KeyRow> keys,
                                                                       std::uint64_t seq_floor, Instant now,
                                                                       ExpiredLists expired) {
  // The size test comes before any decoding, so an oversized body costs nothing.
  if (body.size() > max_manifest_bytes) return refuse(ManifestErrorKind::TooLarge);

  const auto pieces = split_signature_text(sig_text);
  if (!pieces) return refuse(ManifestErrorKind::SignatureText);
  const KeyRow* row = nullptr;
  // The first row whose id matches byte for byte is used, so a later row with the same id is never
  // reached. An empty span refuses every signature text as UnknownKey.
  for (const KeyRow& k : keys) {
    if (k.id == pieces->key_id) {
      row = &k;
      break;
    }
  }
  if (row == nullptr) return refuse(ManifestErrorKind::UnknownKey, std::string(pieces->key_id));
  const auto signature = decode_signature(pieces->signature);
  if (!signature) return refuse(ManifestErrorKind::SignatureText);

  // The signature is checked before the document is read, so a forged body is never parsed.
  if (sodium_init() < 0) {
    // sodium_init must succeed before any verification. If it fails, the process ends instead of
    // returning an error kind.
    std::fputs("libsodium failed to start\n", stderr);
    std::abort();
  }
  // The signed message is the build's signing context followed directly by the body bytes. A
  // signature made over the bare body, or under another context, therefore does not verify.
  std::vector<unsigned char> message;
  message.reserve(build::signing_context.size() + body.size());
  message.insert(message.end(), build::signing_context.begin(), build::signing_context.end());
  message.insert(message.end(), body.begin(), body.end());
  // libsodium's verification is the strict form: canonical s, no small-order R or key, no cofactor.
  if (crypto_sign_verify_detached(signature->data(), message.data(), message.size(), row->public_key.data()) != 0) {
    return refuse(ManifestErrorKind::BadSignature);
  }

  auto document = read_manifest_document(body);
  if (!document) return refuse(ManifestErrorKind::Unreadable, std::move(document.error()));
  Manifest& manifest = *document;

  // Only schema 2 is read. Any other value, lower or higher, is kept in e.schema and maps to the
  // newer-schema sentence.
  if (manifest.schema != 2) {
    ManifestError e{ManifestErrorKind::Schema};
    e.schema = manifest.schema;
    return std::unexpected(std::move(e));
  }
  // A sequence equal to the floor passes. With floor 7, seq 7 is accepted and seq 6 is refused,
  // with both numbers kept in the error.
  if (manifest.seq < seq_floor) {
    ManifestError e{ManifestErrorKind::OlderSeq};
    e.seq = manifest.seq;
    e.floor = seq_floor;
    return std::unexpected(std::move(e));
  }

  // An expires value that is not RFC 3339 counts as a damaged entry, not as expired.
  const auto expires = parse_rfc3339(manifest.expires);
  if (!expires) return refuse(ManifestErrorKind::DamagedEntry, "expires");
  // The list is stale from the exact instant of expiry, so now equal to expires already counts.
  // Under ExpiredLists::Allow a stale list still goes through the entry checks and comes back with
  // stale set.
  const bool stale = to_utc_instant(now) >= *expires;
  if (stale && expired == ExpiredLists::Refuse) return refuse(ManifestErrorKind::Expired, manifest.expires);

  if (auto entries = check_entries(manifest); !entries) {
    return refuse(ManifestErrorKind::DamagedEntry, std::move(entries.error()));
  }
  return ParsedManifest{std::move(manifest), stale};
}

// Returns an empty string for the four kinds that feed_problem_text answers with a fixed sentence
// of its own.
std::string feed_refusal_reason(const ManifestError& error) {
  switch (error.kind) {
    case ManifestErrorKind::TooLarge: return "it was too large to be genuine";
    case ManifestErrorKind::Unreadable: return "it was damaged on the way";
    case ManifestErrorKind::OlderSeq: return "it was older than what VAND already has";
    case ManifestErrorKind::Expired: return "it is out of date (it expired on " + error.text + ")";
    case ManifestErrorKind::DamagedEntry: return "it has a damaged entry";
    case ManifestErrorKind::SignatureText:
    case ManifestErrorKind::UnknownKey:
    case ManifestErrorKind::BadSignature:
    case ManifestErrorKind::Schema: break;
  }
  return {};
}

// The three signature kinds share one sentence and Schema has its own. The other five kinds place
// their reason phrase between the fixed opening and a closing full stop.
std::string feed_problem_text(const ManifestError& error) {
  switch (error.kind) {
    case ManifestErrorKind::SignatureText:
    case ManifestErrorKind::UnknownKey:
    case ManifestErrorKind::BadSignature: return std::string(unconfirmed_list_sentence);
    case ManifestErrorKind::Schema: return std::string(newer_schema_sentence);
    case ManifestErrorKind::TooLarge:
    case ManifestErrorKind::Unreadable:
    case ManifestErrorKind::OlderSeq:
    case ManifestErrorKind::Expired:
    case ManifestErrorKind::DamagedEntry: break;
  }
  return "VAND could not use its product info: " + feed_refusal_reason(error) + ".";
}

}  // namespace zv::manifest
