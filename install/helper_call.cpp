#include "install/helper_client.h"

namespace zv::install {

HelperResult helper_call(const std::vector<HelperField>&, const std::filesystem::path&) {
  return std::unexpected(std::string(helper_did_not_answer));
}

}  // namespace zv::install
