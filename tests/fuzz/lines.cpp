// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the probe's lines as confprobe-verdict reads them from a
// file, and, where they are the probe's, judged (with and without a status
// and a baseline) and written in every format.
#include "lines.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "formats/format.h"
#include "judge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  verdict::Run run;
  if (verdict::read_run(text, run)) {
    return 0;
  }
  const verdict::Want want = verdict::default_want();
  const std::optional<verdict::Run> baseline = run;
  const std::optional<verdict::Run> none;
  for (const std::optional<int> status :
       {std::optional<int>{}, std::optional<int>{0}, std::optional<int>{159}}) {
    for (const std::optional<verdict::Run>* against : {&baseline, &none}) {
      const verdict::Verdict verdict =
          verdict::judge(run, status, *against, want);
      // Every format, also where it names the door.
      const verdict::Report report{run,     status, verdict, want, *against,
                                   nullptr, text,   "i386",  {}};
      for (const verdict::Format& format : verdict::formats()) {
        static_cast<void>(format.write(report));
      }
    }
  }
  return 0;
}
