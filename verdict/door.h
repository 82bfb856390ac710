// SPDX-License-Identifier: Apache-2.0
// The door into the kernel that a probe's calls came through: its ABI, as
// a seccomp filter sees it, an architecture of its own. x86-64's kernel
// also takes i386's calls (int $0x80) and, where it runs them, x32's;
// aarch64's takes 32-bit ARM's. A filter written for one door refuses
// nothing through another.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace verdict {

// The doors by name, as the probes are named (confprobe-i386, ...):
// x86_64, i386, x32, aarch64, arm.
bool is_door(std::string_view name);

// Whether the door NAME is a 32-bit one beside a 64-bit kernel's own.
bool is_32_bit_door(std::string_view name);

// "x86_64, i386, x32, aarch64 or arm".
std::string door_names();

// The door of the program PATH, from its ELF header (its class and
// machine), into DOOR; a PATH without a "/" is looked for in PATH's
// folders, as exec does. Returns why it cannot be told, or nothing.
std::optional<std::string> door_of_program(const std::string& path,
                                           std::string& door);

}  // namespace verdict
