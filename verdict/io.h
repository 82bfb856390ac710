// SPDX-License-Identifier: Apache-2.0
// Input and output, each bounded: no input is read past what the verdict
// can use, so that an endless stream cannot keep it waiting or fill its
// memory, and no output is taken as written before it is out.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace verdict {

// The probe's whole output is four lines of at most 76 bytes; an input
// longer than this is not its output.
constexpr std::size_t kMaxInput = 4096;
// A record is one line of JSON, longer than the probe's output may be but
// far from this.
constexpr std::size_t kLongestRecord = std::size_t{64} * 1024;

// An input as messages name it: "standard input" for "-", else the path
// as printable text.
std::string input_name(std::string_view path);

// Why NAME, longer than LIMIT bytes, is not what it should be: the probe's
// output, or (WHAT) a record.
std::string too_long(std::string_view name, std::size_t limit,
                     std::string_view what = "the probe's output");

// Reads PATH ("-": standard input) into TEXT, up to LIMIT bytes, and says
// so where there is more; returns what went wrong, or nothing.
std::optional<std::string> read_bounded(std::string_view path,
                                        std::string& text, std::size_t limit);

// Reads the small file at PATH (one of /proc's) whole into TEXT; returns
// why it could not.
std::optional<std::string> read_small(const char* path, std::string& text);

// The lines of a stream, each up to a bound: a longer line is read to its
// end but not held, and said to be too long.
class LineReader {
 public:
  LineReader(std::FILE* file, std::size_t most) : file_(file), most_(most) {}
  // The next line, without its line feed, into LINE; TOO_LONG says it was
  // longer than the bound (LINE then holds its first bytes). False at the
  // end of the stream, or at an error (error() then says which).
  bool next(std::string& line, bool& too_long);
  [[nodiscard]] int error() const { return error_; }
  // The number of the line next() last gave, from 1.
  [[nodiscard]] std::size_t number() const { return number_; }

 private:
  std::FILE* file_;
  std::size_t most_;
  std::size_t number_ = 0;
  int error_ = 0;
  bool ended_ = false;
};

// Writes TEXT to standard output, whole and flushed; returns why it could
// not (a verdict that did not get out is no verdict).
std::optional<std::string> write_out(std::string_view text);

// Says on standard error why there is no verdict, and returns kNoVerdict.
int refuse(std::string_view why);

// Whether files can be made in the folder DIR: one is made there and
// removed again. Returns why not, or nothing.
std::optional<std::string> writable_folder(const std::string& dir);

// Writes TEXT to FILE in DIR, then DIR/done naming it, as Sonobuoy's worker
// waits for a plugin's result: the result whole before the file that says
// it is there. Returns what went wrong, or nothing.
std::optional<std::string> write_results(const std::string& dir,
                                         std::string_view file,
                                         std::string_view text);

}  // namespace verdict
