#include "devsite/demo.h"

#include <fstream>
#include <sstream>

namespace zv::devsite {

namespace {
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(ZV_SOURCE_DIR) + "/devsite/fixtures/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
}  // namespace

void install_demo_content(Site& site) {
  if (std::string list = read_fixture("manifest.json"); !list.empty()) site.serve_signed_list(list);
  if (std::string store = read_fixture("store-catalog.json"); !store.empty()) {
    Reply r;
    r.body = store;
    r.content_type = "application/json";
    site.serve("/api/vand/catalog", r);
  }
}

}  // namespace zv::devsite
