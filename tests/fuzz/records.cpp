// SPDX-License-Identifier: Apache-2.0
// Fuzz target: records, one a line, as --summary and a baseline read them,
// and summed up; and each line as a JSON text, which, where it is one,
// must come back the same through the verdict's own writing of it.
#include "records.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "summary.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<verdict::Record> records;
  while (!text.empty()) {
    const std::string_view line = verdict::take_line(text);
    records.push_back(verdict::record_of("fuzz", line));
    verdict::Json value;
    if (!verdict::parse_json(line, value)) {
      verdict::Json again;
      if (verdict::parse_json(verdict::dump_json(value), again) ||
          again != value) {
        __builtin_trap();  // what the verdict writes, it must read back
      }
    }
  }
  static_cast<void>(verdict::summarize(records, std::nullopt));
  if (!records.empty() && !records.front().broken) {
    static_cast<void>(verdict::summarize(records, records.front().answers));
  }
  return 0;
}
