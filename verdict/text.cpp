// SPDX-License-Identifier: Apache-2.0
#include "text.h"

#include <array>
#include <cstdio>

namespace verdict {

// Builds strings for output and reads simple input, keeping no state between calls. Both printable
// and in_quotes rest on escaped, which does the byte-by-byte work, while plain substitutes instead
// of escaping.
std::string joined(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (const std::string_view piece : pieces) {
    out += piece;
  }
  return out;
}

std::string listed(const std::vector<std::string>& items,
                   std::string_view last_joint) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      out += i + 1 == items.size() ? last_joint : ", ";
    }
    out += items[i];
  }
  return out;
}

namespace {

// TEXT, its first MOST bytes, each that is not printable ASCII, and each
// of ESCAPED, as \xNN.
std::string escaped(std::string_view text, std::size_t most,
                    std::string_view also) {
  std::string out;
  for (const char c : text.substr(0, most)) {
    // The backslash is escaped too, so a literal \x0a in the input cannot be mistaken for an
    // escaped line feed.
    if (c >= ' ' && c <= '~' && c != '\\' &&
        also.find(c) == std::string_view::npos) {
      out += c;
    } else {
      std::array<char, 5> hex{};
      // Without the cast, a negative char such as byte 0xe9 would widen to ffffffe9 and be cut to
      // \xff by the five-byte buffer.
      std::snprintf(hex.data(), hex.size(), "\\x%02x",
                    static_cast<unsigned char>(c));
      out += hex.data();
    }
  }
  if (text.size() > most) {
    out += "...";
  }
  return out;
}

}  // namespace

std::string printable(std::string_view text, std::size_t most) {
  return escaped(text, most, {});
}

std::string in_quotes(std::string_view text) {
  constexpr std::size_t kShown = 60;
  // Cutting before the call keeps escaped from adding its own dots, so the mark of a cut lands
  // outside the closing quote.
  const std::string out =
      "\"" + escaped(text.substr(0, kShown), kShown, "\"") + "\"";
  return text.size() > kShown ? out + "..." : out;
}

std::string plain(std::string_view text) {
  // Trimming must come before the replacement, or a final line feed would become "?"; "a\nb\n"
  // gives "a?b".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) {
    text.remove_suffix(1);
  }
  std::string out;
  for (const char c : text) {
    out += c >= ' ' && c <= '~' ? c : '?';
  }
  return out;
}

std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t max) {
  // The largest 64-bit value has 20 digits; leading zeros count towards that length.
  if (text.empty() || text.size() > 20) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' ||
        value > (max - static_cast<unsigned>(c - '0')) / 10) {
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

std::string_view take_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  // With no line feed, end + 1 would wrap to 0 and leave the text unconsumed.
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

}  // namespace verdict
