// SPDX-License-Identifier: Apache-2.0
// Expectations of the run's context (--expect): that the sandbox armed
// what it promises, which the four answers alone cannot always show. With
// no filter at all, bpf and keyctl answer EINVAL and ptrace 0 as under a
// filter that lets them through; a ptrace refused may be Yama's, not the
// sandbox's. An expectation names a fact of the context (context.h), an
// operator and a value: seccomp=filter, seccomp_filters>=2,
// no_new_privs=true, cap_eff=none, cap_eff<=cap_net_raw,cap_chown,
// uid0_elsewhere=true, uid!=0, lsm_label~docker-default*, probe_pid_1=false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"
#include "judge.h"

namespace verdict {

struct Expectation {
  enum class Op : std::uint8_t {
    kIs,          // =
    kIsNot,       // !=
    kAtLeast,     // >=: a number, or a set of capabilities that holds these
    kAtMost,      // <=: a number, or a set of capabilities within these
    kMatches,     // ~: a text matching a shell pattern (fnmatch(3))
    kMatchesNot,  // !~
  };
  std::string text;  // as given, printable
  std::string fact;
  Fact::Kind kind = Fact::Kind::kString;
  Op op = Op::kIs;
  std::string value;
};

// --expect FACT OP VALUE, into EXPECTATIONS; returns what is wrong with
// TEXT, or nothing.
std::optional<std::string> parse_expect(std::string_view text,
                                        std::vector<Expectation>& expectations);

// Checks EXPECTATIONS against CONTEXT; where there is none (lines read
// from a file), NO_CONTEXT says why, and every expectation fails by it.
std::vector<Checked> check(const std::vector<Expectation>& expectations,
                           const Context* context, std::string_view no_context);

// VERDICT with the expectations' CHECKED: not as wanted where one is not
// met, and its summary saying which.
void add_expectations(std::vector<Checked> checked, Verdict& verdict);

}  // namespace verdict
