// The manifest's schema: which records the document holds, their keys, which are required, and how each
// value is read. The JSON beneath it is json_tokens.h.
#include "catalogue/manifest/reader.h"

#include <array>
#include <string_view>

#include "catalogue/manifest/json_tokens.h"

namespace zv::manifest {

namespace {

// Binds the manifest's schema to one Tokens cursor. Each read_ method names its record's keys and
// a required mask whose bit i stands for keys[i], and its callback switches on the index of the
// key just met. Keys left out keep their defaults, so an absent optional field and a null one both
// end up empty.
class Reader {
 public:
  explicit Reader(std::string_view text) : t_(text) {}

  // finish refuses anything after the manifest. Tokens keeps only its first failure, so when a
  // nested field fails and each enclosing record adds its own "bad value" text, the innermost
  // message is returned.
  std::expected<Manifest, std::string> read() {
    Manifest m;
    t_.start();
    if (!read_manifest(m) || !t_.finish()) return std::unexpected(t_.take_error());
    return m;
  }

 private:
  json::Tokens t_;

  // A language code given twice keeps its later note, as read_map replaces equal keys.
  bool read_notes(Notes& out, int depth) {
    return t_.read_map(out, depth, [&](std::string& text) { return t_.read_text(text); });
  }

  bool read_file_entry(FileEntry& f, int depth) {
    static constexpr std::array<std::string_view, 2> keys{"format", "name"};
    return t_.read_record("a file entry", keys, 0b11, depth,
                          [&](std::size_t i) { return i == 0 ? t_.read_text(f.format) : t_.read_text(f.name); });
  }

  bool read_package(Package& p, int depth) {
    static constexpr std::array<std::string_view, 6> keys{"route", "bytes", "sha256", "files", "components", "kind"};
    // Mask 0b000111 requires route, bytes and sha256; missing files, components and kind leave
    // empty lists and no kind.
    return t_.read_record("a package", keys, 0b000111, depth, [&](std::size_t i) {
      switch (i) {
        case 0: return t_.read_text(p.route);
        case 1: return t_.read_u64(p.bytes);
        case 2: return t_.read_text(p.sha256);
        // The list takes one nesting level and each file entry the next, hence depth + 1 and depth
        // + 2.
        case 3: return t_.read_list(p.files, depth + 1, [&](FileEntry& f) { return read_file_entry(f, depth + 2); });
        case 4: return t_.read_list(p.components, depth + 1, [&](std::string& s) { return t_.read_text(s); });
        default: return t_.read_optional_text(p.kind);
      }
    });
  }

  bool read_asset(Asset& a, int depth) {
    static constexpr std::array<std::string_view, 3> keys{"route", "bytes", "sha256"};
    return t_.read_record("an asset", keys, 0b111, depth, [&](std::size_t i) {
      switch (i) {
        case 0: return t_.read_text(a.route);
        case 1: return t_.read_u64(a.bytes);
        default: return t_.read_text(a.sha256);
      }
    });
  }

  bool read_previous(Previous& p, int depth) {
    static constexpr std::array<std::string_view, 3> keys{"version", "mac", "win"};
    return t_.read_record("a previous version", keys, 0b111, depth, [&](std::size_t i) {
      switch (i) {
        case 0: return t_.read_text(p.version);
        case 1: return read_package(p.mac, depth + 1);
        default: return read_package(p.win, depth + 1);
      }
    });
  }

  bool read_product(Product& p, int depth) {
    static constexpr std::array<std::string_view, 9> keys{"name", "version", "released", "notes", "access",
                                                          "mac",  "win",     "previous", "manual"};
    // Mask 0b001111011 sets bits 0, 1, 3, 4, 5 and 6: released, previous and manual may be absent.
    return t_.read_record("a product", keys, 0b001111011, depth, [&](std::size_t i) {
      switch (i) {
        case 0: return t_.read_text(p.name);
        case 1: return t_.read_text(p.version);
        case 2: return t_.read_optional_text(p.released);
        case 3: return read_notes(p.notes, depth + 1);
        case 4: return t_.read_text(p.access);
        case 5: return read_package(p.mac, depth + 1);
        case 6: return read_package(p.win, depth + 1);
        // A null clears the optional; any other value must be a full previous-version record.
        case 7: return t_.read_optional_record(p.previous, [&](Previous& v) { return read_previous(v, depth + 1); });
        default: return t_.read_optional_record(p.manual, [&](Asset& v) { return read_asset(v, depth + 1); });
      }
    });
  }

  bool read_vand(VandEntry& v, int depth) {
    static constexpr std::array<std::string_view, 5> keys{"version", "released", "notes", "mac", "win"};
    // Mask 0b11101 clears only bit 1, so released is the one optional key.
    return t_.read_record("the release entry", keys, 0b11101, depth, [&](std::size_t i) {
      switch (i) {
        case 0: return t_.read_text(v.version);
        case 1: return t_.read_optional_text(v.released);
        case 2: return read_notes(v.notes, depth + 1);
        case 3: return read_asset(v.mac, depth + 1);
        default: return read_asset(v.win, depth + 1);
      }
    });
  }

  bool read_manifest(Manifest& m) {
    static constexpr std::array<std::string_view, 6> keys{"schema", "seq", "generated", "expires", "products", "vand"};
    constexpr int depth = 1;
    // Mask 0b011111 requires every key but vand.
    return t_.read_record("the manifest", keys, 0b011111, depth, [&](std::size_t i) {
      switch (i) {
        case 0: return t_.read_u32(m.schema);
        case 1: return t_.read_u64(m.seq);
        case 2: return t_.read_text(m.generated);
        case 3: return t_.read_text(m.expires);
        // A repeated product id keeps its later product, while a repeated record key refuses the
        // document.
        case 4: return t_.read_map(m.products, depth + 1, [&](Product& p) { return read_product(p, depth + 2); });
        default: return t_.read_optional_record(m.vand, [&](VandEntry& v) { return read_vand(v, depth + 1); });
      }
    });
  }
};

}  // namespace

// A fresh Reader per call, so no position or error carries from one body to the next.
std::expected<Manifest, std::string> read_manifest_document(std::string_view body) { return Reader(body).read(); }

}  // namespace zv::manifest
