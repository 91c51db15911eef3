/*
 * Turns a folder tree or a list of entries into a gzip-compressed cpio payload, and reads such
 * payloads back. entries_from_tree walks a folder in sorted order into PayloadEntry values.
 * write_payload streams them through libarchive to a caller's sink: one header per entry with
 * owner 0, time 0 and numbered inodes, and file content copied from disk in blocks. read_payload
 * pulls bytes from a ByteSource and insists on gzip. It maps each header to a ReadEntry and hands
 * the caller a function that yields that entry's data block by block.
 */
#include "pkgtools/payload.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace zv::pkg {

namespace {

// Deleters, so libarchive handles are freed on every return path.
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// A hard link is written with regular-file type bits; its shared inode number is what marks it.
// Any unlisted value also becomes a regular file.
unsigned type_bits(EntryType t) {
  switch (t) {
    case EntryType::File:
    case EntryType::HardLink: return AE_IFREG;
    case EntryType::Directory: return AE_IFDIR;
    case EntryType::Symlink: return AE_IFLNK;
    case EntryType::Fifo: return AE_IFIFO;
    case EntryType::CharDevice: return AE_IFCHR;
  }
  return AE_IFREG;
}

// Appends every entry below `dir`, each folder before its contents, with children sorted by file
// name so the same tree gives the same order. A path is prefix + "/" + name, e.g. "./Apps/X".
std::expected<void, std::string> collect(const std::filesystem::path& root, const std::filesystem::path& dir,
                                         const std::string& prefix, std::vector<PayloadEntry>& out) {
  std::error_code ec;
  std::vector<std::filesystem::directory_entry> children;
  // The loop stops at the first error, which is reported after it.
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    children.push_back(*it);
  }
  if (ec) return std::unexpected(dir.string() + ": " + ec.message());
  std::sort(children.begin(), children.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& c : children) {
    struct stat st {};
    // lstat records a symbolic link as a link instead of following it.
    if (::lstat(c.path().c_str(), &st) != 0) return std::unexpected(c.path().string() + ": cannot be read");
    PayloadEntry e;
    e.path = prefix + "/" + c.path().filename().string();
    // Keeps permission, setuid, setgid and sticky bits; the kind goes in `type`.
    e.mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
      e.type = EntryType::Directory;
      out.push_back(e);
      if (auto r = collect(root, c.path(), e.path, out); !r) return r;
    } else if (S_ISLNK(st.st_mode)) {
      e.type = EntryType::Symlink;
      e.link = std::filesystem::read_symlink(c.path(), ec).string();
      if (ec) return std::unexpected(c.path().string() + ": " + ec.message());
      out.push_back(e);
    } else if (S_ISREG(st.st_mode)) {
      e.type = EntryType::File;
      // Content is not read here; the source path says where to copy it from when the payload is
      // written.
      e.source = c.path();
      out.push_back(e);
    } else {
      return std::unexpected(c.path().string() + ": only files, folders and symbolic links can be packaged");
    }
  }
  return {};
}

using Writer = std::unique_ptr<archive, WriteFree>;
using Sink = std::function<bool(std::string_view)>;

// A gzip-compressed cpio stream into `sink`, which must outlive the writer.
std::expected<Writer, std::string> open_writer(int level, const Sink& sink) {
  Writer a(archive_write_new());
  if (!a) return std::unexpected("out of memory");
  // The level is clamped to 0..9: 12 becomes 9 and -1 becomes 0.
  const std::string opt = "gzip:compression-level=" + std::to_string(std::clamp(level, 0, 9));
  if (archive_write_set_format_cpio(a.get()) != ARCHIVE_OK || archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK ||
      archive_write_set_options(a.get(), opt.c_str()) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK) {
    return std::unexpected(archive_error_string(a.get()) ? archive_error_string(a.get()) : "cpio writer");
  }
  // libarchive passes the Sink back as context; a false from it becomes -1, a write error.
  auto write_cb = [](archive*, void* ctx, const void* buf, size_t len) -> la_ssize_t {
    auto* s = static_cast<const Sink*>(ctx);
    return (*s)(std::string_view(static_cast<const char*>(buf), len)) ? static_cast<la_ssize_t>(len) : -1;
  };
  // The const_cast only carries the address through libarchive's void* context; write_cb reads it
  // as const.
  if (archive_write_open(a.get(), const_cast<Sink*>(&sink), nullptr, write_cb, nullptr) != ARCHIVE_OK) {
    return std::unexpected("cannot start the payload");
  }
  return a;
}

// Each entry's inode number and link count. A hard link shares its target's inode number, and both claim two
// links: that is how cpio says it.
struct Inodes {
  std::vector<std::int64_t> numbers;
  std::vector<unsigned> links;
};

// Entry i gets inode i+1 and one link; folders get two. A hard link takes the number of an earlier
// entry whose path equals its link, the last match if several, and both get two links. For [".",
// "./a", "./b" linking "./a"] the numbers are 1, 2, 2 and every link count is 2.
Inodes number_inodes(const std::vector<PayloadEntry>& entries) {
  Inodes out{std::vector<std::int64_t>(entries.size()), std::vector<unsigned>(entries.size(), 1)};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out.numbers[i] = static_cast<std::int64_t>(i + 1);
    if (entries[i].type == EntryType::Directory) out.links[i] = 2;
    if (entries[i].type != EntryType::HardLink) continue;
    for (std::size_t k = 0; k < i; ++k) {
      if (entries[k].path == entries[i].link) {
        out.numbers[i] = out.numbers[k];
        out.links[i] = out.links[k] = 2;
      }
    }
  }
  return out;
}

// A file's content from its source, in blocks: exactly the size its header announced.
std::expected<void, std::string> copy_source(archive* a, const PayloadEntry& e, std::ifstream& in, std::uint64_t size) {
  // One 1 MiB buffer per file.
  std::unique_ptr<char[]> buf(new char[1 << 20]);
  std::uint64_t left = size;
  while (left > 0) {
    in.read(buf.get(), static_cast<std::streamsize>(std::min<std::uint64_t>(left, 1 << 20)));
    const auto got = static_cast<std::size_t>(in.gcount());
    // A source that ends early fails the entry, since its header already announced the size; bytes
    // beyond that size are never read.
    if (got == 0) return std::unexpected(e.source.string() + ": changed while it was packaged");
    if (archive_write_data(a, buf.get(), got) != static_cast<la_ssize_t>(got)) {
      return std::unexpected(e.path + ": cannot be written");
    }
    left -= got;
  }
  return {};
}

std::expected<void, std::string> write_entry(archive* a, const PayloadEntry& e, std::int64_t inode, unsigned links) {
  std::unique_ptr<archive_entry, EntryFree> ae(archive_entry_new());
  archive_entry_set_pathname(ae.get(), e.path.c_str());
  archive_entry_set_mode(ae.get(), static_cast<mode_t>(type_bits(e.type) | (e.mode & 07777)));
  // Owner, group and time are fixed at 0, so the payload depends only on paths, modes, links and
  // content.
  archive_entry_set_uid(ae.get(), 0);
  archive_entry_set_gid(ae.get(), 0);
  archive_entry_set_ino64(ae.get(), inode);
  archive_entry_set_nlink(ae.get(), links);
  archive_entry_set_mtime(ae.get(), 0, 0);
  std::uint64_t size = 0;
  std::unique_ptr<std::ifstream> in;
  if (e.type == EntryType::File) {
    if (!e.source.empty()) {
      in = std::make_unique<std::ifstream>(e.source, std::ios::binary | std::ios::ate);
      if (!*in) return std::unexpected(e.source.string() + ": cannot be read");
      size = static_cast<std::uint64_t>(in->tellg());
      in->seekg(0);
    } else {
      size = e.data.size();
    }
  } else if (e.type == EntryType::Symlink) {
    archive_entry_set_symlink(ae.get(), e.link.c_str());
  }
  // Only regular files carry a size; folders, links and other kinds get 0.
  archive_entry_set_size(ae.get(), static_cast<la_int64_t>(size));
  if (archive_write_header(a, ae.get()) != ARCHIVE_OK) {
    return std::unexpected(e.path + ": " + (archive_error_string(a) ? archive_error_string(a) : "cpio"));
  }
  if (e.type != EntryType::File) return {};
  if (in) return copy_source(a, e, *in, size);
  if (archive_write_data(a, e.data.data(), e.data.size()) != static_cast<la_ssize_t>(e.data.size())) {
    return std::unexpected(e.path + ": cannot be written");
  }
  return {};
}

}  // namespace

std::expected<std::vector<PayloadEntry>, std::string> entries_from_tree(const std::filesystem::path& root) {
  std::vector<PayloadEntry> out;
  struct stat st {};
  // stat follows a symbolic link, so a root that links to a folder is accepted.
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::unexpected(root.string() + ": not a folder");
  // The root is entry "." with its permission bits, without setuid, setgid or sticky.
  out.push_back({".", EntryType::Directory, st.st_mode & 0777u});
  if (auto r = collect(root, root, ".", out); !r) return std::unexpected(r.error());
  return out;
}

std::expected<void, std::string> write_payload(const std::vector<PayloadEntry>& entries, int level,
                                               const std::function<bool(std::string_view)>& sink) {
  auto a = open_writer(level, sink);
  if (!a) return std::unexpected(a.error());
  // Inodes are numbered before writing, since a hard link needs an earlier entry's number.
  const Inodes inodes = number_inodes(entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (auto r = write_entry(a->get(), entries[i], inodes.numbers[i], inodes.links[i]); !r) return r;
  }
  // Closing flushes the last compressed bytes and the gzip trailer through the sink.
  if (archive_write_close(a->get()) != ARCHIVE_OK) return std::unexpected("cannot finish the payload");
  return {};
}

std::expected<void, std::string> read_payload(
    const ByteSource& source,
    const std::function<std::expected<void, std::string>(
        const ReadEntry&, const std::function<std::expected<std::string_view, std::string>()>&)>& entry) {
  std::unique_ptr<archive, ReadFree> a(archive_read_new());
  if (!a) return std::unexpected("out of memory");
  // The filter actually found is checked at the first header below.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_cpio(a.get());
  // Holds the source and its last error, so a ByteSource failure reaches the caller instead of a
  // general message.
  struct Ctx {
    const ByteSource* source;
    std::string error;
  } ctx{&source, {}};
  auto read_cb = [](archive*, void* c, const void** buf) -> la_ssize_t {
    auto* x = static_cast<Ctx*>(c);
    auto got = (*x->source)();
    if (!got) {
      x->error = got.error();
      return -1;
    }
    *buf = got->data();
    return static_cast<la_ssize_t>(got->size());
  };
  if (archive_read_open(a.get(), &ctx, nullptr, read_cb, nullptr) != ARCHIVE_OK) {
    return std::unexpected(!ctx.error.empty() ? ctx.error : "the payload is not a compressed cpio archive");
  }
  // A compressed payload is gzip over cpio and nothing else.
  bool checked_kind = false;
  for (;;) {
    archive_entry* ae = nullptr;
    int r = archive_read_next_header(a.get(), &ae);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      return std::unexpected(!ctx.error.empty() ? ctx.error : "the payload is damaged");
    }
    // Checked once, at the first header, after libarchive has started reading and knows the
    // filter.
    if (!checked_kind) {
      if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
        return std::unexpected("the payload is not gzip-compressed");
      checked_kind = true;
    }
    ReadEntry e;
    const char* p = archive_entry_pathname(ae);
    e.path = p ? p : "";
    const mode_t mode = archive_entry_mode(ae);
    e.mode = mode & 07777;
    // A size that is not set is taken as 0.
    e.size = archive_entry_size_is_set(ae) ? static_cast<std::uint64_t>(archive_entry_size(ae)) : 0;
    // A header naming a hard-link target is a hard link, whatever its mode bits say.
    if (archive_entry_hardlink(ae) != nullptr) {
      e.type = EntryType::HardLink;
      e.link = archive_entry_hardlink(ae);
    } else {
      switch (mode & AE_IFMT) {
        case AE_IFREG: e.type = EntryType::File; break;
        case AE_IFDIR: e.type = EntryType::Directory; break;
        case AE_IFLNK:
          e.type = EntryType::Symlink;
          e.link = archive_entry_symlink(ae) ? archive_entry_symlink(ae) : "";
          break;
        case AE_IFIFO: e.type = EntryType::Fifo; break;
        default:
          e.type = EntryType::CharDevice;  // any device, socket or unknown kind
          break;
      }
    }
    // Each call yields the next block of this entry's data, or an empty view at its end. The view
    // points into libarchive's buffer and is good only until the next read.
    auto data = [&]() -> std::expected<std::string_view, std::string> {
      const void* buf = nullptr;
      size_t len = 0;
      la_int64_t off = 0;
      int rr = archive_read_data_block(a.get(), &buf, &len, &off);
      if (rr == ARCHIVE_EOF) return std::string_view{};
      if (rr != ARCHIVE_OK) return std::unexpected(!ctx.error.empty() ? ctx.error : "the payload is damaged");
      return std::string_view(static_cast<const char*>(buf), len);
    };
    // The callback need not read the data; the next header read skips whatever is left.
    if (auto r2 = entry(e, data); !r2) return r2;
  }
  return {};
}

// Leading "./" pairs are stripped and one is put back: "././a" and "a" give "./a", while "" and
// "./" give ".".
std::string listing_path(std::string_view stored) {
  // An absolute name is shown as it is, so that whoever reads the listing sees where it would go.
  if (stored.starts_with('/')) return std::string(stored);
  while (stored.starts_with("./")) stored.remove_prefix(2);
  if (stored.empty() || stored == ".") return ".";
  return "./" + std::string(stored);
}

}  // namespace zv::pkg
