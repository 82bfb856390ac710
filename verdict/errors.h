// SPDX-License-Identifier: Apache-2.0
// Error numbers and signals by the names errno(3) and signal(7) give them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace verdict {

// "EPERM (1)"; "error 4000" for a number that has no name.
std::string named(std::uint64_t error);

// "EPERM"; nothing for 0 or a number that has no name.
std::optional<std::string> error_name(std::uint64_t error);

// "SIGSYS"; "signal 40" for one that has no name.
std::string signal_name(int signal);

// An error given by number (from 0 to the largest) or by the name errno(3)
// gives it (EPERM), with the names some errors also go by.
std::optional<std::uint64_t> error_number(std::string_view text);

}  // namespace verdict
