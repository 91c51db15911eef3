/*
 * Implements two pkgutil commands over a flat package: a signature check and a payload listing.
 * The signature check prints a status line and, for a chain the platform issued, each certificate
 * in it. Both commands open the file, parse it with read_archive and report through ToolOutput,
 * whose status is 0 only on full success. The listing reads the Payload member through a
 * HashedMember, so the cpio parser and the digest check see the same bytes. Nothing is printed
 * until finish confirms that digest.
 */
#include "pkgtools/file.h"
#include "pkgtools/payload.h"
#include "pkgtools/signature.h"
#include "pkgtools/tools.h"
#include "pkgtools/xar.h"

namespace zv::pkg {

namespace {

// Damaged and Unsigned get their line from the first switch; Signed falls through to a second
// switch on the chain's trust, and an Untrusted chain gets the last line.
std::string status_line(const SignatureReport& r) {
  switch (r.state) {
    case SignatureState::Damaged: return "Status: package is invalid (" + r.reason + ")";
    case SignatureState::Unsigned: return "Status: no signature";
    case SignatureState::Signed: break;
  }
  // Either developer identity is "issued for distribution", as the platform's own tool says of both; which
  // kind it is shows in the first certificate's name.
  switch (r.trust) {
    case Trust::Developer: return "Status: signed by a developer certificate issued by Apple for distribution";
    case Trust::TrustedNoMarker:
      return "Status: signed by a certificate trusted by the platform, not one issued for distribution";
    case Trust::Expired: return "Status: signed by a certificate that has expired";
    case Trust::NotYetValid: return "Status: signed by a certificate that is not yet valid";
    case Trust::NotForSigning: return "Status: signed by a certificate that may not sign packages";
    case Trust::Untrusted: break;
  }
  return "Status: signed by untrusted certificate";
}

ToolOutput check_signature_command(const std::string& path, const ToolContext& ctx) {
  ToolOutput o;
  // The header line is built first and cleared again if the file cannot be opened, so an open
  // failure prints only to the error stream.
  o.out = "Package \"" + printable_text(std::filesystem::path(path).filename().string()) + "\":\n";
  auto file = File::open(path);
  if (!file) {
    o.status = 1;
    o.out.clear();
    o.err = "Error: could not open \"" + printable_text(path) + "\": " + file.error() + "\n";
    return o;
  }
  SignatureReport report;
  if (auto archive = read_archive(*file)) {
    report = check_signature(*file, *archive, MemberCheck::All, ctx.anchor_pem);
  } else {
    report.reason = archive.error();
  }
  o.out += "   " + status_line(report) + "\n";
  // Names are printed only for a chain the platform's authorities issued: anybody can write anything into
  // the names of a certificate of their own.
  const bool platform_issued = report.state == SignatureState::Signed &&
                               (report.trust == Trust::Developer || report.trust == Trust::TrustedNoMarker);
  if (platform_issued) {
    o.out += "   Certificate Chain:\n";
    for (std::size_t i = 0; i < report.chain.size(); ++i) {
      X509* c = report.chain[i].get();
      o.out += "    " + std::to_string(i + 1) + ". " + printable_text(common_name(c)) + "\n";
      o.out += "       Expires: " + not_after_text(c) + "\n";
      o.out += "       SHA256 Fingerprint:\n           " + fingerprint_text(c) + "\n";
      o.out += "       ------------------------------------------------------------------------\n";
    }
  }
  o.out += "\n";
  // Exit status is 0 only for a verifying signature whose chain is a developer identity; a
  // platform-trusted chain without the distribution marker still exits with 1.
  o.status = report.state == SignatureState::Signed && report.trust == Trust::Developer ? 0 : 1;
  return o;
}

ToolOutput payload_files_command(const std::string& path) {
  ToolOutput o;
  o.status = 1;
  auto file = File::open(path);
  if (!file) {
    o.err = "Error: could not open \"" + printable_text(path) + "\": " + file.error() + "\n";
    return o;
  }
  auto archive = read_archive(*file);
  if (!archive) {
    o.err = "Error: " + archive.error() + "\n";
    return o;
  }
  const Member* payload = archive->find("Payload");
  if (!payload || !payload->has_data || payload->encoding != "application/octet-stream") {
    o.err = "Error: the package has no payload\n";
    return o;
  }
  // The listing is of the bytes the table vouches for: the member is hashed as it is read, and nothing is
  // printed unless the digest matches.
  HashedMember member(*file, *archive, *payload);
  ByteSource source = [&] { return member.next(); };
  std::string listing;
  // The callback never asks for an entry's content; whatever the parser leaves unread is pulled
  // through the hash later by finish.
  auto r = read_payload(source, [&](const ReadEntry& e, const auto&) -> std::expected<void, std::string> {
    listing += printable_text(listing_path(e.path)) + "\n";
    return {};
  });
  if (!r) {
    o.err = "Error: " + r.error() + "\n";
    return o;
  }
  // The buffered listing reaches the output only after the digest matches, so a parse that
  // succeeds over altered bytes still ends with status 1 and prints no listing.
  if (auto checked = member.finish(); !checked) {
    o.err = "Error: " + checked.error() + "\n";
    return o;
  }
  o.status = 0;
  o.out = listing;
  return o;
}

}  // namespace

// Exactly two arguments select a command; any other shape returns status 2 with the usage text on
// the error stream.
ToolOutput pkgutil(std::span<const std::string> args, const ToolContext& ctx) {
  if (args.size() == 2 && args[0] == "--check-signature") return check_signature_command(args[1], ctx);
  if (args.size() == 2 && args[0] == "--payload-files") return payload_files_command(args[1]);
  return {2, "", "usage: pkgutil --check-signature PKG | --payload-files PKG\n"};
}

}  // namespace zv::pkg
