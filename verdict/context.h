// SPDX-License-Identifier: Apache-2.0
// The run's context, as --run reads it before it starts the probe: the
// kernel, the node, and from /proc the seccomp mode and filters,
// NoNewPrivs, the effective capabilities, the security module's label and
// the user namespace's uid map; the uid and gid; and what only the probe's
// lines give, its pid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lines.h"

namespace verdict {

// One fact of the context the probe ran in: its value, or, where it could
// not be read, why not.
struct Fact {
  enum class Kind : std::uint8_t { kString, kNumber, kBool };
  std::string name;
  Kind kind = Kind::kString;
  // "true" or "false" for kBool, digits for kNumber.
  std::optional<std::string> value;
  std::string why;  // where there is no value
};

// How the context met one expectation of it (expect.h).
struct Checked {
  std::string expect;  // the expectation as given
  std::string fact;
  Fact::Kind kind = Fact::Kind::kString;
  std::optional<std::string> value;  // the fact as read, where it was
  bool met = false;
  // "seccomp is filter"; "seccomp is disabled, want filter"; "seccomp
  // unread: WHY".
  std::string judgement;
};

// What --run knows of a run beside its lines.
struct Context {
  std::vector<Fact> facts;
  unsigned stops = 0;  // how often the probe stopped and was let go on
};

// The facts of a context, by name and kind, in the order read_context()
// and add_probe_facts() give them: what --expect may name.
struct FactName {
  std::string_view name;
  Fact::Kind kind;
};
const std::vector<FactName>& fact_names();

// What this process reads of the context that the probe, its child, starts
// in. The probe inherits each of it (a capability set aside: a process that
// is not uid 0 loses its effective capabilities at exec, unless they are
// ambient).
Context read_context();

// The time now, as a record says when its run was made: RFC 3339 in UTC,
// to the second ("2027-01-05T00:16:14Z").
std::string time_now();

// The facts that only the probe's lines give: its pid, and whether it is
// the first process of its pid namespace.
void add_probe_facts(const Run& run, Context& context);

// The node's name, or nothing.
std::optional<std::string> node_of(const Context& context);

}  // namespace verdict
