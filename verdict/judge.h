// SPDX-License-Identifier: Apache-2.0
// The judgement: what happened to each call, whether that is what was
// wanted, and the run summed up. It takes what it judges (the lines, how
// the run ended, a baseline) and what is wanted, nothing of the command
// line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context.h"
#include "lines.h"

namespace verdict {

// The error numbers accepted for each call, in the probe's order; 0 is
// success.
using Want = std::vector<std::vector<std::uint64_t>>;

// What the probe's own lines ask for: EPERM of the refusal probes and
// success of the control probe.
Want default_want();

enum class RefusedBy : std::uint8_t { kUnknown, kConfinement, kKernel };

struct Judged {
  std::string answer;  // what happened to the call
  bool wanted = false;
  std::string judgement;  // "as wanted", or what was wanted instead
  RefusedBy by = RefusedBy::kUnknown;
};

struct Verdict {
  std::vector<Judged> calls;
  // The run ended otherwise than with status 0 after all its lines.
  bool failed_after = false;
  bool wanted = false;
  std::string summary;
  // The expectations of the context, as expect.h checked them.
  std::vector<Checked> expected;
};

// Judges RUN, which ended with STATUS as a shell shows it (where known),
// by WANT. With BASELINE, a run without the confinement on the same host as
// the same user: a refusal that it shows too is the kernel's own, and is not
// counted as the confinement's; one that it does not show is the
// confinement's.
Verdict judge(const Run& run, std::optional<int> status,
              const std::optional<Run>& baseline, const Want& want);

// Whether LINE of CALL is a security module's refusal: EACCES, which
// AppArmor (ptrace) and SELinux (bpf) answer, where the refusals of the
// filters people write are EPERM.
bool lsm_refusal(std::size_t call, const Line& line);

}  // namespace verdict
