// SPDX-License-Identifier: Apache-2.0
// Fuzz target: --want's value, CALL=E[,E...], as the option parser reads
// it. What it takes must be error numbers the kernel can answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "judge.h"
#include "lines.h"
#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  verdict::Want want = verdict::default_want();
  if (!verdict::parse_want(text, want)) {
    for (const auto& accepted : want) {
      for (const std::uint64_t error : accepted) {
        if (accepted.empty() || error > kMaxErrno) {
          __builtin_trap();
        }
      }
    }
  }
  return 0;
}
