// Packages for the tests, built in the test's own folder with the build's identities: the genuine maker's,
// or one of the identities the checks must refuse.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <zv/build_settings.h>
#include <zv/dev_settings.h>

#include "devsite/packages.h"
#include "pkgtools/file.h"
#include "pkgtools/package_writer.h"
#include "pkgtools/ticket.h"
#include "pkgtools/xar.h"
#include "tests/support/temp_dir.h"

namespace zv::pkg::testing {

inline std::string slurp(const std::filesystem::path& p) { return test_support::read_file(p); }

// The maker's genuine identity, or "test/NAME" for one of the refused ones (leaf and its authority).
inline Identity identity(const std::string& name) {
  if (name == "installer") return devsite::maker_installer_identity();
  if (name == "application") {
    return {slurp(std::string(dev::pki::application_cert)), slurp(std::string(dev::pki::application_key)),
            slurp(std::string(dev::pki::authority_cert))};
  }
  const std::string dir(dev::pki::test_dir);
  std::string authority = std::string(dev::pki::authority_cert);
  if (name == "foreign") authority = dir + "/foreign-ca.pem";
  if (name == "unmarked-ca-leaf") authority = dir + "/unmarked-ca.pem";
  if (name == "self-signed") authority.clear();
  return {slurp(dir + "/" + name + ".pem"), slurp(dir + "/" + name + "-key.pem"),
          authority.empty() ? std::string() : slurp(authority)};
}

enum class Notary : std::uint8_t { None, Stapled, Recorded };

struct Made {
  std::filesystem::path path;
  std::string ticket;
};

// A package of `spec` signed by `who` ("" for unsigned), notarised as asked; the record lives under `root`.
inline Made make_package(const std::filesystem::path& path, const PackageSpec& spec, const std::string& who,
                         Notary notary, const std::filesystem::path& root) {
  std::optional<Identity> id;
  if (!who.empty()) id = identity(who);
  auto w = write_package(spec, id, path);
  EXPECT_TRUE(w.has_value()) << (w ? "" : w.error());
  Made made{path, {}};
  if (notary == Notary::None) return made;
  auto ticket = notarise(path, slurp(std::string(dev::pki::notary_key)));
  EXPECT_TRUE(ticket.has_value());
  made.ticket = ticket.value_or("");
  if (notary == Notary::Stapled) {
    EXPECT_TRUE(staple(path, made.ticket).has_value());
  } else {
    EXPECT_TRUE(record(root, path, made.ticket).has_value());
  }
  return made;
}

inline PackageSpec product_spec(const std::string& version = "1.4.2") {
  PackageSpec spec;
  const std::vector<manifest::FileEntry> files = {{"au", "MAPO.component"}, {"vst3", "MAPO.vst3"}};
  spec.info = devsite::product_package_info("mapo", version, files);
  spec.payload = devsite::product_payload(files, version, 64 * 1024);
  return spec;
}

inline PackageSpec vand_spec(const std::string& version = "1.0.22") {
  PackageSpec spec;
  spec.info = devsite::vand_package_info(version);
  spec.payload = devsite::vand_payload(version, 16 * 1024);
  return spec;
}

// Where a member's bytes lie in the file.
inline std::uint64_t member_offset(const std::filesystem::path& path, const std::string& name) {
  auto f = File::open(path.string());
  auto a = read_archive(*f);
  const Member* m = a->find(name);
  return a->heap_start + m->data.offset;
}

inline void flip_byte(const std::filesystem::path& path, std::uint64_t at) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekg(static_cast<std::streamoff>(at));
  char c = 0;
  f.get(c);
  f.seekp(static_cast<std::streamoff>(at));
  f.put(static_cast<char>(c ^ 0x01));
}

// An executable script in `dir` that runs the real tool under the test's root prefix (for the record of
// notarised packages and for installs).
inline std::string rooted_tool(const std::filesystem::path& dir, std::string_view tool,
                               const std::filesystem::path& root) {
  const std::filesystem::path script = dir / (std::filesystem::path(std::string(tool)).filename().string() + "-rooted");
  test_support::write_file(script,
                           "#!/bin/sh\nexec '" + std::string(tool) + "' --root '" + root.string() + "' \"$@\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script.string();
}

}  // namespace zv::pkg::testing
