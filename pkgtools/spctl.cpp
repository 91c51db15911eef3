#include "pkgtools/file.h"
#include "pkgtools/signature.h"
#include "pkgtools/ticket.h"
#include "pkgtools/tools.h"
#include "pkgtools/xar.h"

namespace zv::pkg {

namespace {

// The assessment: a Developer ID Installer signature that verifies to the platform root, and the notary's
// ticket for exactly these bytes, stapled or in the platform's record. The members' bytes are not hashed
// one by one: the ticket's digest covers every byte of the signed package in one pass, and the notary only
// notarises packages whose members matched.
ToolOutput assess(const std::string& path, const ToolContext& ctx) {
  ToolOutput o;
  o.status = 3;
  const std::string shown = printable_text(path);
  auto reject = [&](const std::string& source) {
    o.err = shown + ": rejected\nsource=" + source + "\n";
    return o;
  };
  auto file = File::open(path);
  if (!file) {
    o.status = 1;
    o.err = shown + ": " + file.error() + "\n";
    return o;
  }
  auto stapled = find_stapled(*file);
  if (!stapled) return reject("no usable signature");
  auto archive = read_archive(*file);
  if (!archive) return reject("no usable signature");
  SignatureReport report = check_signature(*file, *archive, MemberCheck::SkipData, ctx.anchor_pem);
  // Only an installer identity vouches for a package; the maker's application identity signs code.
  if (!report.signed_by(IdentityKind::Installer)) return reject("no usable signature");
  const std::string origin = "origin=" + printable_text(common_name(report.chain.front().get())) + "\n";

  auto digest = digest_prefix(*file, stapled->archive_end);
  if (!digest) {
    o.status = 1;
    o.err = shown + ": " + digest.error() + "\n";
    return o;
  }
  bool notarised = stapled->ticket && ticket_valid(*stapled->ticket, *digest, ctx.notary_pem);
  if (!notarised) {
    auto recorded = recorded_ticket(ctx.root, *digest);
    notarised = recorded && ticket_valid(*recorded, *digest, ctx.notary_pem);
  }
  if (!notarised) {
    o.err = shown + ": rejected\nsource=Unnotarized Developer ID\n" + origin;
    return o;
  }
  o.status = 0;
  o.err = shown + ": accepted\nsource=Notarized Developer ID\n" + origin;
  return o;
}

}  // namespace

ToolOutput spctl(std::span<const std::string> args, const ToolContext& ctx) {
  bool assess_flag = false, install_type = false;
  std::string path;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-a" || a == "--assess") {
      assess_flag = true;
    } else if (a == "-v" || a == "-vv" || a == "--verbose" || a == "--verbose=2") {
    } else if ((a == "-t" || a == "--type") && i + 1 < args.size()) {
      install_type = args[++i] == "install";
    } else if (a == "--type=install") {
      install_type = true;
    } else if (path.empty() && !a.starts_with('-')) {
      path = a;
    } else {
      path.clear();
      break;
    }
  }
  if (!assess_flag || !install_type || path.empty()) {
    return {2, "", "usage: spctl -a -vv -t install PKG\n"};
  }
  return assess(path, ctx);
}

}  // namespace zv::pkg
