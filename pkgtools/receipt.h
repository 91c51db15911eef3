// The receipt of an install: the package's Bom and a plist of what was installed where, under
// <root>/var/db/receipts, as pkgutil reads them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "pkgtools/install_paths.h"
#include "pkgtools/package_info.h"

namespace zv::pkg {

// The receipt is written beside its final names before anything moves into place, and takes those names
// only after the move: a disk too full for it then stops the install with nothing installed, and no
// temporary file stays behind on any failure.
class PendingReceipt {
 public:
  PendingReceipt() = default;
  PendingReceipt(const PendingReceipt&) = delete;
  PendingReceipt& operator=(const PendingReceipt&) = delete;
  ~PendingReceipt();

  // `tag` makes the temporary names this run's own (the staging folder's digits, so that the sweep of a
  // killed run finds them too).
  InstallResult open(int root, std::string tag);
  InstallResult add(const std::string& name, std::string_view content);
  // Gives each file its name; what cannot be renamed is removed with the rest.
  InstallResult commit();

 private:
  base::UniqueFd dir_;
  std::string tag_;
  std::vector<std::pair<std::string, std::string>> files_;  // temporary name, final name
};

// Opens `receipt` below `root` and writes the package's Bom and plist into it, stamped with the time now.
InstallResult write_receipt(PendingReceipt& receipt, int root, const std::string& tag, const PackageInfo& info,
                            std::string_view bom);

}  // namespace zv::pkg
