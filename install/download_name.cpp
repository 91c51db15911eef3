#include "install/download_name.h"

#include <cstddef>

#include "base/hex.h"

namespace zv::install {
namespace {

constexpr std::size_t kDigestDigits = 16;

std::string stem(std::string_view word, std::string_view sha256) {
  return std::string(word) + "-" + std::string(sha256.substr(0, kDigestDigits));
}

}  // namespace

std::string download_file_name(std::string_view word, std::string_view sha256, std::string_view extension) {
  return stem(word, sha256) + "." + std::string(extension);
}

std::string partial_download_name(std::string_view word, std::string_view sha256) {
  return stem(word, sha256) + ".part";
}

bool is_update_package_name(std::string_view name) {
  // The digits stand after the word and its "-"; the name must then be exactly what the maker makes of them.
  const std::size_t at = update_package_word.size() + 1;
  if (name.size() < at + kDigestDigits) return false;
  const std::string_view digits = name.substr(at, kDigestDigits);
  return base::is_lower_hex(digits) &&
         name == download_file_name(update_package_word, digits, update_package_extension);
}

}  // namespace zv::install
