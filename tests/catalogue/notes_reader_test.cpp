/*
 * Tests the pieces that read one note. These are the fixed list of expected note names, the
 * pattern for leftover temporaries, parse_report's strict rules for a note's JSON text, and
 * read_report, which opens a note through a reports-folder descriptor. parse_report takes the
 * text, the expected id, format and file name, and the current time, and returns a PluginReport or
 * nothing. read_report adds checks on the file before parsing: a size limit, a regular file only,
 * and an owner equal to the uid it is given. The NoteFile fixture makes the reports folder and
 * holds its descriptor for every read.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "catalogue/notes_folder.h"
#include "catalogue/notes_reader.h"
#include "notes_support.h"

namespace zv::catalogue {
namespace {

using store_test::kNow;
using store_test::note_json;
using store_test::NoteFields;
using store_test::NotesHome;
using store_test::write_file;

// Every parse here is checked against mapo's au entry, so a note naming another id or format is
// refused.
const ExpectedReport kMapoAu{"mapo", "au", "mapo.au.json"};

// Starts from the default fields and applies one change, so each case differs from a valid note in
// one place only.
NoteFields with(auto change) {
  NoteFields f;
  change(f);
  return f;
}

// The 55 names are grouped by product: indexes 0 to 4 are mapo's five formats, index 5 starts
// kelvo2, and index 54 is zev-tandel's standalone.
TEST(NotesNames, FiftyFiveInProductThenFormatOrder) {
  const auto& names = expected_report_names();
  ASSERT_EQ(names.size(), 55u);
  EXPECT_EQ(names[0].file_name, "mapo.au.json");
  EXPECT_EQ(names[1].file_name, "mapo.vst3.json");
  EXPECT_EQ(names[4].file_name, "mapo.standalone.json");
  EXPECT_EQ(names[5].file_name, "kelvo2.au.json");
  EXPECT_EQ(names[54].id, "zev-tandel");
  EXPECT_EQ(names[54].format, "standalone");
  EXPECT_EQ(report_file_name("sarn-ul", "clap"), "sarn-ul.clap.json");
}

// A stale temporary is an expected note's exact file name, then ".tmp-", then at least one ASCII
// digit and nothing more. An empty or signed number, a letter, a trailing space, a leading dot,
// another case, or an unknown id or format all fail the pattern.
TEST(NotesNames, StaleTemporaries) {
  struct Case {
    const char* name;
    bool stale;
  } cases[] = {
      {"mapo.au.json.tmp-123", true},
      {"zev-tandel.standalone.json.tmp-0", true},
      {"mapo.au.json.tmp-", false},
      {"mapo.au.json.tmp-1a", false},
      {"mapo.au.json.tmp--1", false},
      {"mapo.au.json.tmp-12 ", false},
      {"mapo.au.json", false},
      {"mapo.au.json.tmp123", false},
      {"other.au.json.tmp-1", false},
      {"mapo.vst2.json.tmp-1", false},
      {"Mapo.au.json.tmp-1", false},
      {".mapo.au.json.tmp-1", false},
      {"mapo.au.json.tmp-\xD9\xA3", false},  // an Arabic-Indic digit is not an ASCII digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_stale_report_temp(c.name), c.stale);
  }
}

// A note must be one JSON object with each required member exactly once and of the right type, and
// no member may be repeated, including ignored ones. Schema must be the integer 1, id and format
// must match the expected entry, version needs three numeric parts, and build and host must be
// known lowercase words. Opened needs an offset, at most 25 characters, and may be no more than a
// day after the given time once its offset is applied.
TEST(NotesParse, RulesOfANote) {
  const std::string good = note_json({});
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
    // clang-format off
  } cases[] = {
      {"a valid note", good, true},
      {"members in another order",
       R"({"opened":"2026-11-15T09:30:00Z","host":"logic","build":"arm64","format":"au","version":"1.2.3","id":"mapo","schema":1})",
       true},
      {"extra members of any kind are ignored",
       R"({"schema":1,"x":[{"id":"vep"},[1,2]],"y":null,"id":"mapo","version":"1.2.3","format":"au","build":"arm64","host":"logic","opened":"2026-11-15T09:30:00Z","z":-1.5})",
       true},
      {"blanks around the value", " \t\r\n" + good + "\n\n", true},
      {"escaped characters decode", R"({"schema":1,"id":"m\u0061po","version":"1.2.3","format":"au","build":"arm64","host":"logic","opened":"2026-11-15T09:30:00Z"})", true},
      {"schema 2", R"({"schema":2)" + good.substr(good.find(',')), false},
      {"schema as text", R"({"schema":"1")" + good.substr(good.find(',')), false},
      {"schema as fraction", R"({"schema":1.0)" + good.substr(good.find(',')), false},
      {"negative schema", R"({"schema":-1)" + good.substr(good.find(',')), false},
      {"id of another product", note_json(with([](NoteFields& f) { f.id = "vep"; })), false},
      {"id in upper case", note_json(with([](NoteFields& f) { f.id = "Mapo"; })), false},
      {"format of another file", note_json(with([](NoteFields& f) { f.format = "vst3"; })), false},
      {"version with two parts", note_json(with([](NoteFields& f) { f.version = "1.2"; })), false},
      {"version with seven digits", note_json(with([](NoteFields& f) { f.version = "1234567.0.0"; })), false},
      {"unknown build", note_json(with([](NoteFields& f) { f.build = "arm"; })), false},
      {"host in upper case", note_json(with([](NoteFields& f) { f.host = "Logic"; })), false},
      {"each host word",
       note_json(with([](NoteFields& f) { f.host = "wavelab"; })), true},
      {"opened not a date", note_json(with([](NoteFields& f) { f.opened = "yesterday"; })), false},
      {"opened without offset", note_json(with([](NoteFields& f) { f.opened = "2026-11-15T09:30:00"; })), false},
      {"opened of 25 characters", note_json(with([](NoteFields& f) { f.opened = "2026-11-15T09:30:00+01:00"; })),
       true},
      {"opened of 26 characters", note_json(with([](NoteFields& f) { f.opened = "2026-11-15T09:30:00.5+01:00"; })),
       false},
      {"opened years ago", note_json(with([](NoteFields& f) { f.opened = "2019-03-01T08:00:00Z"; })), true},
      {"opened exactly a day ahead", note_json(with([](NoteFields& f) { f.opened = "2026-12-17T12:00:00Z"; })), true},
      {"opened a day and a second ahead",
       note_json(with([](NoteFields& f) { f.opened = "2026-12-17T12:00:01Z"; })), false},
      {"a day ahead only by its offset", note_json(with([](NoteFields& f) { f.opened = "2026-12-17T11:00:01-01:00"; })),
       false},
      {"a member twice", good.substr(0, good.size() - 1) + R"(,"host":"live"})", false},
      {"an ignored member twice", R"({"x":1,"x":2,)" + good.substr(1), false},
      {"a member missing", R"({"schema":1,"id":"mapo","version":"1.2.3","format":"au","build":"arm64","host":"logic"})",
       false},
      {"a member of another type", R"({"schema":1,"id":"mapo","version":"1.2.3","format":"au","build":["arm64"],"host":"logic","opened":"2026-11-15T09:30:00Z"})",
       false},
      {"a member that is null", R"({"schema":1,"id":null,"version":"1.2.3","format":"au","build":"arm64","host":"logic","opened":"2026-11-15T09:30:00Z"})",
       false},
      {"text after the value", good + "x", false},
      {"a second value", good + good, false},
      {"a byte-order mark", "\xEF\xBB\xBF" + good, false},
      {"a vertical tab before the value", "\v" + good, false},
      {"a comment", "/* */" + good, false},
      {"an array", "[" + good + "]", false},
      {"empty", "", false},
      {"cut short", good.substr(0, good.size() - 1), false},
      {"bad UTF-8 in a string", R"({"schema":1,"q":")" + std::string("\xFF") + R"(",)" + good.substr(13), false},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Only space, tab, CR and LF may surround the value; a byte-order mark, a vertical tab, a
    // comment or anything after the object is refused.
    SCOPED_TRACE(c.name);
    // kNow is passed in, so the one-day-ahead limit is measured from a fixed moment rather than
    // the clock.
    EXPECT_EQ(parse_report(c.text, kMapoAu, kNow).has_value(), c.accepted);
  }
}

// Fields are kept exactly as written, so version keeps its leading zeros. Opened becomes Unix
// seconds after its offset is applied, so 10:30 at +01:00 gives the same value as 09:30 in Z
// elsewhere.
TEST(NotesParse, KeepsTheFieldsAndOpenedInUnixSeconds) {
  auto report = parse_report(note_json(with([](NoteFields& f) {
                               f.version = "01.20.3";
                               f.build = "x86_64";
                               f.host = "reaper";
                               f.opened = "2026-11-15T10:30:00+01:00";
                             })),
                             kMapoAu, kNow);
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (PluginReport{"mapo", "au", "01.20.3", "x86_64", "reaper", 1794735000}));
  // The fraction of a second is dropped.
  report = parse_report(note_json(with([](NoteFields& f) { f.opened = "2026-11-15T09:30:00.999Z"; })), kMapoAu, kNow);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->opened, 1794735000);
}

// ---------------------------------------------------------------------------------------------------------
// Reading a note file

class NoteFile : public ::testing::Test {
 protected:
  // Makes the reports folder and opens it as a directory descriptor, the form read_report works
  // from; the assertion stops the test if it cannot be opened.
  void SetUp() override {
    home.make_reports_dir();
    dir = base::UniqueFd(::open(home.reports().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir);
  }
  // Reads as the current user, who owns every file the tests write.
  std::optional<PluginReport> read() const { return read_report(dir.get(), kMapoAu, kNow, ::getuid()); }
  std::filesystem::path file() const { return home.reports() / "mapo.au.json"; }

  NotesHome home;
  base::UniqueFd dir;
};

// A note padded with trailing blanks to exactly 8192 bytes is read; at 8193 bytes it is refused,
// as is a far larger file.
TEST_F(NoteFile, SizeLimitIsExact) {
  const std::string good = note_json({});
  write_file(file(), good + std::string(8192 - good.size(), ' '));
  EXPECT_TRUE(read());
  write_file(file(), good + std::string(8193 - good.size(), ' '));
  EXPECT_FALSE(read());
  write_file(file(), good + std::string(1 << 20, ' '));
  EXPECT_FALSE(read());
}

// An ignored member may nest as deep as the size limit lets it, arrays or objects: the note is still read,
// without recursion, and one byte more refuses it.
TEST_F(NoteFile, DeepNestingUpToTheSizeLimit) {
  const std::string good = note_json({});
  // Removes the valid note's closing brace and opens an extra member x, whose value fills the rest
  // of the room.
  const std::string head = good.substr(0, good.size() - 1) + R"(,"x":)";
  // Room is what is left under the limit after head and the one final closing brace.
  const std::size_t room = report_size_limit - head.size() - 1;
  // Half the room opens arrays and half closes them; an odd room leaves one byte unused, which the
  // check below allows.
  const std::string arrays = head + std::string(room / 2, '[') + std::string(room / 2, ']') + "}";
  std::string objects = head;
  // One byte is held back so that at least one digit remains as the innermost value: a room of 100
  // gives 16 levels (96 bytes) and 4 digits.
  const std::size_t levels = (room - 1) / 6;  // {"a": ... } is six bytes a level
  for (std::size_t i = 0; i < levels; ++i) objects += R"({"a":)";
  objects += std::string(room - levels * 6, '1');
  objects += std::string(levels, '}') + "}";
  for (const std::string& text : {arrays, objects}) {
    // Each text is exactly at the limit or one byte short of it, so the padded copy below is
    // exactly one byte over.
    ASSERT_LE(text.size(), report_size_limit);
    ASSERT_GE(text.size() + 1, report_size_limit);
    EXPECT_TRUE(parse_report(text, kMapoAu, kNow));
    write_file(file(), text);
    EXPECT_TRUE(read());
    // Padding with blanks to the limit plus one makes the file too large, though its JSON is still
    // valid.
    write_file(file(), text + std::string(report_size_limit + 1 - text.size(), ' '));
    EXPECT_FALSE(read());
  }
  // A text made only of open brackets, as long as the limit allows, is refused because it is never
  // closed.
  EXPECT_FALSE(parse_report(std::string(report_size_limit, '['), kMapoAu, kNow));
}

// Anything at the note's name other than a regular file is refused: a link even to a valid note, a
// FIFO that must be opened without blocking, a folder, or nothing at all.
TEST_F(NoteFile, OnlyARegularFileOfOurOwnIsRead) {
  write_file(home.reports() / "real.json", note_json({}));
  std::filesystem::create_symlink(home.reports() / "real.json", file());
  EXPECT_FALSE(read()) << "a link to a valid note";
  std::filesystem::remove(file());

  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_FALSE(read()) << "a FIFO, and reading it must not block";
  std::filesystem::remove(file());

  std::filesystem::create_directory(file());
  EXPECT_FALSE(read()) << "a folder";
  std::filesystem::remove(file());

  EXPECT_FALSE(read()) << "nothing there";
  write_file(file(), note_json({}));
  // The same name as a plain file of the user's own is read, so the refusals above came from the
  // file's kind alone.
  EXPECT_TRUE(read());
}

// The owner is compared with the uid passed in. Root is needed to give the file to uid 4242, after
// which only a read asking for 4242 accepts it.
TEST_F(NoteFile, AnotherUsersNoteIsNotRead) {
  if (!store_test::running_as_root()) GTEST_SKIP() << "changing a file's owner needs root";
  write_file(file(), note_json({}));
  ASSERT_EQ(::chown(file().c_str(), 4242, 4242), 0);
  EXPECT_FALSE(read());
  // The same note, asked for by the user who owns it.
  EXPECT_TRUE(read_report(dir.get(), kMapoAu, kNow, 4242));
}

}  // namespace
}  // namespace zv::catalogue
