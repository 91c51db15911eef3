// Every small file of the application's data folder, replaced by something a file should not be: the
// readers answer at once as if nothing were cached, and the marker's reader and writer agree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "base/unique_fd.h"
#include "catalogue/catalog_view.h"
#include "catalogue/manifest/cache_files.h"
#include "catalogue/notes_jobs.h"
#include "catalogue/store_catalog.h"
#include "notes_support.h"

namespace zv::catalogue {
namespace {

namespace fs = std::filesystem;
using store_test::NotesHome;
using store_test::write_file;

struct Planted {
  const char* name;
  std::function<void(const fs::path& at, const fs::path& spare)> make;
};

const Planted kPlanted[] = {
    {"FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    {"huge sparse file",
     [](const fs::path& at, const fs::path&) {
       const base::UniqueFd fd(::open(at.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
       ASSERT_TRUE(fd);
       ASSERT_EQ(::ftruncate(fd.get(), off_t{1} << 40), 0);
     }},
    {"folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
    // The link points at good content: following it would show.
    {"link", [](const fs::path& at, const fs::path& spare) { fs::create_symlink(spare, at); }},
};

struct File {
  const char* name;
  const char* good_content;
  std::function<bool(const fs::path& data)> reads_as_nothing;
};

const File kFiles[] = {
    {"feed-v1.cache", "sig\nbody", [](const fs::path& d) { return !manifest::read_feed_file(d).has_value(); }},
    {"last_seq", "5", [](const fs::path& d) { return manifest::read_last_seq(d) == 0; }},
    {"last_checked", "2026-11-15T10:00:00Z", [](const fs::path& d) { return !load_cached_feed(d).checked; }},
    {"store-v1.cache", R"({"schema":1,"products":[{"id":"mapo"}]})",
     [](const fs::path& d) { return read_store_cache(d).empty(); }},
    {"reports-off", "off\n", [](const fs::path& d) { return reports_enabled(d); }},
};

TEST(DataFolderFiles, WhatIsNotARegularFileReadsAsNothingAtOnce) {
  for (const File& file : kFiles) {
    for (const Planted& planted : kPlanted) {
      SCOPED_TRACE(std::string(file.name) + " as a " + planted.name);
      NotesHome home;
      fs::create_directories(home.data());
      write_file(home.home() / "spare", file.good_content);
      planted.make(home.data() / file.name, home.home() / "spare");
      auto read = std::async(std::launch::async, [&] { return file.reads_as_nothing(home.data()); });
      ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the reader blocked";
      EXPECT_TRUE(read.get());
    }
  }
}

TEST(DataFolderFiles, TurningNotesOffOverSomethingElseFailsAndNotesStayOn) {
  // The reply and the state the next read reports must agree, and a FIFO must not hold the writer.
  for (const Planted& planted : kPlanted) {
    if (std::string(planted.name) == "huge sparse file") continue;  // a regular file: it is simply written
    SCOPED_TRACE(planted.name);
    NotesHome home;
    fs::create_directories(home.data());
    write_file(home.home() / "spare", "precious");
    planted.make(home.data() / "reports-off", home.home() / "spare");
    auto off = std::async(std::launch::async, [&] { return notes_setting_job("off", home.data(), home.world()); });
    ASSERT_EQ(off.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the writer blocked";
    EXPECT_FALSE(off.get());
    EXPECT_TRUE(reports_enabled(home.data()));
    EXPECT_EQ(store_test::read_file(home.home() / "spare"), "precious");
  }
}

}  // namespace
}  // namespace zv::catalogue
