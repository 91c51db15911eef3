/*
 * Encodes and decodes channel frames and keeps the Dictionary they carry. A frame is a header
 * (magic bytes, a flag byte whose one allowed bit asks for a reply, and a big-endian 32-bit body
 * length) followed by a body: a 16-bit entry count, then for each entry a type byte, a key-length
 * byte, the key and its value. Dictionary holds entries in insertion order with each key once.
 * Misuse by local callers aborts the process, while malformed bytes from the wire come back as a
 * DecodeError naming the first rule broken.
 */
#include "platform/ipc/message.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/byte_order.h"

namespace zv::ipc {
namespace {

// Every frame starts with these bytes; decode_header answers BadMagic otherwise.
constexpr std::uint8_t magic[4] = {'Z', 'V', 'D', '1'};
// The only defined flag bit; any other set bit gives BadFlags.
constexpr std::uint8_t flag_reply = 0x01;

// Caller mistakes such as bad keys, NUL in strings or too many entries abort here, rather than
// producing a frame the other side would reject.
[[noreturn]] void misuse(const char* what) {
  std::fprintf(stderr, "ipc: %s\n", what);
  std::abort();
}

void check_key(std::string_view key) {
  if (key.empty() || key.size() > max_key_bytes || key.find('\0') != std::string_view::npos) {
    misuse("a dictionary key must be 1 to 64 bytes without NUL");
  }
}

// A bounds-checked cursor: each read returns false without moving when too few bytes are left, and
// callers turn that into Truncated.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t left() const { return bytes_.size() - at_; }
  bool u8(std::uint8_t& out) {
    if (left() < 1) return false;
    out = bytes_[at_++];
    return true;
  }
  bool u16(std::uint16_t& out) {
    if (left() < 2) return false;
    out = base::load_be16(bytes_.subspan(at_).first<2>());
    at_ += 2;
    return true;
  }
  bool u32(std::uint32_t& out) {
    if (left() < 4) return false;
    out = base::load_be32(bytes_.subspan(at_).first<4>());
    at_ += 4;
    return true;
  }
  bool take(std::size_t n, std::span<const std::uint8_t>& out) {
    if (left() < n) return false;
    out = bytes_.subspan(at_, n);
    at_ += n;
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Both helpers write big-endian; callers pass counts and lengths already kept within max_entries
// and max_body_bytes.
void put_u16(std::vector<std::uint8_t>& out, std::size_t v) { base::append_be(out, v, 2); }

void put_u32(std::vector<std::uint8_t>& out, std::size_t v) { base::append_be(out, v, 4); }

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// Linear search keeps one entry per key. Replacing a key never counts against max_entries, only
// adding a new one does: with max_entries entries held, setting an existing key succeeds while a
// new key aborts.
void Dictionary::set(std::string_view key, Value value) {
  check_key(key);
  for (Entry& e : entries_) {
    if (e.key == key) {
      e.value = std::move(value);
      return;
    }
  }
  if (entries_.size() == max_entries) misuse("too many dictionary entries");
  entries_.push_back(Entry{std::string(key), std::move(value)});
}

void Dictionary::set_string(std::string_view key, std::string_view value) {
  if (value.find('\0') != std::string_view::npos) misuse("a string value holds NUL");
  set(key, std::string(value));
}

void Dictionary::set_data(std::string_view key, std::span<const std::uint8_t> value) {
  set(key, Data{{value.begin(), value.end()}});
}

void Dictionary::set_bool(std::string_view key, bool value) { set(key, value); }

// Returns null when the key is absent. The typed getters also give null or nullopt when the key
// holds another type, so a caller cannot tell missing from mistyped.
const Value* Dictionary::find(std::string_view key) const {
  for (const Entry& e : entries_) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

const std::string* Dictionary::get_string(std::string_view key) const {
  const Value* v = find(key);
  return v != nullptr ? std::get_if<std::string>(v) : nullptr;
}

const Data* Dictionary::get_data(std::string_view key) const {
  const Value* v = find(key);
  return v != nullptr ? std::get_if<Data>(v) : nullptr;
}

std::optional<bool> Dictionary::get_bool(std::string_view key) const {
  const Value* v = find(key);
  if (v == nullptr || !std::holds_alternative<bool>(*v)) return std::nullopt;
  return std::get<bool>(*v);
}

std::string_view decode_error_name(DecodeError error) {
  switch (error) {
    case DecodeError::Truncated: return "truncated";
    case DecodeError::BadMagic: return "bad magic";
    case DecodeError::BadFlags: return "bad flags";
    case DecodeError::TooLarge: return "too large";
    case DecodeError::BadType: return "bad type";
    case DecodeError::BadKey: return "bad key";
    case DecodeError::NulInString: return "NUL in string";
    case DecodeError::DuplicateKey: return "duplicate key";
    case DecodeError::TrailingBytes: return "trailing bytes";
  }
  return "unknown";
}

// Only the first header_bytes are read, so a longer span is fine. A flag byte of 0x01 gives
// Expected, 0x00 gives NotExpected, and 0x02 gives BadFlags.
std::expected<Header, DecodeError> decode_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < header_bytes) return std::unexpected(DecodeError::Truncated);
  if (!std::equal(std::begin(magic), std::end(magic), bytes.begin())) return std::unexpected(DecodeError::BadMagic);
  const std::uint8_t flags = bytes[4];
  if ((flags & ~flag_reply) != 0) return std::unexpected(DecodeError::BadFlags);
  std::uint32_t length = 0;
  Reader r(bytes.subspan(5, 4));
  // The size check above guarantees four bytes, so this read cannot fail.
  r.u32(length);
  // The length is bounded here, before a receiver allocates a buffer of that size.
  if (length > max_body_bytes) return std::unexpected(DecodeError::TooLarge);
  return Header{(flags & flag_reply) != 0 ? Reply::Expected : Reply::NotExpected, length};
}

std::expected<Dictionary, DecodeError> decode_body(std::span<const std::uint8_t> body) {
  if (body.size() > max_body_bytes) return std::unexpected(DecodeError::TooLarge);
  Reader r(body);
  std::uint16_t count = 0;
  if (!r.u16(count)) return std::unexpected(DecodeError::Truncated);
  // The count is checked before reserve, so a forged count cannot force a large reservation.
  if (count > max_entries) return std::unexpected(DecodeError::TooLarge);
  std::vector<Entry> entries;
  entries.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint8_t type = 0;
    std::uint8_t key_length = 0;
    std::span<const std::uint8_t> key;
    if (!r.u8(type) || !r.u8(key_length)) return std::unexpected(DecodeError::Truncated);
    // Types above Bool are refused, which relies on Bool being the highest ValueType.
    if (type > static_cast<std::uint8_t>(ValueType::Bool)) return std::unexpected(DecodeError::BadType);
    if (key_length == 0) return std::unexpected(DecodeError::BadKey);
    if (key_length > max_key_bytes) return std::unexpected(DecodeError::TooLarge);
    if (!r.take(key_length, key)) return std::unexpected(DecodeError::Truncated);
    const std::string_view key_text = as_text(key);
    if (key_text.find('\0') != std::string_view::npos) return std::unexpected(DecodeError::BadKey);
    // Refusing repeats keeps decoded dictionaries within Dictionary's one-entry-per-key rule.
    for (const Entry& e : entries) {
      if (e.key == key_text) return std::unexpected(DecodeError::DuplicateKey);
    }
    Value value;
    if (type == static_cast<std::uint8_t>(ValueType::Bool)) {
      std::uint8_t b = 0;
      if (!r.u8(b)) return std::unexpected(DecodeError::Truncated);
      // Only 0 and 1 are accepted, so each bool has exactly one encoding.
      if (b > 1) return std::unexpected(DecodeError::BadType);
      value = b == 1;
    } else {
      std::uint32_t length = 0;
      std::span<const std::uint8_t> bytes;
      // take fails when the stated length passes the end of the body: a length of 100 with 10
      // bytes left gives Truncated.
      if (!r.u32(length) || !r.take(length, bytes)) return std::unexpected(DecodeError::Truncated);
      if (type == static_cast<std::uint8_t>(ValueType::String)) {
        const std::string_view text = as_text(bytes);
        if (text.find('\0') != std::string_view::npos) return std::unexpected(DecodeError::NulInString);
        value = std::string(text);
      } else {
        value = Data{{bytes.begin(), bytes.end()}};
      }
    }
    entries.push_back(Entry{std::string(key_text), std::move(value)});
  }
  // Every byte must belong to an entry; leftovers after the counted entries give TrailingBytes.
  if (r.left() != 0) return std::unexpected(DecodeError::TrailingBytes);
  return Dictionary(std::move(entries));
}

// The frame must hold exactly header_bytes plus body_length bytes: with a length of 20, 18
// following bytes give Truncated and 22 give TrailingBytes.
std::expected<Message, DecodeError> decode(std::span<const std::uint8_t> frame) {
  auto header = decode_header(frame);
  if (!header) return std::unexpected(header.error());
  const std::span<const std::uint8_t> rest = frame.subspan(header_bytes);
  if (rest.size() < header->body_length) return std::unexpected(DecodeError::Truncated);
  if (rest.size() > header->body_length) return std::unexpected(DecodeError::TrailingBytes);
  auto body = decode_body(rest);
  if (!body) return std::unexpected(body.error());
  return Message{std::move(*body), header->reply};
}

std::optional<std::vector<std::uint8_t>> encode(const Message& message) {
  // The size is counted first: 2 for the entry count, then 2 per entry for its type and key-length
  // bytes, plus the key, plus 4 and the length for a string or data value, or 1 for a bool. One
  // bool under key "ok" gives 2 + 2 + 2 + 1 = 7 body bytes.
  std::size_t body_length = 2;
  for (const Entry& e : message.body.entries()) {
    body_length += 2 + e.key.size();
    if (const auto* s = std::get_if<std::string>(&e.value)) {
      body_length += 4 + s->size();
    } else if (const auto* d = std::get_if<Data>(&e.value)) {
      body_length += 4 + d->bytes.size();
    } else {
      body_length += 1;
    }
  }
  // An oversized body gives none rather than aborting, since it depends on the size of the values.
  if (body_length > max_body_bytes) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(header_bytes + body_length);
  out.insert(out.end(), std::begin(magic), std::end(magic));
  out.push_back(message.reply == Reply::Expected ? flag_reply : 0);
  put_u32(out, body_length);
  put_u16(out, message.body.size());
  for (const Entry& e : message.body.entries()) {
    // The type byte is the Value's variant index, which encode takes to match ValueType.
    const auto type = static_cast<ValueType>(e.value.index());
    out.push_back(static_cast<std::uint8_t>(type));
    out.push_back(static_cast<std::uint8_t>(e.key.size()));
    out.insert(out.end(), e.key.begin(), e.key.end());
    if (const auto* s = std::get_if<std::string>(&e.value)) {
      put_u32(out, s->size());
      out.insert(out.end(), s->begin(), s->end());
    } else if (const auto* d = std::get_if<Data>(&e.value)) {
      put_u32(out, d->bytes.size());
      out.insert(out.end(), d->bytes.begin(), d->bytes.end());
    } else {
      out.push_back(std::get<bool>(e.value) ? 1 : 0);
    }
  }
  return out;
}

}  // namespace zv::ipc
