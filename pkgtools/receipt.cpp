/*
 * Writes an install receipt in two phases. open finds the receipts folder below root. add writes
 * each file under a temporary name made from the run's tag and syncs it, and commit renames those
 * files to their final names. Each temporary name is remembered as soon as its file exists, so the
 * destructor can remove any file that was never renamed, whether add failed midway or commit could
 * not rename it. write_receipt runs open and both adds, and leaves commit to its caller.
 */
#include "pkgtools/receipt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "base/io.h"
#include "install/sigcheck/installer_staging.h"

namespace zv::pkg {

PendingReceipt::~PendingReceipt() {
  // Only names still pending are listed here, because commit erases each one it renamed; finished
  // receipt files are never removed by the destructor.
  for (const auto& [tmp, name] : files_) ::unlinkat(dir_.get(), tmp.c_str(), 0);
}

InstallResult PendingReceipt::open(int root, std::string tag) {
  tag_ = std::move(tag);
  auto dir = open_dirs(root, {"var", "db", "receipts"}, true);
  if (!dir) return std::unexpected("the receipt cannot be written: " + dir.error());
  dir_ = std::move(*dir);
  return {};
}

InstallResult PendingReceipt::add(const std::string& name, std::string_view content) {
  const std::string tmp = sigcheck::pending_receipt_name(name, tag_);
  // O_EXCL fails if the temporary name already exists and O_NOFOLLOW refuses a symbolic link at
  // that name, so content goes only into a file this call created.
  base::UniqueFd f(::openat(dir_.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!f) return std::unexpected(system_error_text(name));
  // The name is recorded before the write, so a failed write or sync still leaves the partial file
  // known to the destructor, which removes it.
  files_.emplace_back(tmp, name);
  if (!base::write_all(f.get(), content.data(), content.size())) return std::unexpected(system_error_text(name));
  // fsync makes the content durable before commit renames the file into place.
  if (::fsync(f.get()) != 0) return std::unexpected(system_error_text(name));
  return {};
}

InstallResult PendingReceipt::commit() {
  InstallResult result;
  for (auto it = files_.begin(); it != files_.end();) {
    if (::renameat(dir_.get(), it->first.c_str(), dir_.get(), it->second.c_str()) == 0) {
      it = files_.erase(it);
    } else {
      // Only the first failure is reported, but the loop goes on renaming the rest; entries that
      // failed stay in files_ for the destructor to remove.
      if (result) result = std::unexpected(system_error_text(it->second));
      ++it;
    }
  }
  return result;
}

InstallResult write_receipt(PendingReceipt& receipt, int root, const std::string& tag, const PackageInfo& info,
                            std::string_view bom) {
  if (auto r = receipt.open(root, tag); !r) return r;
  // The install date is taken in UTC; the format yields 20 characters, which fit the 32-byte
  // buffer.
  const std::time_t now = std::time(nullptr);
  struct tm tm {};
  ::gmtime_r(&now, &tm);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &tm);
  const std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "\t<key>InstallDate</key>\n\t<date>" +
      std::string(date) +
      "</date>\n"
      "\t<key>InstallPrefixPath</key>\n\t<string>" +
      xml_escape(info.install_location) +
      "</string>\n"
      "\t<key>InstallProcessName</key>\n\t<string>installer</string>\n"
      "\t<key>PackageIdentifier</key>\n\t<string>" +
      xml_escape(info.identifier) +
      "</string>\n"
      "\t<key>PackageVersion</key>\n\t<string>" +
      xml_escape(info.version) +
      "</string>\n"
      "</dict>\n</plist>\n";
  // The Bom is added before the plist. A failure on either returns with the temporaries still
  // pending, and they are removed when the receipt is destroyed.
  if (auto r = receipt.add(info.identifier + ".bom", bom); !r)
    return std::unexpected("the receipt cannot be written: " + r.error());
  if (auto r = receipt.add(info.identifier + ".plist", plist); !r)
    return std::unexpected("the receipt cannot be written: " + r.error());
  return {};
}

}  // namespace zv::pkg
