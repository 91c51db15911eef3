// The flat package: a xar archive whose table of contents (zlib-compressed XML) names each member's place
// in the heap that follows it. The header's checksum is SHA-1 of the compressed table, the only strong kind
// that libarchive (bsdtar) reads; the maker's signature covers the SHA-256 of the same bytes, with the
// certificate chain inside the table, so changing any member or the table breaks it. A notarisation ticket
// may be stapled after the archive; nothing in the archive points at it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "pkgtools/file.h"

namespace zv::pkg {

inline constexpr std::uint16_t kXarHeaderSize = 28;
inline constexpr std::uint32_t kXarChecksumSha1 = 1;
inline constexpr std::string_view kSignatureStyle = "ECDSA-P256-SHA256";
inline constexpr std::size_t kSignatureSize = 64;  // r and s, 32 bytes each, big-endian
// Larger tables are refused before anything is inflated: a package's table is a few kilobytes.
inline constexpr std::uint64_t kMaxTocSize = 4 * 1024 * 1024;

struct HeapRange {
  std::uint64_t offset = 0;  // from the start of the heap
  std::uint64_t size = 0;
};

struct Member {
  std::string name;
  std::string type;  // "file", "directory", ...
  std::uint32_t mode = 0644;
  bool has_data = false;
  HeapRange data;            // archived bytes
  std::uint64_t length = 0;  // extracted length
  std::string encoding;      // "application/octet-stream" is the only one the tools read
  std::string archived_style, archived_sha256;
  std::string extracted_style, extracted_sha256;
  std::vector<Member> children;
};

struct Archive {
  std::uint64_t heap_start = 0;
  std::string toc_compressed;
  std::string toc_xml;
  std::optional<HeapRange> checksum;
  bool signed_ = false;
  std::string signature_style;
  HeapRange signature;
  std::vector<std::string> certificates;  // DER, leaf first
  std::vector<Member> members;            // top level

  const Member* find(std::string_view name) const;
};

// Reads and checks the header and the table: sizes within the file, the table inflating to exactly its
// declared size and parsing, every heap range inside the file. Member data is not read.
std::expected<Archive, std::string> read_archive(const File& file);

}  // namespace zv::pkg
