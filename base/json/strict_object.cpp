#include "base/json/strict_object.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zv::base {

namespace {

// Builds the document itself so that it sees every key of every object.
class StrictBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  nlohmann::json root;

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    nlohmann::json* made = place(nlohmann::json::object());
    if (made == nullptr) return false;
    open_.push_back({made, {}, {}});
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    nlohmann::json* made = place(nlohmann::json::array());
    if (made == nullptr) return false;
    open_.push_back({made, {}, {}});
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool key(string_t& name) override {
    Open& top = open_.back();
    if (!top.keys.insert(name).second) return false;
    top.key = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Open {
    nlohmann::json* value;
    std::set<std::string, std::less<>> keys;
    std::string key;
  };

  nlohmann::json* place(nlohmann::json v) {
    if (open_.empty()) {
      if (!v.is_object()) return nullptr;  // the document is one object
      root = std::move(v);
      return &root;
    }
    Open& top = open_.back();
    if (top.value->is_array()) {
      top.value->push_back(std::move(v));
      return &top.value->back();
    }
    nlohmann::json& slot = (*top.value)[top.key];
    slot = std::move(v);
    return &slot;
  }
  template <class T>
  bool put(T&& v) {
    return place(nlohmann::json(std::forward<T>(v))) != nullptr;
  }

  std::vector<Open> open_;
};

}  // namespace

std::optional<nlohmann::json> parse_strict_object(std::string_view text) {
  // The parser would skip a byte-order mark, which is no part of JSON.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The parser takes a NUL byte for the end of the text and would read "{}\0" followed by anything as "{}".
  // A raw NUL is valid nowhere in JSON (inside a string it is written \u0000), so one anywhere refuses it all.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  StrictBuilder builder;
  if (!nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, /*strict=*/true)) {
    return std::nullopt;
  }
  if (!builder.root.is_object()) return std::nullopt;
  return std::move(builder.root);
}

}  // namespace zv::base
