/*
 * Reads a xar package's header and table of contents into an Archive without reading any member
 * data. read_toc checks the fixed 28-byte header, reads the compressed table that follows it, and
 * inflates the table to exactly its declared size. read_archive then parses that XML with libxml2,
 * takes the optional checksum and signature with its certificates, and builds the member tree.
 * check_ranges runs last and confirms every heap range lies in the file. Lookups go through
 * only_child, which records a missing required element or a duplicate in a `bad` flag the caller
 * tests afterwards.
 */
#include "pkgtools/xar.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zlib.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <set>

#include "base/base64.h"
#include "base/byte_order.h"

namespace zv::pkg {

namespace {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

bool named(const xmlNode* n, const char* name) {
  return n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// Only direct text and CDATA children count, so "<name>a<b>x</b>c</name>" gives "ac".
std::string text_of(const xmlNode* n) {
  std::string out;
  for (const xmlNode* c = n->children; c; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      out += reinterpret_cast<const char*>(c->content);
    }
  }
  return out;
}

// An absent attribute gives nullopt, unlike an empty value; libxml2's returned copy is freed once
// it is copied.
std::optional<std::string> attr(const xmlNode* n, const char* name) {
  xmlChar* v = xmlGetNoNsProp(n, reinterpret_cast<const xmlChar*>(name));
  if (!v) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return out;
}

// Surrounding ASCII whitespace is trimmed, then only decimal digits are accepted. from_chars
// refuses a sign or a value past 2^64−1, and 20 characters is the length of UINT64_MAX.
std::optional<std::uint64_t> number(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  if (s.empty() || s.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The single child element of that name: none, or two of them (which readers might take differently), is
// a damaged table.
const xmlNode* only_child(const xmlNode* n, const char* name, bool required, bool& bad) {
  const xmlNode* found = nullptr;
  for (const xmlNode* c = n->children; c; c = c->next) {
    if (!named(c, name)) continue;
    // The last match is still returned, so callers must test `bad` before trusting it; `bad` is
    // never cleared here, so one fault persists through later calls sharing the flag.
    if (found) bad = true;
    found = c;
  }
  if (!found && required) bad = true;
  return found;
}

std::optional<HeapRange> range_of(const xmlNode* n) {
  bool bad = false;
  const xmlNode* off = only_child(n, "offset", true, bad);
  const xmlNode* size = only_child(n, "size", true, bad);
  if (bad) return std::nullopt;
  auto o = number(text_of(off));
  auto s = number(text_of(size));
  if (!o || !s) return std::nullopt;
  return HeapRange{*o, *s};
}

bool parse_member(const xmlNode* n, Member& m, int depth) {
  // Top level is depth 0, so at most 33 nested levels of file elements are accepted before
  // recursion stops.
  if (depth > 32) return false;
  bool bad = false;
  const xmlNode* name = only_child(n, "name", true, bad);
  const xmlNode* type = only_child(n, "type", true, bad);
  const xmlNode* mode = only_child(n, "mode", false, bad);
  const xmlNode* data = only_child(n, "data", false, bad);
  if (bad) return false;
  m.name = text_of(name);
  m.type = text_of(type);
  if (m.name.empty() || m.name.find('\0') != std::string::npos) return false;
  if (mode) {
    std::string t = text_of(mode);
    std::uint32_t v = 0;
    // Octal text with no whitespace; empty text fails. Values above 07777 are refused. "2751" is
    // read as 02751, decimal 1513. Without a mode element the default 0644 stays.
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 8);
    if (ec != std::errc() || end != t.data() + t.size() || v > 07777) return false;
    m.mode = v;
  }
  if (data) {
    auto r = range_of(data);
    // All four further children are required exactly once. range_of keeps a flag of its own, so
    // its failure shows only as an empty `r`.
    const xmlNode* length = only_child(data, "length", true, bad);
    const xmlNode* enc = only_child(data, "encoding", true, bad);
    const xmlNode* arch = only_child(data, "archived-checksum", true, bad);
    const xmlNode* extr = only_child(data, "extracted-checksum", true, bad);
    if (bad || !r) return false;
    auto len = number(text_of(length));
    if (!len) return false;
    m.has_data = true;
    m.data = *r;
    m.length = *len;
    m.encoding = attr(enc, "style").value_or("");
    m.archived_style = attr(arch, "style").value_or("");
    m.archived_sha256 = text_of(arch);
    m.extracted_style = attr(extr, "style").value_or("");
    m.extracted_sha256 = text_of(extr);
  }
  // Sibling names must be unique within each folder, so no two entries claim one path; a name may
  // recur in different folders.
  std::set<std::string> names;
  for (const xmlNode* c = n->children; c; c = c->next) {
    if (!named(c, "file")) continue;
    Member child;
    if (!parse_member(c, child, depth + 1) || !names.insert(child.name).second) return false;
    m.children.push_back(std::move(child));
  }
  return true;
}

// One inflate call fills a buffer of exactly the declared size. Success needs the stream's end, no
// room left and no input left over. With ulen 120, a stream ending after 100 bytes leaves
// avail_out 20 and is refused. A stream still producing when the buffer is full is refused as
// well. Both sizes stay within kMaxTocSize, so the uInt casts hold them.
std::expected<std::string, std::string> inflate_exactly(std::string_view in, std::uint64_t out_size) {
  std::string out(static_cast<std::size_t>(out_size), '\0');
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::unexpected("the table of contents does not inflate");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  const bool exact = rc == Z_STREAM_END && z.avail_out == 0 && z.avail_in == 0;
  inflateEnd(&z);
  if (!exact) return std::unexpected("the table of contents does not inflate to its declared size");
  return out;
}

// The header and the table it announces, inflated: an archive with its table and nothing read from it yet.
std::expected<Archive, std::string> read_toc(const File& file) {
  auto head = file.read_at(0, kXarHeaderSize);
  if (!head) return std::unexpected("not a package: " + head.error());
  if (head->compare(0, 4, "xar!") != 0) return std::unexpected("not a package (no xar header)");
  const std::string_view h = *head;
  // Big-endian header: magic at 0, header size at 4 (must be 28), version at 6 (must be 1),
  // compressed length at 8, inflated length at 16, checksum kind at 24.
  if (base::load_be(h.substr(4, 2)) != kXarHeaderSize || base::load_be(h.substr(6, 2)) != 1) {
    return std::unexpected("unsupported xar header");
  }
  const std::uint64_t clen = base::load_be(h.substr(8, 8));
  const std::uint64_t ulen = base::load_be(h.substr(16, 8));
  if (base::load_be(h.substr(24, 4)) != kXarChecksumSha1) return std::unexpected("unsupported table checksum");
  // Both lengths are capped before anything is read or allocated, so a header cannot make the
  // reader allocate more than kMaxTocSize.
  if (clen == 0 || ulen == 0 || clen > kMaxTocSize || ulen > kMaxTocSize) {
    return std::unexpected("the table of contents has an impossible size");
  }
  Archive a;
  auto toc = file.read_at(kXarHeaderSize, static_cast<std::size_t>(clen));
  if (!toc) return std::unexpected(toc.error());
  a.toc_compressed = std::move(*toc);
  // Heap offsets count from the byte right after the compressed table.
  a.heap_start = kXarHeaderSize + clen;
  auto xml = inflate_exactly(a.toc_compressed, ulen);
  if (!xml) return std::unexpected(xml.error());
  a.toc_xml = std::move(*xml);
  // No document type: nothing to expand, nothing fetched.
  if (a.toc_xml.find("<!") != std::string::npos) return std::unexpected("the table of contents is damaged");
  return a;
}

// Every heap range must lie inside the file, whatever the numbers (no wrap-around).
std::expected<void, std::string> check_ranges(const File& file, const Archive& a) {
  const std::uint64_t heap_size = file.size() >= a.heap_start ? file.size() - a.heap_start : 0;
  // Room left after the offset is compared instead of summing, so no overflow: with heap_size 100,
  // offset 90 and size 20 fails because 20 > 10.
  auto inside = [&](const HeapRange& r) { return r.offset <= heap_size && r.size <= heap_size - r.offset; };
  if (file.size() < a.heap_start) return std::unexpected("the package is truncated");
  if (a.checksum && !inside(*a.checksum)) return std::unexpected("the package is truncated");
  if (a.signed_ && !inside(a.signature)) return std::unexpected("the package is truncated");
  std::vector<const Member*> todo;
  for (const Member& m : a.members) todo.push_back(&m);
  while (!todo.empty()) {
    const Member* m = todo.back();
    todo.pop_back();
    if (m->has_data && !inside(m->data)) return std::unexpected("the package is truncated");
    for (const Member& c : m->children) todo.push_back(&c);
  }
  return {};
}

}  // namespace

const Member* Archive::find(std::string_view name) const {
  for (const Member& m : members) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

std::expected<Archive, std::string> read_archive(const File& file) {
  auto toc = read_toc(file);
  if (!toc) return std::unexpected(toc.error());
  Archive a = std::move(*toc);
  std::unique_ptr<xmlDoc, DocFree> doc(
      xmlReadMemory(a.toc_xml.data(), static_cast<int>(a.toc_xml.size()), "toc.xml", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS));
  if (!doc) return std::unexpected("the table of contents is damaged");
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  bool bad = false;
  if (!root || !named(root, "xar")) return std::unexpected("the table of contents is damaged");
  const xmlNode* t = only_child(root, "toc", true, bad);
  if (bad) return std::unexpected("the table of contents is damaged");

  // only_child may flag a duplicated checksum or signature yet still return one; the test after
  // both blocks catches that.
  if (const xmlNode* ck = only_child(t, "checksum", false, bad)) {
    auto r = range_of(ck);
    // A SHA-1 digest is 20 bytes, so any other size or style is refused.
    if (!r || attr(ck, "style") != "sha1" || r->size != 20) return std::unexpected("the table checksum is damaged");
    a.checksum = r;
  }
  if (const xmlNode* sig = only_child(t, "signature", false, bad)) {
    auto r = range_of(sig);
    if (!r) return std::unexpected("the signature is damaged");
    a.signed_ = true;
    a.signature = *r;
    a.signature_style = attr(sig, "style").value_or("");
    const xmlNode* info = only_child(sig, "KeyInfo", true, bad);
    const xmlNode* data = info ? only_child(info, "X509Data", true, bad) : nullptr;
    if (bad || !data) return std::unexpected("the signature is damaged");
    for (const xmlNode* c = data->children; c; c = c->next) {
      if (!named(c, "X509Certificate")) continue;
      // Signers break the certificate's text into lines. The chain check judges the certificate's bytes, not
      // their spelling, so stray bits in the last digit are let through.
      auto der = base::base64_decode(text_of(c), {}, base::Base64Spaces::Skipped, base::Base64LeftoverBits::Ignored);
      if (!der || der->empty()) return std::unexpected("the signature is damaged");
      a.certificates.push_back(std::move(*der));
    }
    // One to eight certificates are kept. Each must decode to non-empty bytes; whether they parse
    // as certificates is not checked here.
    if (a.certificates.empty() || a.certificates.size() > 8) return std::unexpected("the signature is damaged");
  }
  if (bad) return std::unexpected("the table of contents is damaged");

  std::set<std::string> names;
  for (const xmlNode* c = t->children; c; c = c->next) {
    if (!named(c, "file")) continue;
    Member m;
    // A damaged member or a repeated top-level name rejects the whole table rather than being
    // skipped.
    if (!parse_member(c, m, 0) || !names.insert(m.name).second)
      return std::unexpected("the table of contents is damaged");
    a.members.push_back(std::move(m));
  }

  if (auto inside = check_ranges(file, a); !inside) return std::unexpected(inside.error());
  return a;
}

}  // namespace zv::pkg
