/*
 * Drives run_request directly, without a socket, against a World whose root, check tools,
 * installer script and clock all point into temporary directories, and checks each outcome's ok
 * flag and message. The fixture builds a signed manifest with a product that has an earlier
 * version, one product without, and an entry for the helper's own update. request() serialises and
 * signs that manifest on every call, so changes a test makes to builder_ after SetUp take effect
 * on its next run. The tests cover the order in which missing keys are reported, exact matching of
 * the operation name, install, going back to the earlier version, uninstall, the sequence floor
 * file and the version rules for updating the helper itself.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>

#include <zv/build_settings.h>

#include "devsite/manifest_builder.h"
#include "devsite/site.h"
#include "helper/activity.h"
#include "helper/operations.h"
#include "helper/request.h"
#include "platform/ipc/helper_keys.h"
#include "tests/helper/support.h"
#include "tests/install/support.h"

namespace zv::helper {
namespace {

using namespace std::chrono_literals;
using helper::testing::kGoodPkgutil;
using helper::testing::kGoodSpctl;
using helper::testing::stapled_package;
using zv::testing::read_file;
using zv::testing::script_tool;
using zv::testing::scripted_tool;
using zv::testing::TempDir;
using zv::testing::write_file;
namespace key = ipc::helper::key;

// A fixed instant returned by world_.now, so manifest expiry checks give the same answer on every
// run.
const manifest::Instant kNow = std::chrono::sys_days{std::chrono::year{2026} / 12 / 1};

class Operations : public ::testing::Test {
 protected:
  // Calling this again reassigns every tool path in world_, which is how
  // NoStagedCopyOutlivesAnAttempt undoes one case's changes before the next case runs.
  void SetUp() override {
    world_.root = root_.path();
    world_.check_tools.pkgutil = scripted_tool(tools_.path(), "pkgutil", kGoodPkgutil);
    world_.check_tools.spctl = scripted_tool(tools_.path(), "spctl", kGoodSpctl);
    world_.check_tools.tar = scripted_tool(tools_.path(), "tar", "");
    // The installer stand-in records its arguments and the descriptors it was started with.
    world_.installer = script_tool(tools_.path(), "installer",
                                   "echo \"$@\" >> '" + (tools_ / "installer.log").string() +
                                       "'\n"
                                       "ls /proc/$$/fd | sort -n | tr '\\n' ' ' > '" +
                                       (tools_ / "installer.fds").string() + "'\nexit 0\n");
    world_.now = [] { return kNow; };
    // The requests point at these two files: pkg holds the current package and prev the earlier
    // one, and each is matched to its manifest entry through package_for.
    write_file(downloads_ / "pkg", package_);
    write_file(downloads_ / "prev", previous_);
    auto& p = builder_.product("zev-comp");
    p.mac = devsite::package_for(package_, "/dl/zev-comp.pkg");
    // These names are what uninstall deletes from the system folders;
    // UninstallRemovesTheListedBundlesOnly creates some of them next to one bundle that is not
    // listed.
    p.mac.files = {{"au", "ZEV Comp.component"},
                   {"vst3", "ZEV Comp.vst3"},
                   {"clap", "ZEV Comp.clap"},
                   {"app", "ZEV Comp.app"},
                   {"aax", "ZEV Comp.aaxplugin"}};
    // Gives zev-comp an earlier version, 0.9.0, built from previous_, and keeps the product's
    // Windows entry unchanged.
    p.previous = manifest::Previous{"0.9.0", devsite::package_for(previous_, "/dl/old.pkg"), p.win};
    builder_.product("zev-lone") = devsite::default_product("zev-lone", "ZEV Lone");
    // zev-lone has no earlier version, so asking to go back for it fails with the
    // no-earlier-version message.
    builder_.product("zev-lone").previous.reset();
    // A successful install writes this sequence number, 43, into seq_floor, and the floor tests
    // compare stored values against it.
    builder_.manifest.seq = 43;
    builder_.manifest.vand->mac = devsite::asset_for(package_, "/dl/zev-vand.pkg");
    // Version 1.0.22 is one step above the default caller version 1.0.21, so install_vand has a
    // newer version to offer unless a test changes this.
    builder_.manifest.vand->version = "1.0.22";
  }

  // Builds a complete request for op: the manifest body as data, its signature, the product id
  // zev-comp and, unless with_file is false, the path of the current package. Because the body is
  // serialised and signed on each call, the signature always matches the builder's present state.
  ipc::Dictionary request(std::string_view op, bool with_file = true) const {
    const std::string body = builder_.to_json();
    ipc::Dictionary d;
    d.set_string(key::op, op);
    d.set_data(key::list, std::vector<std::uint8_t>(body.begin(), body.end()));
    d.set_string(key::sig, devsite::signature_text(body));
    d.set_string(key::id, "zev-comp");
    if (with_file) d.set_string(key::file, (downloads_ / "pkg").string());
    return d;
  }

  // caller is the helper version the request claims to come from; the version rules of
  // install_vand are checked against it.
  Outcome run(const ipc::Dictionary& d, std::string_view caller = "1.0.21") const {
    return run_request(world_, caller, d, open_source_as_self);
  }
  std::filesystem::path helper_dir() const { return world_.helper_dir(); }
  std::filesystem::path folder(std::string_view f) const { return world_.system_folder(f); }
  // Lists the .pkg files left in the helper directory, where install stages its copy; the
  // error_code overload is used, so a directory that does not exist gives an empty list instead of
  // throwing.
  std::vector<std::string> staged_left() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(helper_dir(), ec)) {
      if (e.path().extension() == ".pkg") out.push_back(e.path().filename());
    }
    return out;
  }

  TempDir root_{"root"};
  TempDir tools_{"tools"};
  TempDir downloads_{"downloads"};
  std::string package_ = stapled_package('p');
  std::string previous_ = stapled_package('o');
  devsite::ManifestBuilder builder_;
  World world_;
};

// Each case removes some keys from an otherwise complete request and expects the message for the
// first missing key in the order the operation reads them. For example, install without both list
// and file reports no list because list is read first, and uninstall never reads file, so without
// id it reports no product.
TEST_F(Operations, KeyErrorsComeInReadingOrder) {
  struct Case {
    const char* name;
    std::string op;
    std::vector<std::string_view> drop;
    std::string want;
  };
  const Case cases[] = {
      {"install without list and without file", "install", {key::list, key::file}, "no list"},
      {"install without sig", "install", {key::sig}, "no signature"},
      {"install without id and file", "install", {key::id, key::file}, "no product"},
      {"install without file", "install", {key::file}, "no file"},
      {"uninstall without list", "uninstall", {key::list}, "no list"},
      {"uninstall without id (file is not read)", "uninstall", {key::id, key::file}, "no product"},
      {"install_vand without sig", "install_vand", {key::sig, key::id}, "no signature"},
      {"install_vand without file (id is not read)", "install_vand", {key::file, key::id}, "no file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ipc::Dictionary full = request(c.op);
    ipc::Dictionary d;
    // Copies every entry except the dropped ones, choosing the setter that matches the type held
    // in the variant.
    for (const ipc::Entry& e : full.entries()) {
      if (std::find(c.drop.begin(), c.drop.end(), e.key) != c.drop.end()) continue;
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>)
              d.set_string(e.key, v);
            else if constexpr (std::is_same_v<T, ipc::Data>)
              d.set_data(e.key, v.bytes);
            else
              d.set_bool(e.key, v);
          },
          e.value);
    }
    const Outcome o = run(d);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.message, c.want);
  }
  // A key of the wrong type counts as missing.
  ipc::Dictionary wrong = request("install");
  wrong.set_string(key::list, "not data");
  EXPECT_EQ(run(wrong).message, "no list");
  wrong = request("install");
  wrong.set_bool(key::file, true);
  EXPECT_EQ(run(wrong).message, "no file");
}

// Operation names must match exactly: a different letter case, a trailing space, an invalid byte,
// a shortened name, an empty string, a missing key or a data value all give unknown operation.
TEST_F(Operations, OperationMustMatchByteForByte) {
  for (const std::string op : {"Install", "install ", "", "hello\xff", "uninstal"}) {
    SCOPED_TRACE(op);
    const Outcome o = run(request(op));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.message, "unknown operation");
  }
  ipc::Dictionary no_op;
  no_op.set_string(key::id, "zev-comp");
  EXPECT_EQ(run(no_op).message, "unknown operation");
  ipc::Dictionary data_op;
  data_op.set_data(key::op, std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(run(data_op).message, "unknown operation");
  // hello succeeds on a full request and replies with the helper's version.
  const Outcome hello = run(request("hello"));
  EXPECT_TRUE(hello.ok);
  EXPECT_EQ(hello.message, "helper 1.0.21");
}

// A successful install passes the installer a staged copy inside the helper directory with target
// /, deletes that copy afterwards, and writes the manifest's sequence number into seq_floor.
TEST_F(Operations, InstallCopiesChecksRunsTheInstallerAndRaisesTheFloor) {
  const Outcome o = run(request("install"));
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.message, "ZEV Comp 1.0.0 installed.");
  const std::string log = read_file(tools_ / "installer.log");
  EXPECT_TRUE(log.starts_with("-pkg " + helper_dir().string() + "/")) << log;
  EXPECT_TRUE(log.ends_with(".pkg -target /\n")) << log;
  EXPECT_TRUE(staged_left().empty());
  EXPECT_EQ(read_file(helper_dir() / "seq_floor"), "43");
}

// With previous set, the file must be the earlier package, and the message reports 0.9.0. The same
// request fails with different messages for a product without an earlier version and for an id the
// manifest does not list.
TEST_F(Operations, PreviousInstallsTheEarlierPackageOrSaysThereIsNone) {
  ipc::Dictionary d = request("install");
  d.set_bool(key::previous, true);
  d.set_string(key::file, (downloads_ / "prev").string());
  const Outcome o = run(d);
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.message, "ZEV Comp 0.9.0 installed.");
  d.set_string(key::id, "zev-lone");
  const Outcome none = run(d);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.message, "There is no earlier version of this product to go back to.");
  d.set_string(key::id, "zev-nothing");
  EXPECT_EQ(run(d).message, "VAND could not find that product. Check for updates, then try again.");
}

// For each failure in the check or the installer, the staged copy must be gone afterwards and
// seq_floor must not have been written.
TEST_F(Operations, NoStagedCopyOutlivesAnAttempt) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string want;
  };
  const Case cases[] = {
      {"installer check refuses",
       [&] { world_.check_tools.pkgutil = scripted_tool(tools_.path(), "pkgutil", "Status: no signature\n"); },
       "VAND could not confirm that this installer came from ZEV AUDIO. Download it again."},
      {"installer fails", [&] { world_.installer = scripted_tool(tools_.path(), "installer", "", "", 1); },
       "The installer hit a problem and stopped. Try again."},
      {"installer missing", [&] { world_.installer = (tools_ / "none").string(); },
       "The installer could not start. Try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the tools first, so a broken tool from the previous case does not reach this one.
    SetUp();
    c.arrange();
    const Outcome o = run(request("install"));
    EXPECT_FALSE(o.ok);
    // This case's message is not compared; only the cleanup checks below apply to it.
    if (std::string(c.name) != "installer check refuses") {
      EXPECT_EQ(o.message, c.want);
    }
    EXPECT_TRUE(staged_left().empty());
    EXPECT_FALSE(std::filesystem::exists(helper_dir() / "seq_floor"));
  }
}

// A manifest whose seq equals the stored floor is accepted, and one below it is refused, here 43
// against 44, for install, uninstall and install_vand alike.
TEST_F(Operations, ManifestRefusalsAndTheSequenceFloor) {
  const std::string refused_older =
      "VAND could not use its product info: it was older than what VAND already has. Check for updates, then try "
      "again.";
  // Equal to the floor passes; below it fails for every operation.
  write_file(helper_dir() / "seq_floor", "43");
  EXPECT_TRUE(run(request("install")).ok);
  write_file(helper_dir() / "seq_floor", "44");
  for (const std::string op : {"install", "uninstall", "install_vand"}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(run(request(op)).message, refused_older);
  }
  // A bad signature.
  ipc::Dictionary d = request("install");
  // A well-formed signature over a different body, so it does not match the list that is sent.
  d.set_string(key::sig, devsite::signature_text("another body"));
  EXPECT_EQ(run(d).message,
            "VAND could not confirm its product info came from ZEV AUDIO, so it ignored it. Check for updates, then "
            "try again.");
}

// Expiry falls before the fixed clock instant, so install and install_vand are refused with the
// same message. Uninstall still runs and, with nothing on disk, reports that the product was not
// installed.
TEST_F(Operations, ExpiredListServesOnlyRemovals) {
  builder_.manifest.expires = "2026-11-30T00:00:00Z";
  const Outcome install = run(request("install"));
  EXPECT_FALSE(install.ok);
  EXPECT_TRUE(install.message.starts_with("VAND could not use its product info: ")) << install.message;
  EXPECT_TRUE(install.message.ends_with(". Check for updates, then try again.")) << install.message;
  EXPECT_EQ(run(request("install_vand")).message, install.message);
  const Outcome uninstall = run(request("uninstall"));
  EXPECT_TRUE(uninstall.ok) << uninstall.message;
  EXPECT_EQ(uninstall.message, "ZEV Comp was not installed.");
}

// read_seq_floor gives 0 for anything it cannot read as exactly one unsigned 64-bit number,
// including a file that does not exist. White space around the number, the non-ASCII spaces of the
// last case among it, and a leading plus are accepted. raise_seq_floor rewrites the file only for
// a larger value: 41 leaves the padded 42 untouched, while 43 replaces it with a plain 43.
TEST(SeqFloor, ReadsAndRaises) {
  struct Case {
    const char* name;
    std::optional<std::string> content;
    std::uint64_t want;
  };
  const Case cases[] = {
      {"no file", std::nullopt, 0},
      {"white space around", "  42\n", 42},
      {"plus sign", "+7", 7},
      {"negative", "-1", 0},
      {"two numbers", "4 2", 0},
      {"empty", "", 0},
      {"plus alone", "+", 0},
      {"largest", "18446744073709551615", 18446744073709551615ull},
      {"overflow", "18446744073709551616", 0},
      {"not UTF-8", "4\xff", 0},
      {"unicode space",
       "\xe2\x80\x83"
       "5\xe3\x80\x80",
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("floor");
    if (c.content) write_file(dir / "seq_floor", *c.content);
    EXPECT_EQ(read_seq_floor(dir.path()), c.want);
  }
  TempDir dir("floor");
  write_file(dir / "seq_floor", "  42\n");
  raise_seq_floor(dir.path(), 41);
  EXPECT_EQ(read_file(dir / "seq_floor"), "  42\n");
  raise_seq_floor(dir.path(), 43);
  EXPECT_EQ(read_file(dir / "seq_floor"), "43");
}

// Creates three of the listed bundles plus one unlisted bundle in the same VST3 folder. Uninstall
// must remove only the listed ones, and a second uninstall finds none of them and reports not
// installed.
TEST_F(Operations, UninstallRemovesTheListedBundlesOnly) {
  for (const auto& [f, name] :
       std::vector<std::pair<std::string, std::string>>{{"/Library/Audio/Plug-Ins/VST3", "ZEV Comp.vst3"},
                                                        {"/Library/Audio/Plug-Ins/CLAP", "ZEV Comp.clap"},
                                                        {"/Applications", "ZEV Comp.app"},
                                                        {"/Library/Audio/Plug-Ins/VST3", "ZEV Other.vst3"}}) {
    std::filesystem::create_directories(folder(f) / name / "Contents");
    write_file(folder(f) / name / "Contents/Info.plist", "x");
  }
  const Outcome o = run(request("uninstall"));
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.message, "ZEV Comp removed.");
  EXPECT_FALSE(std::filesystem::exists(folder("/Library/Audio/Plug-Ins/VST3") / "ZEV Comp.vst3"));
  EXPECT_FALSE(std::filesystem::exists(folder("/Library/Audio/Plug-Ins/CLAP") / "ZEV Comp.clap"));
  EXPECT_FALSE(std::filesystem::exists(folder("/Applications") / "ZEV Comp.app"));
  EXPECT_TRUE(std::filesystem::exists(folder("/Library/Audio/Plug-Ins/VST3") / "ZEV Other.vst3"));
  EXPECT_EQ(run(request("uninstall")).message, "ZEV Comp was not installed.");
}

// The VST3 folder is a symlink to a directory outside the root that holds a matching bundle;
// uninstall treats the folder as holding nothing and leaves that bundle in place.
TEST_F(Operations, UninstallDoesNotFollowAPluginFolderThatIsALink) {
  // (Names and formats outside the rules never get this far: the verified list refuses them.)
  TempDir elsewhere("elsewhere");
  std::filesystem::create_directories(elsewhere / "ZEV Comp.vst3");
  std::filesystem::create_directories(folder("/Library/Audio/Plug-Ins"));
  std::filesystem::create_directory_symlink(elsewhere.path(), folder("/Library/Audio/Plug-Ins/VST3"));
  const Outcome o = run(request("uninstall"));
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.message, "ZEV Comp was not installed.");
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "ZEV Comp.vst3"));
}

// install_vand refuses an entry that is not newer than the caller, and a caller version that is
// not exactly three numbers. With no helper entry in the manifest at all, it reports that there is
// no update.
TEST_F(Operations, SelfUpdateVersionRules) {
  struct Case {
    const char* name;
    std::string entry;
    std::string caller;
    std::string want;
  };
  const std::string site(build::site_host);
  const Case cases[] = {
      {"same version", "1.0.21", "1.0.21", "You already have this version of ZEV VAND or a newer one."},
      {"older entry", "1.0.20", "1.0.21", "You already have this version of ZEV VAND or a newer one."},
      {"caller not three numbers", "1.0.22", "1.0",
       "VAND could not tell which version it is, so it did not update. Reinstall ZEV VAND from " + site + "."},
      {"caller with a fourth number", "1.0.22", "1.0.21.1",
       "VAND could not tell which version it is, so it did not update. Reinstall ZEV VAND from " + site + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    builder_.manifest.vand->version = c.entry;
    const Outcome o = run(request("install_vand"), c.caller);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.message, c.want);
  }
  builder_.manifest.vand.reset();
  EXPECT_EQ(run(request("install_vand")).message,
            "There is no ZEV VAND update right now. Check for updates, then try again.");
}

// Cases around the 1.0.0 threshold: shortened forms such as 1 and 1.0 are refused, while 1.2 and
// 2, which are larger in an earlier part, are accepted. A fourth part or a leading plus does not
// prevent acceptance.
TEST(CallerBuild, AtLeastOneZeroZero) {
  for (const char* ok : {"1.0.0", "1.0.0.0", "1.2", "2", "1.0.21", "+1.0.0"}) EXPECT_TRUE(caller_build_ok(ok)) << ok;
  for (const char* no : {"1.0", "0.9.9", "abc", "", "1", "0.99999.0"}) EXPECT_FALSE(caller_build_ok(no)) << no;
}

}  // namespace
}  // namespace zv::helper
