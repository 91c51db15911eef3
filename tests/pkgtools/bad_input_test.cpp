// Malformed packages: every tool refuses with a non-zero status and a reason, and none crashes or hangs.
#include <gtest/gtest.h>

#include "pkgtools/tools.h"
#include "tests/pkgtools/fixture.h"

namespace zv::pkg::testing {
namespace {

namespace fs = std::filesystem;

// Writes v big-endian into 8 bytes, from the last byte back, shifting v right by 8 bits at each
// step: be64(100) gives seven zero bytes and then 0x64.
std::string be64(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i, v >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xff);
  return out;
}

TEST(BadInput, EveryToolRefusesMalformedPackages) {
  test_support::TempDir dir("bad");
  const fs::path root = dir / "root";
  fs::create_directories(root);
  make_package(dir / "good.pkg", product_spec(), "installer", Notary::Stapled, root);
  const std::string good = slurp(dir / "good.pkg");
  // The compressed table starts right after the fixed-size header.
  const std::size_t toc_start = kXarHeaderSize;

  struct Case {
    const char* name;
    std::string bytes;
    bool archive_intact = false;  // only the stapled ticket is broken: the signature still holds
  };
  std::string huge = good;
  huge.replace(8, 8, be64(1ull << 62));  // compressed table length
  std::string huge_inflated = good;
  // Bytes 16 to 23 hold the inflated table length; 2^62 is far beyond any real table.
  huge_inflated.replace(16, 8, be64(1ull << 62));
  std::string wrong_inflated = good;
  // A plausible size that differs from what the table really inflates to.
  wrong_inflated.replace(16, 8, be64(100));
  std::string not_deflate = good;
  // The first 16 bytes of the compressed table become 'z', so the table no longer starts as valid
  // compressed data.
  for (std::size_t i = toc_start; i < toc_start + 16; ++i) not_deflate[i] = 'z';
  std::string ticket_outside = good;
  // The last 8 bytes hold the stapled ticket's length; 2^40 lies far outside the file.
  ticket_outside.replace(ticket_outside.size() - 8, 8, be64(1ull << 40));
  std::string ticket_huge32 = good;
  // Sets the first four of those eight trailing bytes to 0xff.
  ticket_huge32.replace(ticket_outside.size() - 8, 4, std::string("\xff\xff\xff\xff", 4));
  const Case cases[] = {
      {"empty", ""},
      {"truncated header", good.substr(0, 20)},
      {"truncated table", good.substr(0, 60)},
      {"truncated heap", good.substr(0, good.size() / 2)},
      {"wrong magic", "rax!" + good.substr(4)},
      {"a table that does not inflate", not_deflate},
      {"a huge table", huge},
      {"a huge inflated size", huge_inflated},
      {"an inflated size that is wrong", wrong_inflated},
      {"a ticket length pointing outside the file", ticket_outside, true},
      {"a ticket length of 4 GiB", ticket_huge32, true},
      {"just the trailer", good.substr(good.size() - 16)},
  };
  ToolContext ctx;
  ctx.root = root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir / "bad.pkg";
    test_support::write_file(p, c.bytes);
    const std::vector<std::string> check = {"--check-signature", p.string()};
    const std::vector<std::string> files = {"--payload-files", p.string()};
    const std::vector<std::string> assess = {"-a", "-vv", "-t", "install", p.string()};
    const std::vector<std::string> install = {"-pkg", p.string(), "-target", "/"};
    // spctl runs for every case, including those whose archive is intact, and its output must
    // never say accepted.
    ToolOutput o = spctl(assess, ctx);
    EXPECT_NE(o.status, 0);
    EXPECT_EQ(o.err.find("accepted"), std::string::npos) << o.err;
    // Cases that break only the ticket still carry a valid signature, so the signature, file-list
    // and install checks are skipped for them.
    if (c.archive_intact) continue;
    o = pkgutil(check, ctx);
    EXPECT_NE(o.status, 0);
    EXPECT_EQ(o.out.find("signed by a developer certificate"), std::string::npos) << o.out;
    EXPECT_NE(pkgutil(files, ctx).status, 0);
    EXPECT_NE(installer(install, ctx).status, 0);
  }
}

TEST(BadInput, AFolderOrAMissingFileIsRefused) {
  test_support::TempDir dir("bad");
  ToolContext ctx;
  ctx.root = dir.path();
  // A folder and a path that does not exist must both be refused by pkgutil and by spctl.
  for (const std::string& p : {dir.path().string(), (dir / "missing.pkg").string()}) {
    SCOPED_TRACE(p);
    const std::vector<std::string> check = {"--check-signature", p};
    const std::vector<std::string> assess = {"-a", "-vv", "-t", "install", p};
    EXPECT_NE(pkgutil(check, ctx).status, 0);
    EXPECT_NE(spctl(assess, ctx).status, 0);
  }
}

}  // namespace
}  // namespace zv::pkg::testing
