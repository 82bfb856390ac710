// SPDX-License-Identifier: Apache-2.0
// The ground floor of confprobe-verdict: its exit statuses and the few ways
// it writes text, which every other room uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verdict {

// What the verdict's exit status says: every call as wanted, one not, or no
// verdict at all (input that is not the probe's, wrong options, a run
// that could not be made).
constexpr int kAsWanted = 0;
constexpr int kNotAsWanted = 1;
constexpr int kNoVerdict = 2;

// The pieces, one after another.
std::string joined(std::initializer_list<std::string_view> pieces);

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items,
                   std::string_view last_joint = " and ");

// How much of a text from outside a message shows before it is cut short.
constexpr std::size_t kShownMost = 256;

// TEXT from outside (an input, a record, the command line) as a person is
// shown it, on a terminal or in a report: printable ASCII as it is, every
// other byte and the backslash as \xNN, so that nothing can move the
// cursor, clear the screen or pass for something else; past MOST bytes, cut
// short with "...". Everything the verdict prints of what it was given
// goes through here.
std::string printable(std::string_view text, std::size_t most = kShownMost);

// TEXT as a message quotes it: printable, in double quotes (a quote inside
// as \x22), cut short sooner.
std::string in_quotes(std::string_view text);

// TEXT from the system (a host name, a security label) as a record keeps
// it: bytes that are not printable ASCII become "?", and the line feeds
// and NULs at its end go. The formats then escape it as each must.
std::string plain(std::string_view text);

// A decimal number from 0 to MAX, digits only.
std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t max);

// The first line of TEXT, without its line feed, taken off TEXT; a last
// line without one is whole.
std::string_view take_line(std::string_view& text);

}  // namespace verdict
