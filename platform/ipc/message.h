// The message of the helper's channel: one typed dictionary (string, data, bool; keys unique) and whether
// its sender waits for a reply. Both programs encode and decode it here, so the two sides cannot drift.
//
// Wire form, all numbers big-endian:
//   "ZVD1"  flags:u8 (bit 0: reply expected; other bits 0)  body length:u32
//   body:   entry count:u16, then per entry
//           type:u8 (0 string, 1 data, 2 bool)  key length:u8  key bytes
//           string, data: value length:u32  value bytes      bool: one byte, 0 or 1
// A body that breaks any rule (limits below, unknown type, a NUL in a key or a string, a key twice, bytes
// left over) is not a dictionary at all: the reader drops it whole rather than guess at a part of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zv::ipc {

// Hard limits, so that no peer can make the other side allocate without bound. A request carries the
// signed product list, which its reader refuses above 262,144 bytes: the channel must still deliver a
// larger one so that the refusal has its own sentence, hence the room above that.
inline constexpr std::size_t max_body_bytes = 4u << 20;
inline constexpr std::size_t max_entries = 32;
inline constexpr std::size_t max_key_bytes = 64;
inline constexpr std::size_t header_bytes = 9;

enum class ValueType : std::uint8_t { String = 0, Data = 1, Bool = 2 };

enum class DecodeError : std::uint8_t {
  Truncated,    // fewer bytes than the header or the body needs
  BadMagic,     // not our channel's message
  BadFlags,     // a flag bit we do not know
  TooLarge,     // body length, entry count or key length above the limits
  BadType,      // an entry type other than string, data or bool, or a bool byte other than 0 or 1
  BadKey,       // an empty key or a key holding NUL
  NulInString,  // a string value holding NUL
  DuplicateKey,
  TrailingBytes,  // the body has bytes after its last entry
};

struct Data {
  std::vector<std::uint8_t> bytes;
  bool operator==(const Data&) const = default;
};

using Value = std::variant<std::string, Data, bool>;

struct Entry {
  std::string key;
  Value value;
  bool operator==(const Entry&) const = default;
};

// Entries in the order they were first set. Setting a key again replaces its value in place.
class Dictionary {
 public:
  Dictionary() = default;

  // Keys are literals of the two programs: an empty key, one longer than max_key_bytes, one holding NUL or
  // a key beyond the max_entries-th is a programming error that ends the process. So is a NUL in a string
  // value: strings on this channel are C strings, and callers replace such bytes before they set them.
  void set_string(std::string_view key, std::string_view value);
  void set_data(std::string_view key, std::span<const std::uint8_t> value);
  void set_bool(std::string_view key, bool value);

  // None when the key is absent or holds another type.
  const std::string* get_string(std::string_view key) const;
  const Data* get_data(std::string_view key) const;
  std::optional<bool> get_bool(std::string_view key) const;
  const Value* find(std::string_view key) const;

  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool operator==(const Dictionary&) const = default;

 private:
  friend std::expected<Dictionary, DecodeError> decode_body(std::span<const std::uint8_t> body);
  explicit Dictionary(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  void set(std::string_view key, Value value);
  std::vector<Entry> entries_;
};

enum class Reply : bool { NotExpected, Expected };

struct Message {
  Dictionary body;
  Reply reply = Reply::NotExpected;
  bool operator==(const Message&) const = default;
};

std::string_view decode_error_name(DecodeError error);

struct Header {
  Reply reply;
  std::uint32_t body_length;  // already checked against max_body_bytes
};

// The frame's first header_bytes bytes.
std::expected<Header, DecodeError> decode_header(std::span<const std::uint8_t> bytes);
// A body of exactly header.body_length bytes.
std::expected<Dictionary, DecodeError> decode_body(std::span<const std::uint8_t> body);
// One whole frame, nothing after it.
std::expected<Message, DecodeError> decode(std::span<const std::uint8_t> frame);

// The frame of `message`; none when its body would be larger than max_body_bytes (the set_* calls already
// hold keys and entry count to the limits).
std::optional<std::vector<std::uint8_t>> encode(const Message& message);

}  // namespace zv::ipc
