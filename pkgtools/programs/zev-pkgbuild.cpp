// The maker's packaging tool: a flat package from a folder tree, signed with a Developer ID Installer
// identity, optionally notarised (the ticket stapled, or filed in a platform record for tests and the demo).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pkgtools/package_writer.h"

namespace {

int usage() {
  std::fputs(
      "usage: zev-pkgbuild --root DIR --identifier ID --version VERSION [--install-location PATH]\n"
      "                    [--bundle PATH ID VERSION]... [--compression 0-9]\n"
      "                    [--sign CERT.pem KEY.pem [--chain AUTHORITY.pem]]\n"
      "                    [--notarise NOTARY-KEY.pem [--staple] [--record ROOT]] OUT.pkg\n",
      stderr);
  return 2;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "zev-pkgbuild: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zv::pkg;
  // The arguments after the program name. Options may come in any order, but the output path is
  // accepted only as the very last argument.
  std::vector<std::string> a(argv + 1, argv + argc);
  PackageSpec spec;
  std::string root, cert, key, chain, notary, record_root, out;
  bool staple_ticket = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // need(n) is true when at least n more arguments follow the current one; an option without
    // enough values falls through to usage.
    auto need = [&](std::size_t n) { return i + n < a.size(); };
    if (a[i] == "--root" && need(1))
      root = a[++i];
    else if (a[i] == "--identifier" && need(1))
      spec.info.identifier = a[++i];
    else if (a[i] == "--version" && need(1))
      spec.info.version = a[++i];
    else if (a[i] == "--install-location" && need(1))
      spec.info.install_location = a[++i];
    else if (a[i] == "--bundle" && need(3)) {
      // Each --bundle takes three values (path, identifier and version) and may be repeated to add
      // more bundles.
      spec.info.bundles.push_back({a[i + 1], a[i + 2], a[i + 3]});
      i += 3;
    } else if (a[i] == "--compression" && need(1))
      spec.compression_level = std::atoi(a[++i].c_str());
    else if (a[i] == "--sign" && need(2)) {
      cert = a[i + 1];
      key = a[i + 2];
      i += 2;
    } else if (a[i] == "--chain" && need(1))
      chain = a[++i];
    else if (a[i] == "--notarise" && need(1))
      notary = a[++i];
    else if (a[i] == "--staple")
      staple_ticket = true;
    else if (a[i] == "--record" && need(1))
      record_root = a[++i];
    else if (i + 1 == a.size() && !a[i].starts_with("--"))
      out = a[i];
    else
      return usage();
  }
  // Root, identifier, version and output are required. A missing one prints usage with status 2,
  // while every later failure goes through fail with status 1.
  if (root.empty() || spec.info.identifier.empty() || spec.info.version.empty() || out.empty()) return usage();
  if (!notary.empty() && cert.empty()) return fail("only a signed package can be notarised");

  auto entries = entries_from_tree(root);
  if (!entries) return fail(entries.error());
  spec.payload = std::move(*entries);
  std::optional<Identity> identity;
  if (!cert.empty()) {
    auto id = load_identity(cert, key, chain);
    if (!id) return fail(id.error());
    identity = std::move(*id);
  }
  // The package is written, and signed when an identity was loaded, before any notarising, because
  // notarise reads the package from out.
  if (auto w = write_package(spec, identity, out); !w) return fail(w.error());
  if (notary.empty()) return 0;
  // The notary key file is read whole and handed on as PEM text.
  std::ifstream in(notary, std::ios::binary);
  std::ostringstream key_pem;
  key_pem << in.rdbuf();
  auto ticket = notarise(out, key_pem.str());
  if (!ticket) return fail(ticket.error());
  // Recording and stapling are independent, so either, both or neither may run; when both run, the
  // record is filed before the ticket is stapled.
  if (!record_root.empty()) {
    if (auto r = record(record_root, out, *ticket); !r) return fail(r.error());
  }
  if (staple_ticket) {
    if (auto s = staple(out, *ticket); !s) return fail(s.error());
  }
  return 0;
}
