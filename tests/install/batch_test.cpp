// The batch command's order of tests and its results, with a fake helper: what each id gets, in which
// order, and what is sent and forgotten.
#include <gtest/gtest.h>

#include <mutex>

#include "catalogue/manifest/cache_files.h"
#include "catalogue/scan.h"
#include "devsite/installed_bundles.h"
#include "devsite/manifest_builder.h"
#include "devsite/site.h"
#include "install/batch.h"
#include "tests/install/support.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using install::BatchItemResult;
using install::HelperField;
using install::HelperReply;
using install::HelperResult;
using testing::TempDir;

// Expected when an install runs with no fresh list; it embeds build::site_host, so the text
// follows the build setting.
const std::string kCheckFirst =
    "Check for updates first. VAND only installs what it has just checked with " + std::string(build::site_host) + ".";
// Expected for an id whose installed bundles scan as Newer than the list; such refusals come after
// every other result.
const std::string kNewer = "You already have a newer version. VAND will not replace it.";
// Expected for an install of an id that has no entry in the ready map; that id never reaches the
// helper.
const std::string kNotDownloaded = "Not downloaded yet. Try again.";

// Returns the value of the first field with the given key, Bool fields as "true" or "false", and
// "(absent)" when no field matches, so a missing key never equals a real value. The fake helper
// also uses it to pick its answer by the "id" field.
std::string field_text(const std::vector<HelperField>& fields, const std::string& key) {
  for (const HelperField& f : fields) {
    if (f.key == key) return f.kind == install::HelperFieldKind::Bool ? (f.flag ? "true" : "false") : f.value;
  }
  return "(absent)";
}

// A list with "a", "b" and "c" (version 1.0.0 each), a root prefix where bundles can be placed, a fake helper
// that answers per id, and a `Ready` map.
struct Batch {
  TempDir tmp;
  fs::path root = tmp / "root";
  fs::path data = tmp / "data";
  // What world().fresh hands out; tests set it to nullptr to mean no list was checked in this run.
  std::shared_ptr<manifest::VerifiedList> fresh;
  // Helper state reported to the batch; tests switch it to "needs_approval", "not_registered" or
  // "missing" to reach each refusal sentence.
  std::string word = "enabled";
  std::map<std::string, HelperResult> answers;  // by id; default ok true "Installed."
  // Every request passed to the helper, in call order; the helper appends under the mutex.
  std::vector<std::vector<HelperField>> sent;
  std::mutex mutex;
  // Id to downloaded package path, filled by downloaded(); world() returns a copy on each call.
  install::ReadySnapshot ready;
  // Ids passed to world().installed, which the tests expect only after a successful install, never
  // after an uninstall.
  std::vector<std::string> forgotten;
  // When true, run_blocking returns nullopt without running the job, standing in for a job that
  // never ran.
  bool job_dropped = false;

  // Builds a list holding only the products "a", "b" and "c", named "Pa", "Pb" and "Pc", which are
  // the bundle names installed_version places. Body and signature are computed from the same JSON,
  // so the "list" and "sig" fields can be compared byte for byte.
  Batch() {
    devsite::ManifestBuilder m;
    // The builder starts with its own products; clearing them keeps the list to the three ids.
    m.manifest.products.clear();
    for (const char* id : {"a", "b", "c"})
      m.manifest.products[id] = devsite::default_product(id, std::string("P") + id);
    auto list = std::make_shared<manifest::VerifiedList>();
    list->manifest = m.manifest;
    list->body = m.to_json();
    list->sig = devsite::signature_text(list->body);
    fresh = list;
    fs::create_directories(data);
  }

  // Places an au, vst3 and clap bundle of the given version under root; for id "a" these are
  // Pa.component, Pa.vst3 and Pa.clap. installed_newer scans this root, so a version above 1.0.0
  // makes the id count as newer.
  void installed_version(const std::string& id, const std::string& version) {
    for (const char* format : {"au", "vst3", "clap"}) {
      const std::string ext = std::string(format) == "au" ? ".component" : std::string(".") + format;
      devsite::make_bundle(root, format, "P" + id + ext, devsite::xml_plist(devsite::bundle_info(version)));
    }
  }

  fs::path downloaded(const std::string& id) {
    // A package named id plus a fixed 16-character suffix in the data folder, registered in ready;
    // a successful install deletes it.
    fs::path file = data / (id + "-0123456789abcdef.pkg");
    testing::write_file(file, "package");
    ready[id] = file;
    return file;
  }

  // Each callback captures this, so the Batch must outlive the returned world, and field changes
  // made between runs take effect on the next call.
  install::BatchWorld world() {
    install::BatchWorld w;
    w.fresh = [this] { return std::shared_ptr<const manifest::VerifiedList>(fresh); };
    w.data_dir = data;
    w.ready = [this] { return ready; };
    w.helper_state = [this] { return word; };
    w.run_blocking =
        [this](std::function<std::vector<BatchItemResult>()> job) -> std::optional<std::vector<BatchItemResult>> {
      if (job_dropped) return std::nullopt;
      return job();
    };
    // Records the request and answers by its id, falling back to ok "Installed." for any id
    // without a set answer.
    w.helper = [this](const std::vector<HelperField>& fields) -> HelperResult {
      std::lock_guard lock(mutex);
      sent.push_back(fields);
      auto it = answers.find(field_text(fields, "id"));
      return it != answers.end() ? it->second : HelperResult(HelperReply{true, "Installed."});
    };
    w.installed = [this](const std::string& id, const fs::path&) { forgotten.push_back(id); };
    w.utc_now = [] { return manifest::Instant(std::chrono::system_clock::now()); };
    // Captures root as a string by value and reports Newer only when the scan's overall verdict is
    // Newer.
    w.installed_newer = [root = root.string()](const manifest::Product& product) {
      return catalogue::scan_installed(product, root).overall == catalogue::Overall::Newer;
    };
    return w;
  }

  // Builds a fresh world for every run, so each call sees the fixture's current fields.
  std::vector<BatchItemResult> run(const std::string& op, std::vector<std::string> ids) {
    return install::batch_command(op, std::move(ids), world());
  }
};

// Both ids are downloaded, but "a" scans 2.0.0 against the list's 1.0.0 and is refused; it is
// listed first yet reported last, and only "b" reaches the helper.
TEST(Batch, NewerInstalledVersionIsRefusedLastWhateverTheOrderOfIds) {
  Batch b;
  b.installed_version("a", "2.0.0");  // newer than the list's 1.0.0
  b.installed_version("b", "1.0.0");  // up to date
  b.downloaded("a");
  b.downloaded("b");
  EXPECT_EQ(b.run("install", {"a", "b"}),
            (std::vector<BatchItemResult>{{"b", true, "Installed."}, {"a", false, kNewer}}));
  ASSERT_EQ(b.sent.size(), 1u);
  EXPECT_EQ(field_text(b.sent[0], "id"), "b");
  // Removals are not held back by the installed version.
  EXPECT_EQ(b.run("uninstall", {"a"}).front().message, "VAND has not got your products yet. Check for updates first.");
}

// Each block checks which sentence wins when more than one reason to refuse applies.
TEST(Batch, OrderOfTests) {
  {
    SCOPED_TRACE("no list and a helper that is not enabled: the list's sentence");
    Batch b;
    // With no list, the list's sentence is given even though the helper also needs approval.
    b.fresh = nullptr;
    b.word = "needs_approval";
    EXPECT_EQ(b.run("install", {"a"}), (std::vector<BatchItemResult>{{"a", false, kCheckFirst}}));
  }
  {
    // With a list present, helper approval is reported for "a" and "b" while "c", installed at
    // 3.0.0, keeps its newer refusal and moves to the end; nothing is sent.
    SCOPED_TRACE("a list and a helper needing approval: the helper's sentence, refusals kept");
    Batch b;
    b.word = "needs_approval";
    b.installed_version("c", "3.0.0");
    const std::string approval =
        "Turn on ZEV VAND in System Settings > General > Login Items, then press Install again. macOS calls this "
        "switch Allow in the Background. ZEV VAND's installer tool only runs while it installs or removes plug-ins, "
        "then it stops.";
    EXPECT_EQ(b.run("install", {"c", "a", "b"}),
              (std::vector<BatchItemResult>{{"a", false, approval}, {"b", false, approval}, {"c", false, kNewer}}));
    EXPECT_TRUE(b.sent.empty());
  }
  {
    SCOPED_TRACE("not registered, missing");
    Batch b;
    // Each helper state maps to its own sentence, whatever the op; "missing" gives the same
    // sentence for uninstall as the test above.
    b.word = "not_registered";
    EXPECT_EQ(b.run("install", {"a"})[0].message, "VAND needs your permission to install. Press Install to give it.");
    b.word = "missing";
    EXPECT_EQ(b.run("uninstall", {"a"})[0].message, "VAND has not got your products yet. Check for updates first.");
  }
  {
    // The op is matched case-sensitively: "Install" fails every id with the generic sentence
    // instead of any helper-state sentence.
    SCOPED_TRACE("an op that is not exactly install or uninstall");
    Batch b;
    b.word = "missing";
    EXPECT_EQ(b.run("Install", {"a", "b"}),
              (std::vector<BatchItemResult>{{"a", false, "Something went wrong. Try again."},
                                            {"b", false, "Something went wrong. Try again."}}));
  }
}

// No ids give no results for any op, even with the helper missing or an unknown op.
TEST(Batch, EmptyIdsAnswerAnEmptyList) {
  for (const char* op : {"install", "uninstall", "other"}) {
    SCOPED_TRACE(op);
    Batch b;
    b.word = "missing";
    EXPECT_TRUE(b.run(op, {}).empty());
  }
}

// Only "b" has a package, so "a" is refused as not downloaded and exactly one request goes out.
TEST(Batch, NeverDownloadedIdIsNotSentOthersAre) {
  Batch b;
  const fs::path file = b.downloaded("b");
  EXPECT_EQ(b.run("install", {"a", "b"}),
            (std::vector<BatchItemResult>{{"a", false, kNotDownloaded}, {"b", true, "Installed."}}));
  ASSERT_EQ(b.sent.size(), 1u);
  // The request: op, list, sig, id, file, previous, in that order, with the list as received.
  std::vector<std::string> keys;
  for (const HelperField& f : b.sent[0]) keys.push_back(f.key);
  // An install request carries six fields in this order; "previous" is false because "b" has no
  // bundles under root.
  EXPECT_EQ(keys, (std::vector<std::string>{"op", "list", "sig", "id", "file", "previous"}));
  EXPECT_EQ(field_text(b.sent[0], "list"), b.fresh->body);
  // Index 1 is the list field, relying on the order checked above, and it is sent as Data rather
  // than text.
  EXPECT_EQ(b.sent[0][1].kind, install::HelperFieldKind::Data);
  EXPECT_EQ(field_text(b.sent[0], "sig"), b.fresh->sig);
  EXPECT_EQ(field_text(b.sent[0], "file"), file.string());
  EXPECT_EQ(field_text(b.sent[0], "previous"), "false");
  // Installed: the package is deleted and its entry forgotten.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(b.forgotten, std::vector<std::string>{"b"});
}

// A failed reply keeps only its first line, so "exit status 1" is dropped; a helper error string
// is passed through unchanged as the message. Neither failure deletes the package or forgets the
// entry.
TEST(Batch, FailedInstallKeepsThePackageAndItsEntry) {
  Batch b;
  const fs::path file = b.downloaded("a");
  b.answers["a"] = HelperReply{false, "The installer stopped.\nexit status 1"};
  b.answers["b"] = std::unexpected(std::string(install::helper_did_not_answer));
  b.downloaded("b");
  EXPECT_EQ(b.run("install", {"a", "b"}),
            (std::vector<BatchItemResult>{{"a", false, "The installer stopped."},
                                          {"b", false, std::string(install::helper_did_not_answer)}}));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(b.forgotten.empty());
}

// Duplicate ids are each sent, both with the path from the ready snapshot; the fake fails the
// second call as the deleted file would.
TEST(Batch, SameIdTwiceSendsTheSnapshotsPathTwice) {
  Batch b;
  const fs::path file = b.downloaded("a");
  int calls = 0;
  install::BatchWorld w = b.world();
  w.helper = [&](const std::vector<HelperField>& fields) -> HelperResult {
    EXPECT_EQ(field_text(fields, "file"), file.string());
    // The second finds the file gone, as the real helper would.
    return ++calls == 1 ? HelperReply{true, "Installed."} : HelperReply{false, "The package could not be opened."};
  };
  EXPECT_EQ(
      install::batch_command("install", {"a", "a"}, w),
      (std::vector<BatchItemResult>{{"a", true, "Installed."}, {"a", false, "The package could not be opened."}}));
}

// Without a fresh list, uninstall reads the cache file in the data folder, signature on the first
// line and body after it, and sends it even though its expiry has passed.
TEST(Batch, UninstallSendsTheCachedListEvenWhenItHasExpired) {
  Batch b;
  devsite::ManifestBuilder m;
  m.manifest.expires = "2020-01-01T00:00:00Z";
  const std::string body = m.to_json();
  const std::string sig = devsite::signature_text(body);
  testing::write_file(b.data / "feed-v1.cache", sig + "\n" + body);
  b.fresh = nullptr;  // removals do not need this run's list
  // The trailing CR LF in the helper's message is trimmed from the result.
  b.answers["zev-comp"] = HelperReply{true, "ZEV Comp is removed.\r\n"};
  EXPECT_EQ(b.run("uninstall", {"zev-comp"}),
            (std::vector<BatchItemResult>{{"zev-comp", true, "ZEV Comp is removed."}}));
  ASSERT_EQ(b.sent.size(), 1u);
  std::vector<std::string> keys;
  for (const HelperField& f : b.sent[0]) keys.push_back(f.key);
  // An uninstall request has only four fields: no file and no previous flag.
  EXPECT_EQ(keys, (std::vector<std::string>{"op", "list", "sig", "id"}));
  EXPECT_EQ(field_text(b.sent[0], "op"), "uninstall");
  EXPECT_EQ(field_text(b.sent[0], "list"), body);
  EXPECT_EQ(field_text(b.sent[0], "sig"), sig);
  EXPECT_TRUE(b.forgotten.empty());
}

// An empty success message is passed through as is. With the job dropped, only the refusal decided
// before the job ("b" newer) is returned and "a" gets no result.
TEST(Batch, EmptyHelperMessageAndDroppedJob) {
  Batch b;
  b.downloaded("a");
  b.answers["a"] = HelperReply{true, ""};
  EXPECT_EQ(b.run("install", {"a"}), (std::vector<BatchItemResult>{{"a", true, ""}}));
  Batch dropped;
  dropped.job_dropped = true;
  dropped.installed_version("b", "9.9.9");
  EXPECT_EQ(dropped.run("install", {"a", "b"}), (std::vector<BatchItemResult>{{"b", false, kNewer}}));
}

// Results become an array of objects with keys id, ok, message in that order; no results give
// "[]".
TEST(Batch, ResultsAsJson) {
  EXPECT_EQ(install::batch_results_json({{"a", true, "x"}, {"b", false, "y"}}).dump(),
            R"([{"id":"a","ok":true,"message":"x"},{"id":"b","ok":false,"message":"y"}])");
  EXPECT_EQ(install::batch_results_json({}).dump(), "[]");
}

}  // namespace
}  // namespace zv
