/*
 * Turns a download error into the sentence the page shows for it. The appending overload lets
 * callers add the sentence to text they are already building, and the string overload runs it on
 * an empty string.
 */
#include "install/download_error.h"

namespace zv::install {

namespace {
// Bytes per MiB, 2 to the 20th.
constexpr std::uint64_t kMiB = 1048576;
}

// Each listed kind appends its sentence and returns, so the line after the switch runs only for
// SaveFailed.
void download_error_text(const DownloadError& error, std::string& out) {
  switch (error.kind) {
    case DownloadKind::SignIn: out += "Sign in to download this product."; return;
    case DownloadKind::NotOwned: out += "This product is not in your ZEV AUDIO account."; return;
    // With 150,000,000 bytes needed and 10,000,000 free, integer division reads "It needs 143 MB
    // and 9 MB is free."
    case DownloadKind::DiskSpace:
      // The unit is MiB although the word is "MB"; the remainder is dropped.
      out += "Not enough disk space. It needs " + std::to_string(error.needed / kMiB) + " MB and " +
             std::to_string(error.free / kMiB) + " MB is free.";
      return;
    case DownloadKind::UntrustedHost:
      out += "The download came from a site VAND does not trust, so VAND stopped it.";
      return;
    case DownloadKind::NotHttps: out += "The download link was not secure, so VAND stopped it."; return;
    case DownloadKind::TooManyRedirects:
      out += "The download link kept redirecting, so VAND stopped it. Try again later.";
      return;
    // The HTTP status goes in brackets, so a 503 reads "(503)".
    case DownloadKind::ServerStatus:
      out += "The download server had a problem (" + std::to_string(error.status) + "). Try again in a few minutes.";
      return;
    case DownloadKind::Stopped:
      out += "The download stopped. Check your internet and try again; it picks up where it left off.";
      return;
    case DownloadKind::TooLarge: out += "The download was bigger than expected, so VAND deleted it. Try again."; return;
    case DownloadKind::EndedEarly: out += "The download ended early. Try again; it picks up where it left off."; return;
    case DownloadKind::Damaged: out += "The download was damaged or changed, so VAND deleted it. Try again."; return;
    case DownloadKind::Cancelled: out += "Download cancelled."; return;
    case DownloadKind::SaveFailed:
      // A value outside the enumeration ends here too.
      break;
  }
  out += "VAND could not save the download to this computer.";
}

std::string download_error_text(const DownloadError& error) {
  std::string out;
  download_error_text(error, out);
  return out;
}

}  // namespace zv::install
