// Notarisation tickets. The notary signs the SHA-256 of the signed package's exact bytes; the ticket is
// stapled after the archive as the ticket ("s8ch", version, digest, signature), then a 16-byte trailer
// ("t8lr", version, the ticket's length as 64-bit little-endian). The platform's record of notarised
// packages is a folder holding each ticket under its package digest, standing in for the online look-up.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pkgtools/file.h"

namespace zv::pkg {

inline constexpr std::size_t kTicketSize = 4 + 4 + 32 + 64;
inline constexpr std::size_t kTrailerSize = 16;
// Below the root prefix.
inline constexpr std::string_view kNotaryRecordFolder = "/var/db/notarization";

struct Stapled {
  std::uint64_t archive_end = 0;  // where the signed package ends (the whole file when nothing is stapled)
  std::optional<std::string> ticket;
};

// Splits a stapled ticket off the end when one is there in well-formed shape; the ticket is not judged.
std::expected<Stapled, std::string> find_stapled(const File& file);

// The ticket for a package whose signed bytes have this SHA-256.
std::string make_ticket(std::string_view notary_key_pem, std::string_view package_digest);
// Whether `ticket` is the notary's, for exactly `package_digest`.
bool ticket_valid(std::string_view ticket, std::string_view package_digest, std::string_view notary_public_pem);

std::string trailer_for(std::string_view ticket);

// SHA-256 of the first `len` bytes of the file, in one pass.
std::expected<std::string, std::string> digest_prefix(const File& file, std::uint64_t len);

// The ticket recorded for a package digest under `root`, if any.
std::optional<std::string> recorded_ticket(const std::filesystem::path& root, std::string_view package_digest);
std::filesystem::path record_path(const std::filesystem::path& root, std::string_view package_digest);

}  // namespace zv::pkg
