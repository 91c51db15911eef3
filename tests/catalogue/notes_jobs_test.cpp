/*
 * Exercises the notes jobs against a temporary home built by NotesHome. notes_read_job walks from
 * the user folder down to the reports folder and parses each expected note. notes_setting_job
 * takes the actions "on", "off" and "clear", and plugin_reports_json turns a read into the reply's
 * JSON, with an older flag worked out from catalogue rows. The reports-off marker in the data
 * folder is the state these share: while it exists, reading makes no folders, and turning off
 * writes it and removes the notes. The tests also fix what the walk refuses, namely links, folders
 * others may write to and folders of another owner, and require that a refusal leaves the tree as
 * it was.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "catalogue/notes_folder.h"
#include "catalogue/notes_jobs.h"
#include "notes_support.h"

namespace zv::catalogue {
namespace {

using store_test::kNow;
using store_test::mode_of;
using store_test::NoteFields;
using store_test::NotesHome;
using store_test::read_file;
using store_test::running_as_root;
using store_test::ScopedUmask;
using store_test::set_mtime;
using store_test::write_file;
namespace fs = std::filesystem;

// Starts from the default note fields and changes only id and format, so each put_note call plants
// a note for that pair.
NoteFields note(std::string id, std::string format) {
  NoteFields f;
  f.id = std::move(id);
  f.format = std::move(format);
  return f;
}

// Turns a read into "id.format" strings so that a whole order can be compared in one expectation.
std::vector<std::string> names_of(const NotesRead& read) {
  std::vector<std::string> out;
  for (const auto& r : read.reports) out.push_back(r.id + "." + r.format);
  return out;
}

// Only a path that starts with a slash counts as the home; null, empty, relative and tilde forms
// all give no user folder.
TEST(NotesUserFolder, OnlyAnAbsoluteHome) {
  EXPECT_EQ(user_folder(nullptr), std::nullopt);
  EXPECT_EQ(user_folder(""), std::nullopt);
  EXPECT_EQ(user_folder("home/ana"), std::nullopt);
  EXPECT_EQ(user_folder("~/ana"), std::nullopt);
  EXPECT_EQ(user_folder("/home/ana"), fs::path("/home/ana"));
}

// With no user folder the reports folder cannot be reached, but the marker lives in the data
// folder, so the switch still writes and removes it.
TEST(NotesJobs, WithoutAUserFolderNothingIsReadOrMadeButTheSwitchWorks) {
  NotesHome home;
  home.put_note({});
  NotesWorld world = home.world();
  // Drops only the home; the data folder is still passed to every job.
  world.user_folder = std::nullopt;

  NotesRead read = notes_read_job(home.data(), world);
  EXPECT_TRUE(read.reports.empty());
  EXPECT_FALSE(read.off);
  // "clear" answers true even though it cannot reach the note, which is why the note is still
  // there afterwards.
  EXPECT_TRUE(notes_setting_job("clear", home.data(), world));
  EXPECT_TRUE(fs::exists(home.reports() / "mapo.au.json"));

  // "off" writes the marker but leaves the note, because the notes tree is out of reach.
  EXPECT_TRUE(notes_setting_job("off", home.data(), world));
  EXPECT_EQ(read_file(home.data() / "reports-off"), "off\n");
  EXPECT_TRUE(fs::exists(home.reports() / "mapo.au.json"));
  EXPECT_TRUE(notes_read_job(home.data(), world).off);
  EXPECT_TRUE(notes_setting_job("on", home.data(), world));
  EXPECT_FALSE(fs::exists(home.data() / "reports-off"));
}

// A read while on creates the folders down to reports. The umask of 022 makes the outer folders'
// modes predictable at 0755, while the reports folder is made private at 0700.
TEST(NotesJobs, ReadingWhileOnMakesThePrivateFolders) {
  ScopedUmask mask(022);
  NotesHome home;
  NotesRead read = notes_read_job(home.data(), home.world());
  EXPECT_FALSE(read.off);
  EXPECT_TRUE(read.reports.empty());
  EXPECT_EQ(mode_of(home.maker()), 0755);
  EXPECT_EQ(mode_of(home.vand()), 0755);
  EXPECT_EQ(mode_of(home.reports()), 0700);
  // An empty read serialises as off false with an empty reports array, and no row list is needed
  // for that.
  EXPECT_EQ(plugin_reports_json(read, {}).dump(), R"({"off":false,"reports":[]})");
  // The data folder is not ours to make here.
  EXPECT_FALSE(fs::exists(home.data()));
}

// While the marker exists the walk creates nothing, yet notes that are already present are still
// read and the reply still says off.
TEST(NotesJobs, ReadingWhileOffMakesNothingButStillReads) {
  NotesHome home;
  fs::create_directories(home.data());
  write_file(home.data() / "reports-off", "off\n");
  NotesRead read = notes_read_job(home.data(), home.world());
  EXPECT_TRUE(read.off);
  EXPECT_FALSE(fs::exists(home.maker()));

  // The note is planted after the first read, so the second read shows that reading while off
  // still finds it.
  home.put_note({});
  read = notes_read_job(home.data(), home.world());
  EXPECT_TRUE(read.off);
  EXPECT_EQ(names_of(read), std::vector<std::string>{"mapo.au"});
}

// The walk makes the folders under the user's Library only from a given level down; a missing
// higher folder gives an empty read and stays missing.
TEST(NotesJobs, SystemFoldersAreNeverMade) {
  NotesHome home;
  fs::remove(home.home() / "Library" / "Application Support");
  EXPECT_TRUE(notes_read_job(home.data(), home.world()).reports.empty());
  EXPECT_FALSE(fs::exists(home.home() / "Library" / "Application Support"));
}

// Notes come back in the order of the expected-name list, product first and then format, not in
// the order they were written.
TEST(NotesJobs, NotesComeInListOrder) {
  NotesHome home;
  for (auto [id, format] : {std::pair{"zev-tandel", "au"},
                            {"mapo", "standalone"},
                            {"kelvo2", "clap"},
                            {"mapo", "au"},
                            {"mapo", "vst3"},
                            {"sarn-ul", "aax"}}) {
    home.put_note(note(id, format));
  }
  // Names outside the list are not notes, however valid their content.
  write_file(home.reports() / "mapo.vst2.json", store_test::note_json(note("mapo", "vst2")));
  // A valid note whose id is not in the list is also skipped, just like the unknown vst2 format
  // above.
  write_file(home.reports() / "other.au.json", store_test::note_json(note("other", "au")));
  NotesRead read = notes_read_job(home.data(), home.world());
  // Although zev-tandel was written first and mapo's formats were written out of order, mapo's au,
  // vst3 and standalone come first and zev-tandel comes last.
  EXPECT_EQ(names_of(read), (std::vector<std::string>{"mapo.au", "mapo.vst3", "mapo.standalone", "kelvo2.clap",
                                                      "sarn-ul.aax", "zev-tandel.au"}));
  // Only the first report is kept so that the expected JSON stays short; opened appears as a
  // number of seconds, and older is false because no rows were given.
  read.reports.resize(1);
  EXPECT_EQ(plugin_reports_json(read, {}).dump(),
            R"({"off":false,"reports":[{"id":"mapo","format":"au","version":"1.2.3","build":"arm64",)"
            R"("host":"logic","opened":1794735000,"older":false}]})");
}

// Whether the host that wrote a note still runs a copy older than the one installed now, by the versions'
// order, against the installed version of the same product and format only.
TEST(NotesJobs, EachNoteSaysWhetherItsVersionIsOlderThanTheInstalledOne) {
  // Builds a catalogue row from an id and its formats only; no other row field matters to the
  // older flag.
  const auto row = [](std::string id, std::vector<FormatState> formats) {
    CatalogRow r;
    r.id = std::move(id);
    r.formats = std::move(formats);
    return r;
  };
  // Every format gets the same second field and the same trailing number; only its name and
  // installed version vary between cases.
  const auto format = [](std::string name, std::optional<std::string> installed) {
    return FormatState{std::move(name), "X", std::move(installed), 1794730000};
  };
  // mapo's au is installed as 1.10.0 so that 1.9.0 checks a numeric comparison; clap's "unknown"
  // is an installed version that cannot be compared; aax has none.
  const std::vector<CatalogRow> rows = {
      row("mapo",
          {format("vst3", "1.2.0"), format("au", "1.10.0"), format("aax", std::nullopt), format("clap", "unknown")}),
      row("pul2", {format("au", "2.0.0")}),
  };
  struct Case {
    const char* id;
    const char* format;
    const char* version;
    bool older;
  } cases[] = {
      {"mapo", "vst3", "1.1.9", true},         // an earlier copy still loaded
      {"mapo", "vst3", "1.2.0", false},        // the installed copy itself
      {"mapo", "vst3", "1.3.0", false},        // newer than installed
      {"mapo", "au", "1.9.0", true},           // by number, not by text: 9 < 10
      {"mapo", "aax", "0.0.1", false},         // nothing installed in that format
      {"mapo", "clap", "0.0.1", false},        // an installed version that cannot be compared
      {"mapo", "standalone", "0.0.1", false},  // a format the list does not name
      {"pul2", "vst3", "1.0.0", false},        // another product's format of that name
      {"pul2", "au", "1.99.99", true},         // the product's own format
      {"vep", "au", "0.0.1", false},           // a product the list does not name
  };
  // Each case is one report read alone, so its flag is always at index 0 of the reply's reports.
  for (const Case& c : cases) {
    NotesRead read;
    // Only id, format and version vary between cases; the remaining fields are fixed and do not
    // affect the flag.
    read.reports.push_back(PluginReport{c.id, c.format, c.version, "arm64", "live", 1794735000});
    EXPECT_EQ(plugin_reports_json(read, rows)["reports"][0]["older"], c.older)
        << c.id << "." << c.format << " " << c.version;
  }
}

// Each case loosens or reassigns one folder on the walk. The read must then yield no notes, both
// switch actions must still answer true, and the note, the stale temporary, and VAND's mode and
// owner must all be unchanged.
TEST(NotesJobs, UnsafeFoldersGiveNoNotesAndAreLeftAsTheyAre) {
  struct Case {
    const char* name;
    std::function<void(const NotesHome&)> spoil;
    bool needs_root;
  } cases[] = {
      {"VAND writable by its group", [](const NotesHome& h) { ::chmod(h.vand().c_str(), 0775); }, false},
      {"VAND writable by others", [](const NotesHome& h) { ::chmod(h.vand().c_str(), 0757); }, false},
      {"ZEV Audio writable by its group", [](const NotesHome& h) { ::chmod(h.maker().c_str(), 0775); }, false},
      {"reports writable by others", [](const NotesHome& h) { ::chmod(h.reports().c_str(), 0703); }, false},
      {"VAND owned by another user", [](const NotesHome& h) { ASSERT_EQ(::chown(h.vand().c_str(), 4242, 4242), 0); },
       true},
      {"reports owned by another user",
       [](const NotesHome& h) { ASSERT_EQ(::chown(h.reports().c_str(), 4242, 4242), 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a folder to another uid needs root, so those cases are skipped for an ordinary user.
    if (c.needs_root && !running_as_root()) continue;
    NotesHome home;
    home.put_note({});
    // A temporary three days old would be tidied by a normal read; its survival shows that the
    // refused walk touched nothing.
    write_file(home.reports() / "mapo.au.json.tmp-1", "partial");
    set_mtime(home.reports() / "mapo.au.json.tmp-1", kNow - 3 * 86400);
    c.spoil(home);
    // VAND's mode and owner are recorded so that the test can show no job repaired the folder.
    struct stat before {};
    ::stat(home.vand().c_str(), &before);

    EXPECT_TRUE(notes_read_job(home.data(), home.world()).reports.empty());
    // Both actions still succeed: off only needs the data folder for its marker, and clear answers
    // true even though it reaches no note.
    EXPECT_TRUE(notes_setting_job("clear", home.data(), home.world()));
    EXPECT_TRUE(notes_setting_job("off", home.data(), home.world()));

    EXPECT_TRUE(fs::exists(home.reports() / "mapo.au.json"));
    EXPECT_TRUE(fs::exists(home.reports() / "mapo.au.json.tmp-1"));
    struct stat after {};
    ::stat(home.vand().c_str(), &after);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
  }
}

// At each level from Library down to reports, the real folder is moved aside and a link is put in
// its place. Following the link would find a valid note, so an empty read together with the link
// and the note still being in place shows the link was not followed.
TEST(NotesJobs, LinksInTheWalkAreNotFollowed) {
  // A complete, valid notes tree elsewhere, reached through a link at each level in turn.
  struct Case {
    const char* name;
    std::function<fs::path(const NotesHome&)> component;  // the folder replaced by a link
  } cases[] = {
      {"Library", [](const NotesHome& h) { return h.home() / "Library"; }},
      {"ZEV Audio", [](const NotesHome& h) { return h.maker(); }},
      {"VAND", [](const NotesHome& h) { return h.vand(); }},
      {"reports", [](const NotesHome& h) { return h.reports(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NotesHome home;
    home.put_note({});
    const fs::path real = c.component(home);
    const fs::path moved = real.string() + ".real";
    // The ".real" copy keeps the whole valid tree intact beneath the link.
    fs::rename(real, moved);
    fs::create_directory_symlink(moved, real);

    EXPECT_TRUE(notes_read_job(home.data(), home.world()).reports.empty());
    EXPECT_TRUE(notes_setting_job("off", home.data(), home.world()));
    EXPECT_TRUE(fs::is_symlink(real));
    EXPECT_TRUE(fs::exists(home.reports() / "mapo.au.json"));
  }

  // The home folder itself may be a link.
  NotesHome home;
  home.put_note({});
  const fs::path alias = home.home().string() + "-alias";
  fs::create_directory_symlink(home.home(), alias);
  NotesWorld world = home.world();
  world.user_folder = alias;
  EXPECT_EQ(notes_read_job(home.data(), world).reports.size(), 1u);
  fs::remove(alias);
}

// A read removes a well-formed temporary only once it is at least a day old. Clear removes every
// well-formed temporary whatever its age, together with the notes. Malformed temporary names and
// unrelated files survive both.
TEST(NotesJobs, StaleTemporariesAreTidiedByAgeWhenReadingAndAllWhenClearing) {
  NotesHome home;
  home.put_note({});
  const fs::path r = home.reports();
  struct File {
    std::string name;
    std::int64_t age;
    bool after_read;
    bool after_clear;
  } files[] = {
      {"mapo.au.json.tmp-123", 2 * 86400, false, false},
      {"mapo.vst3.json.tmp-7", 86400, false, false},  // exactly a day old: it goes
      {"mapo.clap.json.tmp-7", 86399, true, false},
      {"kelvo2.au.json.tmp-55", 3600, true, false},
      {"mapo.au.json.tmp-", 5 * 86400, true, true},
      {"mapo.au.json.tmp-1a", 5 * 86400, true, true},
      {"notes.txt", 5 * 86400, true, true},
      {"mapo.aax.json.bak", 5 * 86400, true, true},
  };
  // Each file's mtime is set back from kNow, so the age rule is tested to the second: 86400
  // seconds old goes on a read, 86399 stays.
  for (const File& f : files) {
    write_file(r / f.name, "x");
    set_mtime(r / f.name, kNow - f.age);
  }
  // A folder under a temporary's name is never removed; a link under one goes itself, its target stays.
  fs::create_directory(r / "mapo.aax.json.tmp-1");
  // The folder is backdated as well, so only its being a folder keeps it from removal.
  set_mtime(r / "mapo.aax.json.tmp-1", kNow - 5 * 86400);
  write_file(home.home() / "target", "keep");
  // The temporary here is a link to a file outside the reports folder; removing it must delete the
  // link and leave the target's content.
  fs::create_symlink(home.home() / "target", r / "yurk.au.json.tmp-1");
  set_mtime(r / "yurk.au.json.tmp-1", kNow - 5 * 86400);

  // Only mapo.au.json counts as a note; the temporaries beside it are never reported.
  EXPECT_EQ(notes_read_job(home.data(), home.world()).reports.size(), 1u);
  for (const File& f : files) EXPECT_EQ(fs::exists(r / f.name), f.after_read) << f.name;
  EXPECT_TRUE(fs::is_directory(r / "mapo.aax.json.tmp-1"));
  EXPECT_FALSE(fs::is_symlink(r / "yurk.au.json.tmp-1"));
  EXPECT_EQ(read_file(home.home() / "target"), "keep");

  // After clear, every well-formed temporary has gone whatever its age, and the note too.
  EXPECT_TRUE(notes_setting_job("clear", home.data(), home.world()));
  for (const File& f : files) EXPECT_EQ(fs::exists(r / f.name), f.after_clear) << f.name;
  EXPECT_FALSE(fs::exists(r / "mapo.au.json"));
  // Clear empties the reports folder but keeps the folder itself.
  EXPECT_TRUE(fs::is_directory(r));
}

// Clear removes entries named like notes whatever their content, and deletes a link itself rather
// than its target. A folder with such a name is left in place.
TEST(NotesJobs, ClearingTakesNotesOfAnyKindButNoFolders) {
  NotesHome home;
  home.put_note({});
  write_file(home.reports() / "vep.clap.json", "not even JSON");
  fs::create_symlink("/etc/hostname", home.reports() / "yurk.au.json");
  fs::create_directory(home.reports() / "fosk.aax.json");
  EXPECT_TRUE(notes_setting_job("clear", home.data(), home.world()));
  EXPECT_FALSE(fs::exists(home.reports() / "mapo.au.json"));
  EXPECT_FALSE(fs::exists(home.reports() / "vep.clap.json"));
  EXPECT_FALSE(fs::is_symlink(home.reports() / "yurk.au.json"));
  EXPECT_TRUE(fs::is_directory(home.reports() / "fosk.aax.json"));
}

// Off removes the notes and then the reports folder, but only when nothing else is left in it;
// VAND above it always stays.
TEST(NotesJobs, TurningOffRemovesAnEmptyNotesFolderOnly) {
  {
    NotesHome home;
    home.put_note({});
    EXPECT_TRUE(notes_setting_job("off", home.data(), home.world()));
    EXPECT_EQ(read_file(home.data() / "reports-off"), "off\n");
    EXPECT_FALSE(fs::exists(home.reports()));
    EXPECT_TRUE(fs::is_directory(home.vand()));
    // After off, a read still answers, reporting off with no reports, and it does not recreate the
    // reports folder.
    EXPECT_EQ(plugin_reports_json(notes_read_job(home.data(), home.world()), {}).dump(),
              R"({"off":true,"reports":[]})");
    EXPECT_FALSE(fs::exists(home.reports())) << "reading while off makes nothing";
  }
  {
    // A file the jobs did not write keeps the folder alive: the note goes and the user's file
    // stays untouched.
    NotesHome home;
    home.put_note({});
    write_file(home.reports() / "readme.txt", "the user's own");
    EXPECT_TRUE(notes_setting_job("off", home.data(), home.world()));
    EXPECT_FALSE(fs::exists(home.reports() / "mapo.au.json"));
    EXPECT_EQ(read_file(home.reports() / "readme.txt"), "the user's own");
  }
}

// Only the exact lowercase actions are accepted, and repeating on or off still succeeds. Any other
// spelling, case, padding or word answers false and writes no marker.
TEST(NotesJobs, Switching) {
  NotesHome home;
  const auto marker = home.data() / "reports-off";
  EXPECT_TRUE(notes_setting_job("on", home.data(), home.world())) << "on while already on";
  EXPECT_TRUE(reports_enabled(home.data()));
  EXPECT_TRUE(notes_setting_job("off", home.data(), home.world()));
  EXPECT_FALSE(reports_enabled(home.data()));
  EXPECT_TRUE(notes_setting_job("off", home.data(), home.world())) << "off while already off";
  EXPECT_TRUE(notes_setting_job("on", home.data(), home.world()));
  EXPECT_FALSE(fs::exists(marker));

  struct Case {
    const char* action;
    bool reply;
  } odd[] = {{"Clear", false}, {"OFF", false}, {"On", false}, {"", false}, {"off ", false}, {"reset", false}};
  for (const Case& c : odd) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(notes_setting_job(c.action, home.data(), home.world()), c.reply);
    EXPECT_FALSE(fs::exists(marker));
  }
  // Clear succeeds even when there is nothing to clear.
  EXPECT_TRUE(notes_setting_job("clear", home.data(), home.world())) << "clear with nothing to clear";

  // Without a data folder the switch cannot work, and notes count as on.
  EXPECT_FALSE(notes_setting_job("on", std::nullopt, home.world()));
  EXPECT_FALSE(notes_setting_job("off", std::nullopt, home.world()));
  EXPECT_TRUE(notes_setting_job("clear", std::nullopt, home.world()));
  EXPECT_FALSE(notes_read_job(std::nullopt, home.world()).off);
}

// The marker's test follows links: a link that leads nowhere, or only to itself, is no marker, and the
// notes read as on.
TEST(NotesJobs, AMarkerLinkThatLeadsNowhereIsNoMarker) {
  // Both a dangling link and a link to itself count as no marker, so reports_enabled and the read
  // both say on.
  NotesHome home;
  fs::create_directories(home.data());
  const auto marker = home.data() / "reports-off";
  fs::create_symlink(home.home() / "gone", marker);
  EXPECT_TRUE(reports_enabled(home.data()));
  EXPECT_FALSE(notes_read_job(home.data(), home.world()).off);
  fs::remove(marker);
  // A link that names itself can never be resolved, so it is treated like a missing file.
  fs::create_symlink(marker, marker);
  EXPECT_TRUE(reports_enabled(home.data()));
  EXPECT_FALSE(notes_read_job(home.data(), home.world()).off);
}

// The marker's writer fails when the data folder cannot be created, because a plain file stands
// where one of its parents should be.
TEST(NotesJobs, SwitchFailures) {
  NotesHome home;
  // A data folder that cannot be made: a file sits where a parent should be.
  write_file(home.home() / "blocker", "");
  EXPECT_FALSE(notes_setting_job("off", home.home() / "blocker" / "data", home.world()));

  // A link planted as the marker is not written through.
  fs::create_directories(home.data());
  write_file(home.home() / "elsewhere", "precious");
  // The marker's name is a link to a user file; off must answer false instead of writing through
  // the link, and the target keeps its content.
  fs::create_symlink(home.home() / "elsewhere", home.data() / "reports-off");
  EXPECT_FALSE(notes_setting_job("off", home.data(), home.world()));
  EXPECT_EQ(read_file(home.home() / "elsewhere"), "precious");
  // Turning on removes the link itself.
  EXPECT_TRUE(notes_setting_job("on", home.data(), home.world()));
  EXPECT_FALSE(fs::is_symlink(home.data() / "reports-off"));
  EXPECT_EQ(read_file(home.home() / "elsewhere"), "precious");

  // A marker that cannot be deleted: "on" answers false while it is still there.
  if (running_as_root()) return;  // root deletes from any folder
  write_file(home.data() / "reports-off", "off\n");
  ::chmod(home.data().c_str(), 0555);
  // With the data folder made read-only the marker cannot be unlinked, so on answers false while
  // the marker remains. The mode is put back afterwards.
  EXPECT_FALSE(notes_setting_job("on", home.data(), home.world()));
  ::chmod(home.data().c_str(), 0755);
}

// list_report_dir stops at 501 names with . and .. counted, so a folder of 600 files gives exactly
// 501.
TEST(NotesFolder, ListingStopsAt501NamesDotsIncluded) {
  NotesHome home;
  home.make_reports_dir();
  for (int i = 0; i < 600; ++i) write_file(home.reports() / ("f" + std::to_string(i)), "");
  base::UniqueFd dir(::open(home.reports().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto names = list_report_dir(dir.get());
  EXPECT_EQ(names.size(), 501u);
  // Listing twice from one descriptor starts from the top both times.
  auto again = list_report_dir(dir.get());
  EXPECT_EQ(again.size(), 501u);
  // The names are sorted before comparing, so the result does not depend on directory order.
  std::sort(names.begin(), names.end());
  std::sort(again.begin(), again.end());
  EXPECT_EQ(names, again);

  NotesHome small;
  small.make_reports_dir();
  // A name holding a byte that is not UTF-8 is listed with that byte replaced by the three bytes
  // expected below.
  write_file(small.reports() / "bad\xFFname", "");
  base::UniqueFd small_dir(::open(small.reports().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto few = list_report_dir(small_dir.get());
  std::sort(few.begin(), few.end());
  EXPECT_EQ(few, (std::vector<std::string>{".", "..", "bad\xEF\xBF\xBDname"}));
}

}  // namespace
}  // namespace zv::catalogue
