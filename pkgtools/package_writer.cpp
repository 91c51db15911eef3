/*
 * Builds a xar flat package and carries out the notary steps that follow. write_package spools the
 * gzip cpio payload to a side file while hashing it. It then lays out the heap (table checksum,
 * optional signature, PackageInfo, Bom, extra members, Payload) and writes and zlib-compresses the
 * table of contents. It takes the SHA-1 of the compressed table and signs that table if an
 * identity is given. Header, table, checksum, signature and members go into a partial file, which
 * is renamed to the output. notarise, staple and record work on a finished file: a ticket over its
 * bytes, appended with a trailer, and filed under a root by digest.
 */
#include "pkgtools/package_writer.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/base64.h"
#include "base/byte_order.h"
#include "base/hex.h"
#include "base/sha256.h"
#include "pkgtools/file.h"
#include "pkgtools/signature.h"
#include "pkgtools/ticket.h"
#include "pkgtools/trust.h"
#include "pkgtools/xar.h"

namespace zv::pkg {

namespace {

// Reads a whole file into memory; only a failure to open it is reported.
std::expected<std::string, std::string> slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::unexpected(p.string() + ": cannot be read");
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Gives SHA-256 as lower-case hex, the form the table of contents stores.
struct Sha {
  base::Sha256 sha;
  void add(std::string_view b) { sha.update(b); }
  std::string hex_digest() { return base::hex_lower(sha.finish()); }
};

// A member's place in the heap: offset from the heap's start, length and SHA-256. Members are
// stored as they are, so the same digest serves as both archived and extracted checksum.
struct HeapMember {
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::string sha256;
};

std::string bom_text(const std::vector<PayloadEntry>& entries) {
  // A plain bill of materials: one line per payload entry with its mode and kind. The tools read the payload
  // itself; the Bom is there because a flat package carries one.
  std::string out;
  for (const PayloadEntry& e : entries) {
    char mode[16];
    // Mode in octal: 0755 is written "755".
    std::snprintf(mode, sizeof mode, "%o", e.mode);
    out += listing_path(e.path) + "\t" + mode + "\t" +
           (e.type == EntryType::Directory ? "d"
            : e.type == EntryType::Symlink ? "l"
                                           : "f") +
           "\n";
  }
  return out;
}

std::uint64_t install_kib(const std::vector<PayloadEntry>& entries) {
  std::uint64_t bytes = 0;
  for (const PayloadEntry& e : entries) {
    std::error_code ec;
    // Entries with a source file count its size on disk; the others count their in-memory bytes.
    bytes += e.source.empty() ? e.data.size() : std::filesystem::file_size(e.source, ec);
  }
  // Rounds up to whole KiB: 1 byte gives 1, 1024 gives 1, 1025 gives 2, and 0 gives 0.
  return (bytes + 1023) / 1024;
}

// The two files a package is made in, beside its final name; neither outlives the writing.
struct WorkFiles {
  std::filesystem::path partial, payload;
  explicit WorkFiles(const std::filesystem::path& out)
      : partial(out.string() + ".partial"), payload(out.string() + ".payload") {}
  WorkFiles(const WorkFiles&) = delete;
  WorkFiles& operator=(const WorkFiles&) = delete;
  // Errors are ignored; after a successful rename the partial name is gone and its removal simply
  // fails.
  ~WorkFiles() {
    std::error_code ec;
    std::filesystem::remove(partial, ec);
    std::filesystem::remove(payload, ec);
  }
};

struct SpooledPayload {
  std::uint64_t size = 0;
  std::string sha256;
};

// The payload goes to a file of its own first: it can be far larger than memory.
std::expected<SpooledPayload, std::string> spool_payload(const PackageSpec& spec, const std::filesystem::path& path) {
  Sha payload_sha;
  SpooledPayload spooled;
  std::ofstream p(path, std::ios::binary | std::ios::trunc);
  if (!p) return std::unexpected(path.string() + ": cannot be written");
  // Every compressed byte is hashed and counted as it is written, so size and digest describe the
  // payload member exactly as it lands in the heap. Returning false after a stream error stops
  // write_payload.
  auto w = write_payload(spec.payload, spec.compression_level, [&](std::string_view b) {
    payload_sha.add(b);
    spooled.size += b.size();
    p.write(b.data(), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(p);
  });
  if (!w) return std::unexpected(w.error());
  // Closing flushes, and a failure while flushing shows only in the stream state checked next.
  p.close();
  if (!p) return std::unexpected(path.string() + ": cannot be written");
  spooled.sha256 = payload_sha.hex_digest();
  return spooled;
}

// The identity's certificates as DER, leaf first; none without an identity.
std::expected<std::vector<std::string>, std::string> identity_certs(const std::optional<Identity>& identity) {
  std::vector<std::string> certs;
  if (identity) {
    // Leaf first, then the chain; each PEM may hold several certificates, and this order is the
    // order the table lists.
    for (const std::string* pem : {&identity->cert_pem, &identity->chain_pem}) {
      for (CertPtr& c : certs_from_pem(*pem)) certs.push_back(cert_to_der(c.get()));
    }
    if (certs.empty()) return std::unexpected("the identity has no certificate");
  }
  return certs;
}

// Heap: table checksum, signature, then the members.
std::vector<HeapMember> heap_layout(const PackageSpec& spec, bool is_signed, std::string_view info,
                                    std::string_view bom, const SpooledPayload& payload) {
  // The heap opens with the 20-byte SHA-1 of the compressed table, then kSignatureSize bytes when
  // signed. Unsigned, PackageInfo therefore starts at offset 20.
  std::uint64_t pos = 20 + (is_signed ? kSignatureSize : 0);
  std::vector<HeapMember> heap;
  auto add = [&](const std::string& name, std::string_view bytes) {
    Sha s;
    s.add(bytes);
    heap.push_back({name, pos, bytes.size(), s.hex_digest()});
    pos += bytes.size();
  };
  add("PackageInfo", info);
  add("Bom", bom);
  for (const auto& [name, bytes] : spec.extra_members) add(name, bytes);
  // Payload is last and is not hashed here: its size and digest come from spooling, so it never
  // has to fit in memory.
  heap.push_back({"Payload", pos, payload.size, payload.sha256});
  return heap;
}

std::string toc_xml(const std::vector<HeapMember>& heap, const std::optional<Identity>& identity,
                    const std::vector<std::string>& certs) {
  std::string toc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xar>\n <toc>\n";
  // Offsets in the table count from the heap's start; the checksum always takes its first 20
  // bytes.
  toc += "  <checksum style=\"sha1\"><offset>0</offset><size>20</size></checksum>\n";
  if (identity) {
    toc += "  <signature style=\"" + std::string(kSignatureStyle) + "\"><offset>20</offset><size>" +
           std::to_string(kSignatureSize) + "</size><KeyInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><X509Data>";
    // Certificates go in as base64 DER, in the order identity_certs gave them.
    for (const std::string& der : certs) toc += "<X509Certificate>" + base::base64_encode(der) + "</X509Certificate>";
    toc += "</X509Data></KeyInfo></signature>\n";
  }
  // File ids count from 1 in heap order.
  int id = 1;
  for (const HeapMember& m : heap) {
    toc += "  <file id=\"" + std::to_string(id++) + "\"><name>" + xml_escape(m.name) +
           "</name><type>file</type><mode>0644</mode><data><offset>" + std::to_string(m.offset) + "</offset><size>" +
           std::to_string(m.size) + "</size><length>" + std::to_string(m.size) +
           "</length><encoding style=\"application/octet-stream\"/><archived-checksum style=\"sha256\">" + m.sha256 +
           "</archived-checksum><extracted-checksum style=\"sha256\">" + m.sha256 +
           "</extracted-checksum></data></file>\n";
  }
  toc += " </toc>\n</xar>\n";
  return toc;
}

std::expected<std::string, std::string> compress_toc(const std::string& toc) {
  // compressBound gives the worst-case size, so the buffer is big enough for level 9; it is cut to
  // the real length afterwards.
  uLongf clen = compressBound(static_cast<uLong>(toc.size()));
  std::string ctoc(clen, '\0');
  if (compress2(reinterpret_cast<Bytef*>(ctoc.data()), &clen, reinterpret_cast<const Bytef*>(toc.data()),
                static_cast<uLong>(toc.size()), 9) != Z_OK) {
    return std::unexpected("cannot compress the table of contents");
  }
  ctoc.resize(clen);
  return ctoc;
}

// Big-endian fixed header: magic, header size, version, compressed and uncompressed table lengths,
// then the checksum kind.
std::string xar_header(std::uint64_t ctoc_size, std::uint64_t toc_size) {
  std::string head = "xar!";
  base::append_be(head, kXarHeaderSize, 2);
  base::append_be(head, 1, 2);  // version
  base::append_be(head, ctoc_size, 8);
  base::append_be(head, toc_size, 8);
  base::append_be(head, kXarChecksumSha1, 4);
  return head;
}

}  // namespace

// Cert and key are both read before either error is returned, the certificate's first. The chain
// is read only when a path is given; otherwise it stays empty.
std::expected<Identity, std::string> load_identity(const std::filesystem::path& cert, const std::filesystem::path& key,
                                                   const std::filesystem::path& chain) {
  Identity id;
  auto c = slurp(cert);
  auto k = slurp(key);
  if (!c) return std::unexpected(c.error());
  if (!k) return std::unexpected(k.error());
  id.cert_pem = *c;
  id.key_pem = *k;
  if (!chain.empty()) {
    auto ch = slurp(chain);
    if (!ch) return std::unexpected(ch.error());
    id.chain_pem = *ch;
  }
  return id;
}

std::expected<void, std::string> write_package(const PackageSpec& spec, const std::optional<Identity>& identity,
                                               const std::filesystem::path& out) {
  // Declared first, so its destructor removes both work files on every return, including after the
  // rename.
  const WorkFiles work(out);
  auto payload = spool_payload(spec, work.payload);
  if (!payload) return std::unexpected(payload.error());

  std::uint64_t files = 0;
  // numberOfFiles counts every entry that is not a folder, links included.
  for (const PayloadEntry& e : spec.payload) files += e.type == EntryType::Directory ? 0 : 1;
  // Supplied text replaces the generated PackageInfo whole, and the heap holds exactly that text.
  const std::string info =
      spec.package_info_text.value_or(package_info_xml(spec.info, files, install_kib(spec.payload)));
  const std::string bom = bom_text(spec.payload);
  auto certs = identity_certs(identity);
  if (!certs) return std::unexpected(certs.error());

  // The table is built from the layout before any byte is written. The writes below must follow
  // the same order: info, bom, extra members, payload.
  const std::string toc = toc_xml(heap_layout(spec, identity.has_value(), info, bom, *payload), identity, *certs);
  auto ctoc = compress_toc(toc);
  if (!ctoc) return std::unexpected(ctoc.error());
  unsigned char sha1[20];
  unsigned int n = 0;
  // This SHA-1 fills the heap's first 20 bytes, the checksum the table places at offset 0.
  EVP_Digest(ctoc->data(), ctoc->size(), sha1, &n, EVP_sha1(), nullptr);
  std::string signature;
  if (identity) {
    // Signs the compressed table bytes; an empty result means the key was refused.
    signature = sign_p256(identity->key_pem, *ctoc);
    if (signature.empty()) return std::unexpected("cannot sign with that key (it must be an EC P-256 key)");
  }

  std::ofstream o(work.partial, std::ios::binary | std::ios::trunc);
  if (!o) return std::unexpected(work.partial.string() + ": cannot be written");
  // The header carries the compressed table's length, then the uncompressed one.
  o << xar_header(ctoc->size(), toc.size()) << *ctoc;
  o.write(reinterpret_cast<char*>(sha1), 20);
  o << signature << info << bom;
  for (const auto& [name, bytes] : spec.extra_members) o << bytes;
  {
    // The spooled payload is streamed in last, without loading it whole.
    std::ifstream p(work.payload, std::ios::binary);
    o << p.rdbuf();
  }
  o.close();
  if (!o) return std::unexpected(work.partial.string() + ": cannot be written");
  std::error_code ec;
  // The rename means `out` only ever appears complete. On failure, WorkFiles removes the partial
  // file.
  std::filesystem::rename(work.partial, out, ec);
  if (ec) return std::unexpected(out.string() + ": " + ec.message());
  return {};
}

std::expected<std::string, std::string> notarise(const std::filesystem::path& path, const std::string& notary_key_pem) {
  auto file = File::open(path.string());
  if (!file) return std::unexpected(path.string() + ": " + file.error());
  // Digests the whole file as it is now, so it must run before staple appends anything.
  auto digest = digest_prefix(*file, file->size());
  if (!digest) return std::unexpected(digest.error());
  std::string ticket = make_ticket(notary_key_pem, *digest);
  if (ticket.empty()) return std::unexpected("cannot sign with the notary's key");
  return ticket;
}

std::expected<void, std::string> staple(const std::filesystem::path& path, const std::string& ticket) {
  // Appending leaves the notarised bytes unchanged in front of the ticket.
  std::ofstream o(path, std::ios::binary | std::ios::app);
  o << ticket << trailer_for(ticket);
  o.close();
  if (!o) return std::unexpected(path.string() + ": cannot be written");
  return {};
}

std::expected<void, std::string> record(const std::filesystem::path& root, const std::filesystem::path& path,
                                        const std::string& ticket) {
  auto file = File::open(path.string());
  if (!file) return std::unexpected(path.string() + ": " + file.error());
  // Digests only the bytes before the stapled ticket, which are the bytes notarise saw before
  // stapling.
  auto stapled = find_stapled(*file);
  if (!stapled) return std::unexpected(stapled.error());
  auto digest = digest_prefix(*file, stapled->archive_end);
  if (!digest) return std::unexpected(digest.error());
  const std::filesystem::path where = record_path(root, *digest);
  std::error_code ec;
  // Missing parent folders are made; a failure here shows when the ticket cannot be written.
  std::filesystem::create_directories(where.parent_path(), ec);
  std::ofstream o(where, std::ios::binary | std::ios::trunc);
  o << ticket;
  o.close();
  if (!o) return std::unexpected(where.string() + ": cannot be written");
  return {};
}

}  // namespace zv::pkg
