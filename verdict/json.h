// SPDX-License-Identifier: Apache-2.0
// JSON through nlohmann/json (Debian's nlohmann-json3-dev, header-only),
// with what the verdict promises of it: nesting limited, so that no input
// can exhaust the memory or the stack, the text refused where RFC 8259
// refuses it (invalid UTF-8 and lone surrogates among it), every message
// the verdict's own with the byte where the text went wrong (never the
// library's words, never the input's bytes), and no exception out of it.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace verdict {

// Objects keep their members in the order they came, so that a record
// reads as the verdict wrote it.
using Json = nlohmann::ordered_json;

// No text nests arrays and objects deeper than this; a record needs three.
constexpr std::size_t kDeepest = 32;

// Whether an object may name a member twice. RFC 8259 lets a text do so
// and leaves the meaning open; a record that did could be read one way
// here and another way by the next reader, so records may not.
enum class Members : std::uint8_t { kAny, kUnique };

// Which members a reader builds: KEEP(DEPTH, NAME) says whether the
// member NAME of an object DEPTH containers deep (1 for the text's own
// members) is built; the others are read past, as fast as the text can be
// read. (Their member names are not checked for being unique.)
using Keep = bool (*)(std::size_t depth, std::string_view name);

// Reads TEXT, one JSON text, into VALUE; returns what is wrong with it
// ("nesting deeper than 32 at byte 40"), or nothing.
std::optional<std::string> parse_json(std::string_view text, Json& value,
                                      Members members = Members::kAny,
                                      Keep keep = nullptr);

// VALUE as one line of JSON; text that is not UTF-8 is written with
// U+FFFD in place of its invalid bytes.
std::string dump_json(const Json& value);

}  // namespace verdict
