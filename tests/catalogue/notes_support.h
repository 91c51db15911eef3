// A temporary home folder with the plug-ins' notes folder, valid notes and a fixed clock, for the notes tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "catalogue/notes_jobs.h"
#include "store_support.h"

namespace zv::store_test {

// 2026-12-16T12:00:00Z
inline constexpr std::int64_t kNow = 1797422400;

struct NoteFields {
  std::string id = "mapo";
  std::string format = "au";
  std::string version = "1.2.3";
  std::string build = "arm64";
  std::string host = "logic";
  std::string opened = "2026-11-15T09:30:00Z";  // 1794735000
};

inline std::string note_json(const NoteFields& f) {
  return R"({"schema":1,"id":")" + f.id + R"(","version":")" + f.version + R"(","format":")" + f.format +
         R"(","build":")" + f.build + R"(","host":")" + f.host + R"(","opened":")" + f.opened + R"("})";
}

class NotesHome {
 public:
  NotesHome() {
    // The two system folders of a home exist; the walk never makes them.
    std::filesystem::create_directories(home() / "Library" / "Application Support");
  }

  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path data() const { return home() / "Library/Application Support/com.zevaudio.vand"; }
  std::filesystem::path maker() const { return home() / "Library/Application Support/ZEV Audio"; }
  std::filesystem::path vand() const { return maker() / "VAND"; }
  std::filesystem::path reports() const { return vand() / "reports"; }

  catalogue::NotesWorld world(std::int64_t now = kNow) const {
    return catalogue::NotesWorld{home(), ::getuid(), [now] { return now; }};
  }

  // The folders as a plug-in would make them.
  void make_reports_dir() const {
    std::filesystem::create_directories(reports());
    ::chmod(maker().c_str(), 0755);
    ::chmod(vand().c_str(), 0755);
    ::chmod(reports().c_str(), 0700);
  }

  void put_note(const NoteFields& f) const {
    make_reports_dir();
    write_file(reports() / (f.id + "." + f.format + ".json"), note_json(f));
  }

 private:
  TempDir dir_;
};

inline bool running_as_root() { return ::geteuid() == 0; }

// Sets the file-creation mask for one scope, so that creation modes are what the code asked for.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Sets a file's modification time to `when` (UNIX seconds) without following a link.
inline void set_mtime(const std::filesystem::path& p, std::int64_t when) {
  timespec times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace zv::store_test
