// The JSON under the manifest's reader: tokens read strictly and fast, and the three shapes a document is
// built of (a record with fixed keys, a list, a map with free keys), filled straight into the caller's
// structures. A general DOM parser would be too slow for a 256 KiB document on every catalogue view, and the
// common ones silently keep the last of two equal keys; here a repeated record key, a number that is not a
// plain integer where one is asked for, or a byte-order mark make the document unreadable.
//
// A record's fields are read by the caller, so the recursion is bounded by the caller's fixed shape; values
// under unknown keys are skipped with an explicit depth limit, so no input recurses without bound. Everything
// is inline: the manifest is read in one pass whose speed the catalogue view depends on.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "base/hex.h"
#include "base/utf8.h"

namespace zv::manifest::json {
// Private to the one reader that includes it: internal linkage leaves the compiler free to inline and fold
// the tokenizer into the schema's loops, as when both were one file.
namespace {

// Deeper nesting than any real document needs; only skipped values can get near it.
inline constexpr int max_depth = 64;

// Eight bytes at a time over the two long runs of a document: indentation and plain text.
inline constexpr std::uint64_t ones = 0x0101010101010101;
inline constexpr std::uint64_t highs = 0x8080808080808080;

inline std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// High bit set in each byte below n (n <= 128); only the lowest flagged byte is exact.
constexpr std::uint64_t bytes_below(std::uint64_t v, std::uint8_t n) { return (v - ones * n) & ~v & highs; }
constexpr std::uint64_t bytes_equal(std::uint64_t v, char c) {
  return bytes_below(v ^ (ones * static_cast<std::uint8_t>(c)), 1);
}

// The reader's position in one document and the first error met, "at byte N: what".
class Tokens {
 public:
  explicit Tokens(std::string_view text) : text_(text) {}

  // Where the document's top-level value begins.
  void start() { skip_space(); }
  // After the top-level value: nothing may follow but white space.
  bool finish() {
    skip_space();
    if (pos_ != text_.size()) return fail("unexpected content after the document");
    return true;
  }
  [[nodiscard]] std::string take_error() { return std::move(error_); }

  bool fail(std::string_view what) {
    if (error_.empty()) error_ = "at byte " + std::to_string(pos_) + ": " + std::string(what);
    return false;
  }

  // A `null` at the current value (after white space); consumes it.
  bool take_null() {
    skip_space();
    if (peek() != 'n') return false;
    return literal("null");
  }

  // Reads a JSON string at the current position (after white space). The result views the document when
  // the string holds no escape, else `scratch_`; it stays valid until the next string is read.
  bool read_string(std::string_view& out) {
    skip_space();
    if (peek() != '"') return fail("expected a text");
    ++pos_;
    const std::size_t start = pos_;
    bool escaped = false;
    while (true) {
      // Fast path: plain printable ASCII.
      while (text_.size() - pos_ >= 8) {
        const std::uint64_t v = load8(text_.data() + pos_);
        const std::uint64_t stop = bytes_equal(v, '"') | bytes_equal(v, '\\') | bytes_below(v, 0x20) | (v & highs);
        if (stop != 0) {
          pos_ += static_cast<std::size_t>(std::countr_zero(stop)) / 8;
          break;
        }
        pos_ += 8;
      }
      while (pos_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      if (at_end()) return fail("unterminated text");
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') break;
      if (c < 0x20) return fail("control character in a text");
      if (c >= 0x80) {
        auto cp = base::decode_utf8(text_.substr(pos_));
        if (!cp) return fail("invalid UTF-8");
        pos_ += cp->length;
        continue;
      }
      // A backslash: from here on the text is rebuilt in the scratch buffer.
      if (!escaped) {
        escaped = true;
        scratch_.assign(text_.substr(start, pos_ - start));
      }
      return read_escaped_rest(out);
    }
    out = text_.substr(start, pos_ - start);
    ++pos_;
    return true;
  }

  bool read_text(std::string& out) {
    std::string_view v;
    if (!read_string(v)) return false;
    out.assign(v);
    return true;
  }

  bool read_optional_text(std::optional<std::string>& out) {
    if (take_null()) {
      out.reset();
      return true;
    }
    if (!error_.empty()) return false;
    out.emplace();
    return read_text(*out);
  }

  bool read_u64(std::uint64_t& out, std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
    skip_space();
    const char c = peek();
    if (c != '-' && (c < '0' || c > '9')) return fail("expected an integer");
    std::size_t end = 0;
    bool plain = false;
    if (!scan_number(end, plain)) return false;
    if (!plain) return fail("expected a non-negative integer without fraction or exponent");
    std::uint64_t value = 0;
    for (std::size_t i = pos_; i < end; ++i) {
      const auto d = static_cast<std::uint64_t>(text_[i] - '0');
      if (value > (max - d) / 10) return fail("integer out of range");
      value = value * 10 + d;
    }
    pos_ = end;
    out = value;
    return true;
  }

  bool read_u32(std::uint32_t& out) {
    std::uint64_t v = 0;
    if (!read_u64(v, std::numeric_limits<std::uint32_t>::max())) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
  }

  // Any well-formed JSON value, discarded.
  bool skip_value(int depth) {
    if (depth > max_depth) return fail("nested too deeply");
    skip_space();
    switch (peek()) {
      case '{': return read_members<'{'>(depth, {}, [&](std::string_view) { return skip_value(depth + 1); });
      case '[': return read_members<'['>(depth, {}, [&] { return skip_value(depth + 1); });
      case '"': {
        std::string_view ignored;
        return read_string(ignored);
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: {
        std::size_t end = 0;
        bool plain = false;
        if (!scan_number(end, plain)) return fail("expected a value");
        pos_ = end;
        return true;
      }
    }
  }

  // An object whose keys are the record's fields. `field(index)` reads the value of a known key; unknown
  // keys are skipped; a known key given twice, or a required one missing, makes the document unreadable.
  template <std::size_t N, typename Field>
  bool read_record(std::string_view record, const std::array<std::string_view, N>& keys, std::uint32_t required,
                   int depth, Field&& field) {
    static_assert(N < 32);
    std::uint32_t seen = 0;
    const bool read = read_members<'{'>(depth, record, [&](std::string_view key) {
      std::size_t index = N;
      for (std::size_t i = 0; i < N; ++i) {
        if (keys[i] == key) {
          index = i;
          break;
        }
      }
      if (index == N) return skip_value(depth + 1);
      const std::uint32_t bit = 1u << index;
      if (seen & bit) return fail("key \"" + std::string(keys[index]) + "\" repeated in " + std::string(record));
      seen |= bit;
      if (!field(index)) return fail("bad value for \"" + std::string(keys[index]) + "\" in " + std::string(record));
      return true;
    });
    if (!read) return false;
    if (const std::uint32_t missing = required & ~seen; missing != 0) {
      for (std::size_t i = 0; i < N; ++i) {
        if (missing & (1u << i)) return fail("missing key \"" + std::string(keys[i]) + "\" in " + std::string(record));
      }
    }
    return true;
  }

  // A list (JSON array) of items; `null` is not a list.
  template <typename T, typename Item>
  bool read_list(std::vector<T>& out, int depth, Item&& item) {
    out.clear();
    return read_members<'['>(depth, {}, [&] {
      out.emplace_back();
      return item(out.back());
    });
  }

  // A map with free keys; a later key replaces an earlier equal one.
  template <typename T, typename Value>
  bool read_map(std::map<std::string, T>& out, int depth, Value&& value) {
    out.clear();
    return read_members<'{'>(depth, {}, [&](std::string_view key_view) {
      // The key may view the scratch buffer, which reading the value reuses.
      std::string key(key_view);
      T item{};
      if (!value(item)) return false;
      out.insert_or_assign(std::move(key), std::move(item));
      return true;
    });
  }

  template <typename T, typename Read>
  bool read_optional_record(std::optional<T>& out, Read&& read) {
    if (take_null()) {
      out.reset();
      return true;
    }
    if (!error_.empty()) return false;
    out.emplace();
    return read(*out);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
  std::string scratch_;  // unescaped text of the last string that held escapes

  // The one loop over the members of a list ('[') or a map ('{'), behind every list, map, record and skipped
  // value, so that the depth limit, the separators and the closing bracket are read alike in each. `member`
  // reads a list's next item; for a map it is given the next key, after its ':', and reads that key's
  // value. `record` names the object in the refusal when the value is not one.
  template <char Open, typename Member>
  bool read_members(int depth, std::string_view record, Member&& member) {
    static_assert(Open == '[' || Open == '{');
    constexpr bool map = Open == '{';
    constexpr char close = map ? '}' : ']';
    if (depth > max_depth) return fail("nested too deeply");
    skip_space();
    if (peek() != Open) {
      if (!map) return fail("expected a list");
      if (record.empty()) return fail("expected an object");
      return fail("expected an object for " + std::string(record));
    }
    ++pos_;
    skip_space();
    if (peek() == close) {
      ++pos_;
      return true;
    }
    while (true) {
      if constexpr (map) {
        std::string_view key;
        if (!read_string(key) || !expect(':', "expected ':'") || !member(key)) return false;
      } else {
        if (!member()) return false;
      }
      skip_space();
      if (peek() != ',') return expect(close, map ? "expected ',' or '}'" : "expected ',' or ']'");
      ++pos_;
    }
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  void skip_space() {
    while (text_.size() - pos_ >= 8 && load8(text_.data() + pos_) == ones * ' ') pos_ += 8;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  // Met after every key and every member: a call here costs the manifest's reading about two per cent.
  [[gnu::always_inline]] bool expect(char c, std::string_view what) {
    skip_space();
    if (peek() != c) return fail(what);
    ++pos_;
    return true;
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return fail("malformed literal");
    pos_ += word.size();
    return true;
  }

  bool read_hex4(char32_t& out) {
    if (text_.size() - pos_ < 4) return fail("short \\u escape");
    const std::optional<std::string> bytes = base::hex_decode(text_.substr(pos_, 4));
    if (!bytes) return fail("bad \\u escape");
    out = static_cast<char32_t>(base::load_be(*bytes));
    pos_ += 4;
    return true;
  }

  static void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }

  // Continues a string at a backslash, appending to `scratch_`.
  bool read_escaped_rest(std::string_view& out) {
    while (true) {
      if (at_end()) return fail("unterminated text");
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        out = scratch_;
        return true;
      }
      if (c < 0x20) return fail("control character in a text");
      if (c >= 0x80) {
        auto cp = base::decode_utf8(text_.substr(pos_));
        if (!cp) return fail("invalid UTF-8");
        scratch_.append(text_.substr(pos_, cp->length));
        pos_ += cp->length;
        continue;
      }
      if (c != '\\') {
        scratch_.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) return fail("unterminated text");
      const char e = text_[pos_++];
      switch (e) {
        case '"': scratch_.push_back('"'); break;
        case '\\': scratch_.push_back('\\'); break;
        case '/': scratch_.push_back('/'); break;
        case 'b': scratch_.push_back('\b'); break;
        case 'f': scratch_.push_back('\f'); break;
        case 'n': scratch_.push_back('\n'); break;
        case 'r': scratch_.push_back('\r'); break;
        case 't': scratch_.push_back('\t'); break;
        case 'u': {
          char32_t cp = 0;
          if (!read_hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone low surrogate");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            char32_t low = 0;
            if (text_.substr(pos_, 2) != "\\u") return fail("lone high surrogate");
            pos_ += 2;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone high surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(scratch_, cp);
          break;
        }
        default: --pos_; return fail("bad escape");
      }
    }
  }

  // Checks the JSON number grammar from the current position and returns its end; a fraction or exponent
  // is reported so that integer fields can refuse it.
  bool scan_number(std::size_t& end, bool& plain_integer) {
    std::size_t p = pos_;
    const auto digit = [&](std::size_t i) { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; };
    plain_integer = true;
    if (p < text_.size() && text_[p] == '-') {
      plain_integer = false;
      ++p;
    }
    if (!digit(p)) return fail("malformed number");
    if (text_[p] == '0') {
      ++p;
    } else {
      while (digit(p)) ++p;
    }
    if (p < text_.size() && text_[p] == '.') {
      plain_integer = false;
      ++p;
      if (!digit(p)) return fail("malformed number");
      while (digit(p)) ++p;
    }
    if (p < text_.size() && (text_[p] == 'e' || text_[p] == 'E')) {
      plain_integer = false;
      ++p;
      if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) ++p;
      if (!digit(p)) return fail("malformed number");
      while (digit(p)) ++p;
    }
    end = p;
    return true;
  }
};

}  // namespace
}  // namespace zv::manifest::json
