// SPDX-License-Identifier: Apache-2.0
#include "baseline.h"

#include <string_view>
#include <utility>

#include "io.h"
#include "text.h"

namespace verdict {

std::optional<std::string> read_baseline(const std::string& path, bool records,
                                         Baseline& baseline) {
  const std::string name = "the baseline " + input_name(path);
  std::string text;
  // With RECORDS, what the text is shows only once it is read, so the read takes a record's limit
  // here and lines are held to their own further down.
  if (std::optional<std::string> wrong =
          read_bounded(path, text, records ? kLongestRecord : kMaxInput)) {
    return "the baseline, " + *wrong;
  }
  const std::size_t first = text.find_first_not_of(" \t\n");
  // The first character past the blanks decides: "{" means a record, of which the first line alone
  // is parsed. Without RECORDS such text goes on to read_run() as lines.
  if (records && first != std::string::npos && text[first] == '{') {
    const std::size_t end = text.find('\n', first);
    const Record record = record_of(
        input_name(path) + ":1",
        std::string_view{text}.substr(
            first, end == std::string::npos ? std::string::npos : end - first));
    if (record.broken) {
      return name + " is no record: " + printable(*record.broken);
    }
    // A record fills the answers only; run stays as the caller passed it in.
    baseline.answers = record.answers;
    return std::nullopt;
  }
  if (text.size() > kMaxInput) {
    return too_long(name, kMaxInput);
  }
  Run without;
  if (std::optional<std::string> wrong = read_run(text, without)) {
    return name + " is not the probe's output: " + *wrong;
  }
  for (std::size_t call = 0; call < kCalls; ++call) {
    if (!without[call].present) {
      return name + " has no line for " + std::string{call_name(call)} +
             "; it must be a whole run, without the confinement";
    }
  }
  // The answers are drawn before the move below takes the lines out of without.
  baseline.answers = answers_of(without);
  baseline.run = std::move(without);
  return std::nullopt;
}

}  // namespace verdict
