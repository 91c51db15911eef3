/*
 * Checks the user-facing sentence that download_error_text gives for each DownloadKind, including
 * how disk-space figures are rounded and the overload that appends to a caller's buffer. It also
 * pins the JSON key order of download and update progress payloads, and the event names that
 * emit_download_progress and emit_update_progress hand to an EmitFn.
 */
#include <gtest/gtest.h>

#include "install/download_error.h"
#include "install/progress.h"

namespace zv {
namespace {

using install::DownloadError;
using install::DownloadKind;

// One DownloadError per kind with the exact sentence expected. Disk-space figures are whole MiB
// rounded down: 67108864 + 1 bytes needed shows as 64 MB and 5 bytes free as 0 MB. The largest
// uint64 needed becomes 17592186044415 MB without overflow, and 1048575 free, one byte short of a
// MiB, still shows 0. ServerStatus puts its status code in brackets, so 206 and 503 give different
// text.
TEST(DownloadErrorText, EverySentence) {
  struct Case {
    DownloadError error;
    const char* want;
    // clang-format off
  } cases[] = {
      {{DownloadKind::SignIn}, "Sign in to download this product."},
      {{DownloadKind::NotOwned}, "This product is not in your ZEV AUDIO account."},
      {{DownloadKind::DiskSpace, 67108864 + 1, 5}, "Not enough disk space. It needs 64 MB and 0 MB is free."},
      {{DownloadKind::DiskSpace, 18446744073709551615ull, 1048575}, "Not enough disk space. It needs 17592186044415 MB and 0 MB is free."},
      {{DownloadKind::UntrustedHost}, "The download came from a site VAND does not trust, so VAND stopped it."},
      {{DownloadKind::NotHttps}, "The download link was not secure, so VAND stopped it."},
      {{DownloadKind::TooManyRedirects}, "The download link kept redirecting, so VAND stopped it. Try again later."},
      {{DownloadKind::ServerStatus, 0, 0, 206}, "The download server had a problem (206). Try again in a few minutes."},
      {{DownloadKind::ServerStatus, 0, 0, 503}, "The download server had a problem (503). Try again in a few minutes."},
      {{DownloadKind::Stopped}, "The download stopped. Check your internet and try again; it picks up where it left off."},
      {{DownloadKind::TooLarge}, "The download was bigger than expected, so VAND deleted it. Try again."},
      {{DownloadKind::EndedEarly}, "The download ended early. Try again; it picks up where it left off."},
      {{DownloadKind::Damaged}, "The download was damaged or changed, so VAND deleted it. Try again."},
      {{DownloadKind::Cancelled}, "Download cancelled."},
      {{DownloadKind::SaveFailed}, "VAND could not save the download to this computer."},
  };
  // clang-format on
  for (const auto& c : cases) {
    // The wanted sentence labels each failure, so a broken row names itself in the output.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(install::download_error_text(c.error), c.want);
  }
  // The two-argument form appends to an existing buffer rather than replacing it, so a caller can
  // build a longer message around the sentence.
  std::string buffer = "The download did not finish. ";
  install::download_error_text(DownloadError{DownloadKind::Cancelled}, buffer);
  EXPECT_EQ(buffer, "The download did not finish. Download cancelled.");
}

// Payloads keep their keys in insertion order: download payloads carry id, phase, done, total;
// update payloads leave out id. Done is printed at full 64-bit width, and done may exceed total
// without complaint.
TEST(ProgressPayloads, KeysInOrder) {
  using install::DownloadPhase;
  using install::UpdatePhase;
  EXPECT_EQ(install::download_progress_payload({"mapo", DownloadPhase::Check, 7, 7}).dump(),
            R"({"id":"mapo","phase":"check","done":7,"total":7})");
  EXPECT_EQ(install::update_progress_payload({UpdatePhase::Install, 18446744073709551615ull, 1}).dump(),
            R"({"phase":"install","done":18446744073709551615,"total":1})");
  EXPECT_EQ(install::update_progress_payload({UpdatePhase::Check, 0, 9}).dump(),
            R"({"phase":"check","done":0,"total":9})");

  // The fake emitter records each call as the event name, a space, then the dumped payload, and
  // reports success.
  std::vector<std::string> sent;
  install::EmitFn emit = [&](std::string_view event, const nlohmann::ordered_json& payload) {
    sent.push_back(std::string(event) + " " + payload.dump());
    return true;
  };
  EXPECT_TRUE(install::emit_download_progress(emit, {"mapo", DownloadPhase::Download, 1, 2}));
  EXPECT_TRUE(install::emit_update_progress(emit, {UpdatePhase::Download, 1, 2}));
  // Download progress goes out under "download" with the product id; update progress goes under
  // its own event name without an id.
  EXPECT_EQ(sent, (std::vector<std::string>{R"(download {"id":"mapo","phase":"download","done":1,"total":2})",
                                            R"(vand-download {"phase":"download","done":1,"total":2})"}));
  // An empty EmitFn makes the emit helper return false rather than throw.
  EXPECT_FALSE(install::emit_update_progress(install::EmitFn{}, {}));
}

}  // namespace
}  // namespace zv
