// SPDX-License-Identifier: Apache-2.0
#include "door.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "text.h"

namespace verdict {

namespace {

// A door is told by class and machine together, as neither is enough alone: x86_64 and x32 share
// machine 62, and i386 and x32 share class 1.
struct Door {
  std::string_view name;
  unsigned char elf_class;  // 1: 32-bit, 2: 64-bit
  std::uint16_t machine;    // e_machine
  bool beside;              // a 32-bit door beside a 64-bit kernel's own
};

constexpr std::array<Door, 5> kDoors{{
    {"x86_64", 2, 62, false},  // EM_X86_64
    {"i386", 1, 3, true},      // EM_386
    {"x32", 1, 62, true},      // EM_X86_64, 32-bit
    {"aarch64", 2, 183, false},
    {"arm", 1, 40, true},  // EM_ARM
}};

const Door* door_named(std::string_view name) {
  for (const Door& door : kDoors) {
    if (door.name == name) {
      return &door;
    }
  }
  return nullptr;
}

// Where exec would find COMMAND: itself where it names a folder, else the
// first of PATH's folders that holds it as an executable.
std::string found_as_exec_would(const std::string& command) {
  if (command.find('/') != std::string::npos) {
    return command;
  }
  const char* path = std::getenv("PATH");
  // The default applies only where PATH is unset; a PATH that is set but empty is searched as one
  // empty folder.
  const std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = folders.find(':', start);
    // For the last folder end is npos, and npos less start is still more than what is left, so
    // substr() takes the rest. "/usr/bin:/bin" gives start 0 and end 8, then start 9 and npos.
    const std::string folder = folders.substr(start, end - start);
    // An empty folder in PATH, as between the colons of "/bin::/usr/bin", stands for the current
    // one.
    std::string candidate = (folder.empty() ? "." : folder) + "/" + command;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string::npos) {
      return command;
    }
    start = end + 1;
  }
}

}  // namespace

bool is_door(std::string_view name) { return door_named(name) != nullptr; }

// False for a name that is no door as well, so it cannot serve to test the name; is_door() does
// that.
bool is_32_bit_door(std::string_view name) {
  const Door* door = door_named(name);
  return door != nullptr && door->beside;
}

std::string door_names() {
  std::string out;
  for (std::size_t i = 0; i < kDoors.size(); ++i) {
    if (i + 1 == kDoors.size()) {
      out += " or ";
    } else if (i > 0) {
      out += ", ";
    }
    out += kDoors[i].name;
  }
  return out;
}

std::optional<std::string> door_of_program(const std::string& path,
                                           std::string& door) {
  const std::string file = found_as_exec_would(path);
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return in_quotes(file) + ": " + std::strerror(errno);
  }
  // e_ident (16 bytes), e_type (2), e_machine (2), little-endian on every
  // door here.
  std::array<unsigned char, 20> head{};
  std::size_t got = 0;
  // read() may give fewer bytes than asked for, so it is repeated until the header is full. An
  // interrupted call is tried again; the end of the file or an error ends the loop, and the size
  // test below then catches the short header.
  while (got < head.size()) {
    const ssize_t n = read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  // The magic is written as two literals because E is a hexadecimal digit, and "\x7fE" would read
  // on into it as one escape.
  if (got < head.size() || std::memcmp(head.data(),
                                       "\x7f"
                                       "ELF",
                                       4) != 0) {
    return in_quotes(file) + " is no ELF executable";
  }
  // Byte 18 is the low one and byte 19 the high one: 183 and 0 give 183, aarch64. Putting them
  // together by hand keeps the result free of the byte order of the host.
  const auto machine =
      static_cast<std::uint16_t>(head[18] | (unsigned{head[19]} << 8));
  for (const Door& known : kDoors) {
    if (known.elf_class == head[4] && known.machine == machine) {
      // DOOR is written here alone, so on every failure it keeps what the caller had in it.
      door = known.name;
      return std::nullopt;
    }
  }
  return in_quotes(file) + " is an ELF of class " + std::to_string(head[4]) +
         " for machine " + std::to_string(machine) + ", of no door known here";
}

}  // namespace verdict
