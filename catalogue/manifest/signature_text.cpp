#include "catalogue/manifest/signature_text.h"

#include <algorithm>

#include "base/base64.h"
#include "base/utf8.h"

namespace zv::manifest {

std::optional<SignaturePieces> split_signature_text(std::string_view text) {
  std::string_view pieces[2];
  std::size_t count = 0;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i <= text.size()) {
    // A byte that does not start well-formed UTF-8 is no white space: it stays inside its piece, where the
    // key id or Base64 test refuses it.
    std::size_t length = 1;
    bool space = i == text.size();
    if (!space) {
      if (auto cp = base::decode_utf8(text.substr(i))) {
        length = cp->length;
        space = base::is_unicode_space(cp->value);
      }
    }
    if (space) {
      if (start != std::string_view::npos) {
        if (count == 2) return std::nullopt;
        pieces[count++] = text.substr(start, i - start);
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += length;
  }
  if (count != 2) return std::nullopt;
  return SignaturePieces{pieces[0], pieces[1]};
}

std::optional<std::array<unsigned char, 64>> decode_signature(std::string_view piece) {
  const auto bytes = base::base64_decode(piece);
  std::array<unsigned char, 64> out{};
  if (!bytes || bytes->size() != out.size()) return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace zv::manifest
