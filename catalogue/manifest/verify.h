// The one gate every signed product manifest passes before anything uses it: size, signature, document,
// format version, sequence floor, expiry and entry rules, in that order. Pure: no clock, file or network.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "catalogue/manifest/manifest.h"

namespace zv::manifest {

// Larger bodies are refused before any decoding.
inline constexpr std::size_t max_manifest_bytes = 262144;

enum class ManifestErrorKind : std::uint8_t {
  TooLarge = 0,       // body above max_manifest_bytes
  SignatureText = 1,  // not two pieces, or the signature piece is not canonical Base64 of 64 bytes
  UnknownKey = 2,     // text: the key id as received
  BadSignature = 3,   // the public key does not decode or the signature does not verify
  Unreadable = 4,     // text: the reader's message
  Schema = 5,         // schema: the document's "schema"
  OlderSeq = 6,       // seq and floor
  Expired = 7,        // text: "expires" exactly as written
  DamagedEntry = 8,   // text: the entry's detail, or "expires"
};

struct ManifestError {
  ManifestErrorKind kind = ManifestErrorKind::Unreadable;
  std::string text;
  std::uint32_t schema = 0;
  std::uint64_t seq = 0;
  std::uint64_t floor = 0;
};

struct KeyRow {
  std::string_view id;
  std::array<unsigned char, 32> public_key;
};

// The build's two manifest signing keys, in table order.
std::span<const KeyRow> manifest_keys();

enum class ExpiredLists : std::uint8_t { Refuse, Allow };

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

struct ParsedManifest {
  Manifest manifest;
  bool stale = false;  // now is at or after "expires" (only possible with ExpiredLists::Allow)
};

[[nodiscard]] std::expected<ParsedManifest, ManifestError> verify_and_parse_manifest(std::string_view body,
                                                                                     std::string_view sig_text,
                                                                                     std::span<const KeyRow> keys,
                                                                                     std::uint64_t seq_floor,
                                                                                     Instant now, ExpiredLists expired);

// The sentence the user reads for a refusal.
std::string feed_problem_text(const ManifestError& error);
// Its sentence for a signature that does not confirm the list, which the refresh also gives for a
// signature that is not text and for a list that changed under the same number.
inline constexpr std::string_view unconfirmed_list_sentence =
    "VAND could not confirm its product info came from ZEV AUDIO, so it ignored it.";
// Its sentence for a list written in a newer form than this build reads.
inline constexpr std::string_view newer_schema_sentence =
    "VAND could not use its product info. A newer ZEV VAND is needed to read it.";
// The reason phrase inside the "could not use" sentence (kinds 0, 4, 6, 7 and 8).
std::string feed_refusal_reason(const ManifestError& error);

}  // namespace zv::manifest
