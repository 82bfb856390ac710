// SPDX-License-Identifier: Apache-2.0
#include "errors.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "lines.h"
#include "text.h"

namespace verdict {

std::optional<std::string> error_name(std::uint64_t error) {
  // The range is tested before the cast to int, so that a large 64-bit number is not cut down to
  // one that has a name.
  if (error == 0 || error > kMaxErrno) {
    return std::nullopt;
  }
  const char* name = strerrorname_np(static_cast<int>(error));
  return name != nullptr ? std::optional<std::string>{name} : std::nullopt;
}

std::string named(std::uint64_t error) {
  const std::optional<std::string> name = error_name(error);
  return name ? *name + " (" + std::to_string(error) + ")"
              : "error " + std::to_string(error);
}

std::string signal_name(int signal) {
  const char* name = sigabbrev_np(signal);
  return name != nullptr ? "SIG" + std::string{name}
                         : "signal " + std::to_string(signal);
}

std::optional<std::uint64_t> error_number(std::string_view text) {
  if (text.empty() || text.front() != 'E') {
    return decimal(text, kMaxErrno);
  }
  // These names share their number with another on Linux, and error_name() gives one name for a
  // number: 11 comes back as EAGAIN, so the search below would miss EWOULDBLOCK.
  constexpr std::array<std::pair<std::string_view, int>, 3> kAliases{{
      {"EWOULDBLOCK", EWOULDBLOCK},
      {"EDEADLOCK", EDEADLOCK},
      {"ENOTSUP", ENOTSUP},
  }};
  for (const auto& [alias, error] : kAliases) {
    if (text == alias) {
      return static_cast<std::uint64_t>(error);
    }
  }
  // The library looks up names by number only, so each number is tried in turn. One without a name
  // gives an empty optional, which equals no text.
  for (std::uint64_t error = 1; error <= kMaxErrno; ++error) {
    if (error_name(error) == text) {
      return error;
    }
  }
  return std::nullopt;
}

}  // namespace verdict
