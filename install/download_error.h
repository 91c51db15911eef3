// Why a download did not produce its file. The page shows the sentence; the number of a kind never leaves
// the application.
#pragma once

#include <cstdint>
#include <string>

namespace zv::install {

enum class DownloadKind : std::uint8_t {
  SignIn = 0,
  NotOwned = 1,
  DiskSpace = 2,  // needed, free
  UntrustedHost = 3,
  NotHttps = 4,
  TooManyRedirects = 5,
  ServerStatus = 6,  // status
  Stopped = 7,       // network, time-out, unusable URL
  TooLarge = 8,
  EndedEarly = 9,
  Damaged = 10,  // SHA-256 differs
  Cancelled = 11,
  SaveFailed = 12,
};

struct DownloadError {
  DownloadKind kind = DownloadKind::Stopped;
  std::uint64_t needed = 0;  // DiskSpace: bytes
  std::uint64_t free = 0;    // DiskSpace: bytes
  std::uint16_t status = 0;  // ServerStatus

  friend bool operator==(const DownloadError&, const DownloadError&) = default;
};

// Appends the kind's sentence to `out`.
void download_error_text(const DownloadError& error, std::string& out);
std::string download_error_text(const DownloadError& error);

}  // namespace zv::install
