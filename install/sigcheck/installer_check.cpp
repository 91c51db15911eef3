/*
 * Decides whether a package is the maker's notarised installer by running pkgutil, then spctl,
 * then reading the file's tail, and stops at the first refusal. Tool output is matched against
 * fixed sentences, and identity lines are tested with names_team. A tool that fails to start, or a
 * file that cannot be read, becomes CheckFailed with the system's words as detail.
 * installer_error_text turns each refusal kind into the user's sentence.
 */
#include "install/sigcheck/installer_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "base/io.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "install/sigcheck/text.h"

namespace zv::sigcheck {

namespace {

constexpr std::string_view kSignedStatus = "Status: signed by a developer certificate issued by Apple for distribution";
constexpr std::string_view kCertPrefix = "1. Developer ID Installer: ";
constexpr std::string_view kOriginPrefix = "origin=Developer ID Installer: ";
// At most this many bytes from the end are read when looking for the stapled ticket.
constexpr std::size_t kTailBytes = 64 * 1024;

// A Developer ID Installer identity line of the maker's team: the name between prefix and "(TEAM)" is free.
bool names_team(std::string_view line, std::string_view prefix, std::string_view team_id) {
  // The length test keeps prefix and suffix from overlapping: with team T1 the line must begin
  // with the prefix and end with "(T1)", with any name between.
  std::string suffix = "(" + std::string(team_id) + ")";
  return line.starts_with(prefix) && line.size() >= prefix.size() + suffix.size() && line.ends_with(suffix);
}

// Only the first matching line counts, so a later line naming the right team cannot make up for a
// wrong first one.
std::optional<std::string_view> first_trimmed_line_starting(std::string_view output, std::string_view start) {
  for (std::string_view line : split_lines(output)) {
    line = base::trim_unicode_space(line);
    if (line.starts_with(start)) return line;
  }
  return std::nullopt;
}

std::unexpected<InstallerRefusal> refused(InstallerCheck kind, std::string detail = {}) {
  return std::unexpected(InstallerRefusal{kind, std::move(detail)});
}

InstallerCheckResult check_pkgutil(const std::string& output, std::string_view team_id) {
  // The signed-status sentence may appear anywhere in the output; the certificate checked is the
  // first line starting "1. ".
  if (output.find(kSignedStatus) == std::string::npos) return refused(InstallerCheck::NotDeveloperSigned);
  auto cert = first_trimmed_line_starting(output, "1. ");
  if (!cert || !names_team(*cert, kCertPrefix, team_id)) return refused(InstallerCheck::OtherTeam);
  return {};
}

InstallerCheckResult check_spctl(const ToolResult& result, std::string_view team_id) {
  // A non-zero exit, no line ending in ": accepted", or no exact notarised source line each count
  // as not notarised.
  if (!result.succeeded) return refused(InstallerCheck::NotNotarised);
  auto lines = split_lines(result.output);
  bool accepted = std::any_of(lines.begin(), lines.end(), [](std::string_view l) {
    return base::trim_unicode_space_end(l).ends_with(": accepted");
  });
  if (!accepted) return refused(InstallerCheck::NotNotarised);
  bool notarised = std::any_of(lines.begin(), lines.end(), [](std::string_view l) {
    return base::trim_unicode_space(l) == "source=Notarized Developer ID";
  });
  if (!notarised) return refused(InstallerCheck::NotNotarised);
  // As with the certificate, only the first origin= line is checked against the team.
  auto origin = first_trimmed_line_starting(result.output, "origin=");
  if (!origin || !names_team(*origin, kOriginPrefix, team_id)) return refused(InstallerCheck::OtherTeam);
  return {};
}

InstallerCheckResult check_stapled_ticket(const std::string& path) {
  // c_str() would cut the path at a NUL and open a different file, so such a path is refused
  // first.
  if (path.find('\0') != std::string::npos) return refused(InstallerCheck::CheckFailed, "a NUL in the package path");
  const base::UniqueFd fd(base::retrying([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) return refused(InstallerCheck::CheckFailed, base::last_error().message());
  struct stat st {};
  // A negative size is refused before it is cast to an unsigned value.
  if (::fstat(fd.get(), &st) != 0 || st.st_size < 0)
    return refused(InstallerCheck::CheckFailed, base::last_error().message());
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // n is the tail length: a 100000-byte file gives n = 65536 read from offset 34464, and a
  // 1000-byte file gives n = 1000 from offset 0.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, kTailBytes));
  std::vector<unsigned char> tail(n);
  auto got = base::pread_full(fd.get(), tail.data(), n, static_cast<off_t>(size - n));
  // A read error, or the file shrank under us.
  if (!got) return refused(InstallerCheck::CheckFailed, got.error().message());
  // A short read means the file ended before the size fstat reported.
  if (*got != n) return refused(InstallerCheck::CheckFailed, "the package shrank while it was read");
  return package_tail_check(tail, size);
}

}  // namespace

std::string installer_error_text(InstallerCheck kind) {
  switch (kind) {
    case InstallerCheck::NotDeveloperSigned:
      return "VAND could not confirm this is the real ZEV installer, so it did not use it.";
    case InstallerCheck::OtherTeam: return "This installer is not from ZEV AUDIO, so VAND did not use it.";
    case InstallerCheck::NotNotarised: return "Apple has not checked this installer, so VAND did not use it.";
    case InstallerCheck::NoTicket: return "This installer is missing Apple's safety check, so VAND did not use it.";
    case InstallerCheck::CheckFailed:
      // A value outside the enumeration ends here too: it is the check's own failure.
      break;
  }
  return "VAND could not check this is the real ZEV installer. Try again.";
}

InstallerCheckResult check_installer_package(const std::string& package_path, const CheckTools& tools,
                                             std::string_view team_id) {
  const std::vector<std::string> pkgutil_args = {"--check-signature", package_path};
  auto pkgutil = run_check_tool(tools.pkgutil, pkgutil_args);
  if (!pkgutil) return refused(InstallerCheck::CheckFailed, std::move(pkgutil.error()));
  // pkgutil's exit status is not looked at: its words decide.
  if (auto verdict = check_pkgutil(pkgutil->output, team_id); !verdict) return verdict;

  // spctl runs only after pkgutil accepted, and assesses the package for installation with verbose
  // output that check_spctl reads.
  const std::vector<std::string> spctl_args = {"-a", "-vv", "-t", "install", package_path};
  auto spctl = run_check_tool(tools.spctl, spctl_args);
  if (!spctl) return refused(InstallerCheck::CheckFailed, std::move(spctl.error()));
  if (auto verdict = check_spctl(*spctl, team_id); !verdict) return verdict;

  return check_stapled_ticket(package_path);
}

InstallerCheckResult package_tail_check(std::span<const unsigned char> tail, std::uint64_t file_size) {
  const std::size_t len = tail.size();
  auto magic_at = [&](std::size_t at, std::string_view magic) {
    return std::equal(magic.begin(), magic.end(), tail.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char m, unsigned char b) { return static_cast<unsigned char>(m) == b; });
  };
  // Needs at least 16 bytes, with the first magic 16 bytes before the end.
  if (len < 16 || !magic_at(len - 16, "t8lr")) return refused(InstallerCheck::NoTicket);
  // c is the four bytes at len - 8, read little-endian.
  const std::uint64_t c = base::load_le(tail.subspan(len - 8, 4));
  // c must be at least 4, and the second magic, c bytes before the first, must lie inside both the
  // tail and the file; for example, len 65536 and c 1000 put it at offset 64520 of the tail.
  if (c < 4 || c + 16 > len || c + 16 > file_size) return refused(InstallerCheck::NoTicket);
  if (!magic_at(static_cast<std::size_t>(len - 16 - c), "s8ch")) return refused(InstallerCheck::NoTicket);
  return {};
}

}  // namespace zv::sigcheck
