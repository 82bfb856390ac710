// SPDX-License-Identifier: Apache-2.0
// Reads each FILE as one JSON text, as confprobe-verdict's JSON reader
// reads a record, and says whether it takes it: "FILE accepted", or
// "FILE refused: WHY". For the conformance test.
//
//   json_check FILE...
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "io.h"
#include "json.h"

int main(int argc, char** argv) try {
  for (int i = 1; i < argc; ++i) {
    std::string text;
    // Far more than any case of the suite, and than any record.
    constexpr std::size_t kMost = std::size_t{16} * 1024 * 1024;
    if (std::optional<std::string> wrong =
            verdict::read_bounded(argv[i], text, kMost)) {
      std::fprintf(stderr, "json_check: %s\n", wrong->c_str());
      return 2;
    }
    verdict::Json value;
    const std::optional<std::string> wrong = verdict::parse_json(text, value);
    std::printf("%s %s%s\n", argv[i], wrong ? "refused: " : "accepted",
                wrong ? wrong->c_str() : "");
  }
  return 0;
} catch (const std::exception&) {
  std::fputs("json_check: an exception\n", stderr);
  return 2;
}
