// SPDX-License-Identifier: Apache-2.0
#include "io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "text.h"

namespace verdict {

// Reads inputs whole or line by line, writes the verdict and its result files, and words what goes
// wrong. Most functions hand back an optional message, empty on success, so a caller tests it
// before using what was read. Messages take their cause from errno, which is therefore copied
// before any later call can change it.
std::string input_name(std::string_view path) {
  return path == "-" ? "standard input" : printable(path);
}

std::string too_long(std::string_view name, std::size_t limit,
                     std::string_view what) {
  return joined({name, " is longer than ", std::to_string(limit),
                 " bytes, which ", what, " never is"});
}

std::optional<std::string> read_bounded(std::string_view path,
                                        std::string& text, std::size_t limit) {
  const bool from_stdin = path == "-";
  const std::string name = input_name(path);
  std::FILE* file =
      from_stdin ? stdin : std::fopen(std::string{path}.c_str(), "rb");
  if (file == nullptr) {
    return name + ": " + std::strerror(errno);
  }
  // Room for one byte past the most that is taken, to tell a longer input
  // apart; fread stops short only at the end of the input or at an error.
  std::string buffer(limit + 1, '\0');
  const std::size_t size = std::fread(buffer.data(), 1, buffer.size(), file);
  const bool failed = std::ferror(file) != 0;
  // Taken before fclose, which may set errno itself.
  const int error = errno;
  if (!from_stdin) {
    std::fclose(file);
  }
  if (failed) {
    return name + ": " + std::strerror(error);
  }
  // With a limit of 4096 the buffer holds 4097 bytes: a read of 4096 passes, one of 4097 is
  // refused. TEXT is assigned only after both checks, so a failure leaves it as it was.
  if (size > limit) {
    return too_long(name, limit);
  }
  text.assign(buffer.data(), size);
  return std::nullopt;
}

std::optional<std::string> read_small(const char* path, std::string& text) {
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) {
    return std::string{path} + ": " + std::strerror(errno);
  }
  // One read, which stops short only at the end of the file or at an
  // error: the files read here are far smaller.
  text.assign(kMaxInput * 16, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), file));
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) {
    return std::string{path} + ": " + std::strerror(error);
  }
  return std::nullopt;
}

bool LineReader::next(std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  // Once the end or an error has been met, later calls return false without touching the stream
  // again.
  if (ended_) {
    return false;
  }
  for (;;) {
    const int c = std::getc(file_);
    if (c == EOF) {
      ended_ = true;
      if (std::ferror(file_) != 0) {
        error_ = errno;
        return false;
      }
      // A last line without its line feed is a line; nothing after the
      // last line feed is none.
      if (line.empty() && !too_long) {
        return false;
      }
      break;
    }
    if (c == '\n') {
      break;
    }
    if (line.size() < most_) {
      line += static_cast<char>(c);
    } else {
      // The rest of the line is still consumed, so the next call starts at the next line. With a
      // bound of 3, "abcde" gives "abc" and too_long.
      too_long = true;
    }
  }
  ++number_;
  return true;
}

std::optional<std::string> write_out(std::string_view text) {
  // fwrite may only fill stdio's buffer; a full disk or a closed pipe can show up as late as the
  // flush.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
      std::fflush(stdout) != 0) {
    return std::string{"standard output: "} + std::strerror(errno);
  }
  return std::nullopt;
}

int refuse(std::string_view why) {
  // A string_view need not end in a null byte, so its length goes along as the precision.
  std::fprintf(stderr, "confprobe-verdict: %.*s\n",
               static_cast<int>(why.size()), why.data());
  return kNoVerdict;
}

std::optional<std::string> writable_folder(const std::string& dir) {
  std::string probe = dir + "/.confprobe-verdict.XXXXXX";
  // mkstemp writes the name it chose over the X's in place, which is why the path is a mutable
  // string and unlink below finds the file.
  const int fd = mkstemp(probe.data());
  if (fd < 0) {
    return printable(dir) + ": " + std::strerror(errno);
  }
  close(fd);
  unlink(probe.c_str());
  return std::nullopt;
}

std::optional<std::string> write_results(const std::string& dir,
                                         std::string_view file,
                                         std::string_view text) {
  auto write_file = [](const std::string& path,
                       std::string_view content) -> std::optional<std::string> {
    std::FILE* stream = std::fopen(path.c_str(), "we");
    if (stream == nullptr) {
      return printable(path) + ": " + std::strerror(errno);
    }
    const bool written = std::fwrite(content.data(), 1, content.size(),
                                     stream) == content.size();
    const int error = errno;
    // fclose stands first so that the stream is closed even after a short write. It also flushes,
    // so its failure counts as a failed write; errno is then its own, while a short write reports
    // the saved one.
    if (std::fclose(stream) != 0 || !written) {
      return printable(path) + ": " + std::strerror(written ? errno : error);
    }
    return std::nullopt;
  };
  const std::string path = dir + "/" + std::string{file};
  // Returning here leaves "done" unwritten when the result failed.
  if (std::optional<std::string> wrong = write_file(path, text)) {
    return wrong;
  }
  return write_file(dir + "/done", path);
}

}  // namespace verdict
