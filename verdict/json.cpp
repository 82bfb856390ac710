// SPDX-License-Identifier: Apache-2.0
#include "json.h"

#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "text.h"

namespace verdict {

namespace {

// Builds the value as nlohmann's SAX parser reads it, one event at a time,
// and stops it at once (by answering false) where the text nests too deep
// or, for records, names a member twice. The parser's own faults come with
// the byte where it stopped.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Builder(Json& root, Members members, Keep keep)
      : root_(root), members_(members), keep_(keep) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(number_integer_t value) { return put(value); }
  bool number_unsigned(number_unsigned_t value) { return put(value); }
  bool number_float(number_float_t value, const string_t& /*text*/) {
    return put(value);
  }
  bool string(string_t& value) { return put(std::move(value)); }
  // Binary values come from binary formats (CBOR and the like), never from
  // JSON text.
  static bool binary(binary_t& /*value*/) { return false; }

  bool start_object(std::size_t /*members*/) { return open(Json::object()); }
  bool key(string_t& name) {
    if (skipping_ > 0) {
      return true;
    }
    if (keep_ != nullptr && !keep_(open_.size(), name)) {
      skip_next_ = true;
      return true;
    }
    if (members_ == Members::kUnique && !names_.back().insert(name).second) {
      wrong_ = "the member name " + in_quotes(name) + " twice in one object";
      return false;
    }
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*items*/) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t byte, const std::string& /*token*/,
                   const nlohmann::json::exception& error) {
    byte_ = byte;
    wrong_ = what_went_wrong(error);
    return false;
  }

  // The byte where the parser found its fault; 0 where the builder stopped
  // it.
  [[nodiscard]] std::size_t byte() const { return byte_; }

  // What stopped the parser, or nothing; WHERE is the text, for the byte
  // that a fault of the builder's own is at.
  [[nodiscard]] std::optional<std::string> wrong(std::string_view text) const {
    if (!wrong_) {
      return std::nullopt;
    }
    const std::size_t byte = byte_ != 0 ? byte_ : deepest_at(text);
    return byte != 0 ? *wrong_ + " at byte " + std::to_string(byte) : *wrong_;
  }

 private:
  // The library's fault in the verdict's words. Its message names the
  // kind of fault; the message itself, which quotes the input, is never
  // shown.
  [[nodiscard]] std::string what_went_wrong(
      const nlohmann::json::exception& error) const {
    constexpr int kOutOfRange = 406;  // a number past what a double holds
    if (error.id == kOutOfRange) {
      return "a number too large";
    }
    const std::string_view what = error.what();
    auto says = [&](std::string_view words) {
      return what.find(words) != std::string_view::npos;
    };
    if (done_) {
      return "text after the value";
    }
    if (says("ill-formed UTF-8")) {
      return "text that is not UTF-8";
    }
    if (says("surrogate")) {
      return "a lone surrogate";
    }
    if (says("control character")) {
      return "a control character in a string";
    }
    if (!started_) {
      return "no value";
    }
    if (says("unexpected end of input")) {
      return "the text ends before the value does";
    }
    return "text that is not JSON";
  }

  // Where the builder stopped the parser itself (one nesting too many): the
  // byte of the bracket that opens the container past kDeepest, found by
  // following the text's strings and brackets; 0 for a member named twice,
  // whose message names it.
  [[nodiscard]] std::size_t deepest_at(std::string_view text) const {
    if (!too_deep_) {
      return 0;
    }
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
      const char c = text[at];
      if (in_string) {
        if (c == '\\') {
          ++at;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        if (++depth > kDeepest) {
          return at + 1;
        }
      } else if (c == ']' || c == '}') {
        --depth;
      }
    }
    return 0;
  }

  // VALUE where it goes: the root, the open array's next item, or the open
  // object's member under the last key. Returns where it went.
  Json* place(Json value) {
    started_ = true;
    if (open_.empty()) {
      root_ = std::move(value);
      done_ = !root_.is_structured();
      return &root_;
    }
    Json& into = *open_.back();
    if (into.is_array()) {
      into.push_back(std::move(value));
      return &into.back();
    }
    Json& member = into[key_];
    member = std::move(value);
    return &member;
  }
  template <typename Value>
  bool put(Value&& value) {
    if (skipping_ > 0 || skip_next_) {
      skip_next_ = false;
      return true;
    }
    place(Json(std::forward<Value>(value)));
    return true;
  }
  bool open(Json empty) {
    if (open_.size() + skipping_ == kDeepest) {
      wrong_ = "nesting deeper than " + std::to_string(kDeepest);
      too_deep_ = true;
      return false;
    }
    if (skipping_ > 0 || skip_next_) {
      skip_next_ = false;
      ++skipping_;
      return true;
    }
    open_.push_back(place(std::move(empty)));
    names_.emplace_back();
    return true;
  }
  bool close() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    open_.pop_back();
    names_.pop_back();
    done_ = open_.empty();
    return true;
  }

  Json& root_;
  Members members_;
  Keep keep_;
  // The containers open inside a member read past; whether the next value
  // is one.
  std::size_t skipping_ = 0;
  bool skip_next_ = false;
  // The arrays and objects open, innermost last, and the member names each
  // open object has had (kept for Members::kUnique alone).
  std::vector<Json*> open_;
  std::vector<std::unordered_set<std::string>> names_;
  std::string key_;
  bool started_ = false;
  bool done_ = false;  // the whole value has been read
  bool too_deep_ = false;
  std::optional<std::string> wrong_;
  std::size_t byte_ = 0;
};

}  // namespace

std::optional<std::string> parse_json(std::string_view text, Json& value,
                                      Members members, Keep keep) {
  // The library's reader takes a NUL for the end of the text, so that
  // "123\0x" would read as 123. No JSON text holds a NUL byte (in a string
  // it must be escaped): the text is read up to it, and the NUL is the
  // fault unless one comes before it.
  const std::size_t nul = text.find('\0');
  const std::string_view before = text.substr(0, nul);
  value = Json{};
  Builder builder(value, members, keep);
  // The SAX parser reports its faults to the builder rather than throwing;
  // what it may still throw (memory running out) is caught at main.
  const bool read = Json::sax_parse(before.begin(), before.end(), &builder);
  if (read && nul == std::string_view::npos) {
    return std::nullopt;
  }
  value = Json{};
  if (nul != std::string_view::npos &&
      (read || builder.byte() > before.size())) {
    return "a NUL byte at byte " + std::to_string(nul + 1);
  }
  const std::optional<std::string> wrong = builder.wrong(text);
  return wrong ? wrong : std::optional<std::string>{"text that is not JSON"};
}

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace verdict
