// SPDX-License-Identifier: Apache-2.0
// Fuzz target: records, one a line, as --summary and a baseline read them,
// and summed up; each line as a JSON text, which, where it is one, must
// come back the same through the verdict's own writing of it; and each as
// a record read in place of the lines, judged again with expectations of
// its context and written in every format, whose record must read back as
// the same run.
#include "records.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expect.h"
#include "formats/format.h"
#include "json.h"
#include "summary.h"
#include "text.h"

namespace {

// LINE judged again as a record, where it is one.
void judge_again(std::string_view line) {
  verdict::Recorded recorded;
  if (verdict::recorded_run(line, recorded)) {
    return;
  }
  static const std::vector<verdict::Expectation> expectations = [] {
    std::vector<verdict::Expectation> all;
    for (const char* text :
         {"seccomp=filter", "seccomp_filters>=2", "no_new_privs=true",
          "cap_eff<=cap_net_raw,cap_chown", "cap_eff>=cap_kill",
          "uid0_elsewhere=true", "uid!=0", "lsm_label~*docker*",
          "probe_pid_1=false", "kernel!~6.*"}) {
      if (verdict::parse_expect(text, all)) {
        __builtin_trap();
      }
    }
    return all;
  }();
  verdict::Verdict verdict = verdict::judge(
      recorded.run, recorded.status, std::nullopt, verdict::default_want());
  const verdict::Context* context =
      recorded.context ? &*recorded.context : nullptr;
  verdict::add_expectations(verdict::check(expectations, context, "none"),
                            verdict);
  const verdict::Want want = verdict::default_want();
  const std::optional<verdict::Run> no_baseline;
  const std::string lines = verdict::lines_of(recorded.run);
  const verdict::Report report{recorded.run, recorded.status, verdict,
                               want,         no_baseline,     context,
                               lines,        recorded.abi,    ""};
  for (const verdict::Format& format : verdict::formats()) {
    static_cast<void>(format.write(report));
  }
  verdict::Recorded again;
  if (verdict::recorded_run(verdict::json_of(report), again) ||
      verdict::lines_of(again.run) != lines ||
      again.status != recorded.status) {
    __builtin_trap();  // a record the verdict writes, it must read back
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<verdict::Record> records;
  while (!text.empty()) {
    const std::string_view line = verdict::take_line(text);
    records.push_back(verdict::record_of("fuzz", line, true));
    judge_again(line);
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
