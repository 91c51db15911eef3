#include "catalogue/manifest/reader.h"

namespace zv::manifest {

std::expected<Manifest, std::string> read_manifest_document(std::string_view) {
  return std::unexpected(std::string("not yet readable"));
}

}  // namespace zv::manifest
