// Files the way the maker's storage hosts serve them: product packages, manuals and update packages at
// their routes, whole with 200 or from the asked byte with 206.
#pragma once

#include <cstdint>
#include <string>

#include "devsite/site.h"

namespace zv::devsite {

// `content` at `route` (on every host unless `host` is given), honouring "Range: bytes=N-".
void serve_download(Site& site, const std::string& route, std::string content, const std::string& host = "");

// A large body made on the fly, for benchmarks: `size` bytes repeating a fixed pseudo-random 1 MiB block,
// so nothing of that size is ever held in memory. Ranges are honoured.
void serve_generated_download(Site& site, const std::string& route, std::uint64_t size, const std::string& host = "");
// Byte `offset` onwards of that body, `len` bytes of it.
void generated_bytes(std::uint64_t offset, char* out, std::size_t len);

}  // namespace zv::devsite
