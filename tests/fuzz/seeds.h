// Seeds at a reader's nesting and size limits, made by the fuzz target itself from the reader's own
// constants, since inputs this large do not belong in the repository. tests/fuzz/run.sh starts every target
// once with ZV_FUZZ_MAKE_SEEDS naming a folder; a target that makes seeds writes them there and ends, one
// that does not simply runs nothing (no corpus is given).
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::fuzz {

using Seeds = std::vector<std::pair<std::string, std::string>>;  // file name, bytes

// Call from LLVMFuzzerInitialize.
template <class Make>
void write_seeds_if_asked(Make make) {
  const char* dir = std::getenv("ZV_FUZZ_MAKE_SEEDS");
  if (dir == nullptr || *dir == '\0') return;
  for (const auto& [name, bytes] : make()) {
    std::ofstream out(std::string(dir) + "/" + name, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) std::exit(1);
  }
  std::exit(0);
}

// `depth` openings, `inner`, then the closings in reverse.
inline std::string nested(std::size_t depth, std::string_view open, std::string_view close,
                          std::string_view inner = {}) {
  std::string out;
  out.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) out += open;
  out += inner;
  for (std::size_t i = 0; i < depth; ++i) out += close;
  return out;
}

}  // namespace zv::fuzz
