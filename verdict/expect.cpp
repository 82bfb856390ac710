// SPDX-License-Identifier: Apache-2.0
#include "expect.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "text.h"

namespace verdict {

namespace {

using Op = Expectation::Op;

struct OpName {
  std::string_view text;
  Op op;
};
// Two-character operators first, so that "!=" is not read as "!" and "=".
constexpr std::array<OpName, 6> kOps{{{"!=", Op::kIsNot},
                                      {">=", Op::kAtLeast},
                                      {"<=", Op::kAtMost},
                                      {"!~", Op::kMatchesNot},
                                      {"=", Op::kIs},
                                      {"~", Op::kMatches}}};

// The capabilities by number, as capabilities(7) names them.
constexpr std::array<std::string_view, 41> kCapabilities{
    "cap_chown",
    "cap_dac_override",
    "cap_dac_read_search",
    "cap_fowner",
    "cap_fsetid",
    "cap_kill",
    "cap_setgid",
    "cap_setuid",
    "cap_setpcap",
    "cap_linux_immutable",
    "cap_net_bind_service",
    "cap_net_broadcast",
    "cap_net_admin",
    "cap_net_raw",
    "cap_ipc_lock",
    "cap_ipc_owner",
    "cap_sys_module",
    "cap_sys_rawio",
    "cap_sys_chroot",
    "cap_sys_ptrace",
    "cap_sys_pacct",
    "cap_sys_admin",
    "cap_sys_boot",
    "cap_sys_nice",
    "cap_sys_resource",
    "cap_sys_time",
    "cap_sys_tty_config",
    "cap_mknod",
    "cap_lease",
    "cap_audit_write",
    "cap_audit_control",
    "cap_setfcap",
    "cap_mac_override",
    "cap_mac_admin",
    "cap_syslog",
    "cap_wake_alarm",
    "cap_block_suspend",
    "cap_audit_read",
    "cap_perfmon",
    "cap_bpf",
    "cap_checkpoint_restore"};

// More bits than kCapabilities has names, as a newer kernel may set bits past the table;
// capability_words() gives those by number.
constexpr unsigned kMaskBits = 64;

// CapEff's sixteen hexadecimal digits as a mask; the context holds no other.
std::optional<std::uint64_t> mask_of_hex(std::string_view hex) {
  // At four bits a digit, sixteen digits fill the mask, so the shifts below push no set bit out of
  // it.
  if (hex.empty() || hex.size() > kMaskBits / 4) {
    return std::nullopt;
  }
  std::uint64_t mask = 0;
  for (const char c : hex) {
    std::uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint64_t>(c - 'a') + 10;
    } else {
      return std::nullopt;
    }
    // Each digit moves the earlier ones up by four bits: "a8" gives 10, then 10 * 16 + 8 = 168. An
    // upper-case digit has already been turned away above.
    mask = mask << 4 | digit;
  }
  return mask;
}

// A set of capabilities as --expect takes it: "none", CapEff's hex, or
// names parted by commas, with or without "cap_", in either case.
std::optional<std::uint64_t> mask_of(std::string_view text) {
  if (text == "none") {
    return 0;
  }
  if (std::optional<std::uint64_t> mask = mask_of_hex(text)) {
    return mask;
  }
  // Each round takes the name before the next comma and sets its bit. "net_raw,CHOWN" sets bits 13
  // and 0, which is 0x2001. A name given twice changes nothing, since the bits are or-ed in.
  std::uint64_t mask = 0;
  for (;;) {
    const std::size_t comma = text.find(',');
    std::string name{text.substr(0, comma)};
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
      return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    // rfind() from position 0 looks at the start of the name only. An empty name, from empty text
    // or a stray comma, becomes "cap_", which is not in the table, so the whole set is refused.
    if (name.rfind("cap_", 0) != 0) {
      name.insert(0, "cap_");
    }
    const auto* found =
        std::find(kCapabilities.begin(), kCapabilities.end(), name);
    if (found == kCapabilities.end()) {
      return std::nullopt;
    }
    // The place in the table is the capability's number, so the order of kCapabilities must stay
    // the kernel's.
    mask |= std::uint64_t{1} << (found - kCapabilities.begin());
    if (comma == std::string_view::npos) {
      return mask;
    }
    text.remove_prefix(comma + 1);
  }
}

// MASK in words: "none", the capabilities' names, or past a few of them,
// how many and the first.
std::string capability_words(std::uint64_t mask) {
  constexpr std::size_t kNamed = 6;
  std::vector<std::string> names;
  std::size_t count = 0;
  for (unsigned bit = 0; bit < kMaskBits; ++bit) {
    if ((mask >> bit & 1U) != 0) {
      // The count runs on after the list of names is full, as the words need the total: a mask of
      // 0xff names its six lowest and adds "and 2 more".
      ++count;
      if (names.size() < kNamed) {
        names.push_back(bit < kCapabilities.size()
                            ? std::string{kCapabilities[bit]}
                            : "capability " + std::to_string(bit));
      }
    }
  }
  if (count == 0) {
    return "none";
  }
  if (count > kNamed) {
    return std::to_string(count) + " capabilities: " + listed(names, ", ") +
           " and " + std::to_string(count - kNamed) + " more";
  }
  return listed(names, ", ");
}

const FactName* fact_named(std::string_view name) {
  for (const FactName& fact : fact_names()) {
    if (fact.name == name) {
      return &fact;
    }
  }
  return nullptr;
}

// The operators each kind of fact takes.
bool takes(const Expectation& expectation) {
  const Op op = expectation.op;
  // Tested before the kind, because cap_eff is a kString by kind but is compared as a set, where
  // at least and at most have a meaning and a pattern has none.
  if (expectation.fact == "cap_eff") {
    return op != Op::kMatches && op != Op::kMatchesNot;
  }
  switch (expectation.kind) {
    case Fact::Kind::kBool:
      return op == Op::kIs || op == Op::kIsNot;
    case Fact::Kind::kNumber:
      return op != Op::kMatches && op != Op::kMatchesNot;
    case Fact::Kind::kString:
      return op != Op::kAtLeast && op != Op::kAtMost;
  }
  return false;
}

// What the expectation wants, in words: "want filter", "want at least 2".
std::string wanted_words(const Expectation& expectation) {
  std::string value = expectation.value;
  if (expectation.fact == "cap_eff") {
    // parse_expect() has already refused a value that is no set, so the 0 of value_or() does not
    // come into play for an expectation it made.
    value = capability_words(mask_of(value).value_or(0));
  } else if (expectation.kind == Fact::Kind::kString &&
             expectation.fact != "seccomp") {
    value = in_quotes(value);
  }
  switch (expectation.op) {
    case Op::kIs:
      return "want " + value;
    case Op::kIsNot:
      return "want other than " + value;
    case Op::kAtLeast:
      return expectation.fact == "cap_eff" ? "want at least " + value
                                           : "want " + value + " or more";
    case Op::kAtMost:
      return expectation.fact == "cap_eff" ? "want at most " + value
                                           : "want " + value + " or fewer";
    case Op::kMatches:
      return "want one matching " + value;
    case Op::kMatchesNot:
      return "want none matching " + value;
  }
  return {};
}

// What OP asks of a comparison whose outcomes are SAME (the two are
// equal), AT_LEAST and AT_MOST (as the kind of fact orders them).
bool by_op(Op op, bool same, bool at_least, bool at_most) {
  switch (op) {
    case Op::kIs:
      return same;
    case Op::kIsNot:
      return !same;
    case Op::kAtLeast:
      return at_least;
    case Op::kAtMost:
      return at_most;
    // The pattern operators have no answer here; takes() keeps them away from the facts that are
    // compared through this function.
    default:
      return false;
  }
}

// Whether VALUE, the fact as read, meets EXPECTATION.
bool meets(const Expectation& expectation, const std::string& value) {
  const Op op = expectation.op;
  // This is only a partial order. With 0x3 held and 0x1 wanted, at least holds and at most does
  // not; with 0x2 held and 0x1 wanted, neither does. It must come before the switch below, which
  // would compare the digits as text.
  if (expectation.fact == "cap_eff") {
    // Sets of capabilities: at least holds every one wanted, at most holds
    // none past them.
    const std::optional<std::uint64_t> have = mask_of_hex(value);
    const std::uint64_t want = mask_of(expectation.value).value_or(0);
    // A value that cannot be read as a set meets nothing, not even "!=".
    return have && by_op(op, *have == want, (*have & want) == want,
                         (*have & ~want) == 0);
  }
  if (expectation.kind == Fact::Kind::kNumber) {
    const std::optional<std::uint64_t> have = decimal(value, UINT64_MAX);
    const std::uint64_t want =
        decimal(expectation.value, UINT64_MAX).value_or(0);
    // Compared as numbers, since as text "10" would sort before "9".
    return have && by_op(op, *have == want, *have >= want, *have <= want);
  }
  switch (op) {
    case Op::kIs:
      return value == expectation.value;
    case Op::kIsNot:
      return value != expectation.value;
    case Op::kMatches:
      // With no flags set, "*" and "?" match a "/" as well, so a pattern can span the folders of a
      // label that holds a path.
      return fnmatch(expectation.value.c_str(), value.c_str(), 0) == 0;
    case Op::kMatchesNot:
      return fnmatch(expectation.value.c_str(), value.c_str(), 0) != 0;
    default:
      return false;
  }
}

// The fact as read, in words: "seccomp is filter", "cap_eff is
// 00000000a80425fb (cap_chown, ...)", "lsm_label is "unconfined"".
std::string read_words(const Expectation& expectation,
                       const std::string& value) {
  std::string shown =
      expectation.kind == Fact::Kind::kString && expectation.fact != "seccomp"
          ? in_quotes(value)
          : printable(value);
  // The digits are replaced, quotes and all, by the digits with their meaning; if they do not
  // parse, the quoted text from above stands.
  if (expectation.fact == "cap_eff") {
    if (std::optional<std::uint64_t> mask = mask_of_hex(value)) {
      shown = value + " (" + capability_words(*mask) + ")";
    }
  }
  return expectation.fact + " is " + shown;
}

// Where a set of capabilities is not within, or does not hold, the one
// expected: which are past it, or lacking.
std::string capabilities_apart(const Expectation& expectation,
                               const std::string& value) {
  // Called for an expectation that is not met, to be added to its judgement. For "!=" it adds
  // nothing, as that fails only where both sets are equal and so neither difference holds a bit.
  const std::optional<std::uint64_t> have = mask_of_hex(value);
  if (expectation.fact != "cap_eff" || !have) {
    return {};
  }
  const std::uint64_t want = mask_of(expectation.value).value_or(0);
  // With 0x2001 held and 0x3 wanted, past is 0x2000, cap_net_raw, and lacking is 0x2,
  // cap_dac_override.
  const std::uint64_t past = *have & ~want;
  const std::uint64_t lacking = want & ~*have;
  std::string out;
  // What is held past the set does no harm to at least, so it is not told there. Where none is
  // wanted, past would be all that is held, which read_words() has already listed.
  if (past != 0 && want != 0 && expectation.op != Op::kAtLeast) {
    out += "; past it: " + capability_words(past);
  }
  // In the same way, at most does not mind what is lacking.
  if (lacking != 0 && expectation.op != Op::kAtMost) {
    out += "; lacking: " + capability_words(lacking);
  }
  return out;
}

}  // namespace

// Appends to EXPECTATIONS only after the last check, so a refused text leaves them as they were.
// The later steps build on these checks: they parse the value again and do not report a failure.
std::optional<std::string> parse_expect(
    std::string_view text, std::vector<Expectation>& expectations) {
  const std::string usage =
      "--expect takes FACT=VALUE (or !=, >=, <=, ~ a shell pattern, !~), "
      "FACT one of the context's: ";
  std::size_t end = 0;
  // The name ends at the first character that no fact's name holds. "seccomp_filters>=2" stops at
  // 15, which leaves ">=" for the operator and "2" for the value.
  while (end < text.size() &&
         (std::islower(static_cast<unsigned char>(text[end])) != 0 ||
          std::isdigit(static_cast<unsigned char>(text[end])) != 0 ||
          text[end] == '_')) {
    ++end;
  }
  const std::string_view name = text.substr(0, end);
  const FactName* fact = fact_named(name);
  const OpName* op = nullptr;
  for (const OpName& one : kOps) {
    // When the text ends with the name, end equals its size; substr() then gives an empty view,
    // which matches no operator.
    if (text.substr(end, one.text.size()) == one.text) {
      op = &one;
      break;
    }
  }
  // An unknown fact and a missing operator get the same answer, the usage with the names of all
  // the facts.
  if (fact == nullptr || op == nullptr) {
    std::vector<std::string> names;
    for (const FactName& known : fact_names()) {
      names.emplace_back(known.name);
    }
    return usage + listed(names, " or ") + ": " + in_quotes(text);
  }
  Expectation expectation{printable(text), std::string{name}, fact->kind,
                          op->op,
                          std::string{text.substr(end + op->text.size())}};
  const std::string what =
      "--expect " + std::string{name} + std::string{op->text};
  if (!takes(expectation)) {
    std::string_view taken = "=, !=, ~, !~";
    if (fact->kind == Fact::Kind::kBool) {
      // These lists repeat in words what takes() decides, so a change to one calls for a change to
      // the other.
      taken = "=, !=";
    } else if (fact->kind == Fact::Kind::kNumber || name == "cap_eff") {
      taken = "=, !=, >=, <=";
    }
    return joined({what, ": ", name, " takes no ", op->text, " (", taken, ")"});
  }
  const std::string& value = expectation.value;
  if (name == "cap_eff" && !mask_of(value)) {
    return what +
           " takes none, CapEff's hexadecimal digits, or "
           "capabilities' names parted by commas (cap_net_raw,"
           "cap_chown): " +
           in_quotes(value);
  }
  // Only the comparisons are held to the three modes, so that a misspelt one is not silently
  // unequal to everything; a pattern such as "f*" need not be a mode itself.
  if (name == "seccomp" && (op->op == Op::kIs || op->op == Op::kIsNot) &&
      value != "disabled" && value != "strict" && value != "filter") {
    return what + " takes disabled, strict or filter: " + in_quotes(value);
  }
  if (fact->kind == Fact::Kind::kBool && value != "true" && value != "false") {
    return what + " takes true or false: " + in_quotes(value);
  }
  if (fact->kind == Fact::Kind::kNumber && !decimal(value, UINT64_MAX)) {
    return what + " takes a number: " + in_quotes(value);
  }
  expectations.push_back(std::move(expectation));
  return std::nullopt;
}

// Gives one result for each expectation, in the same order. CONTEXT may be null, and NO_CONTEXT
// then says why in each judgement.
std::vector<Checked> check(const std::vector<Expectation>& expectations,
                           const Context* context,
                           std::string_view no_context) {
  std::vector<Checked> checked;
  for (const Expectation& expectation : expectations) {
    // met starts out false and changes only where a value was read, so an unread fact fails its
    // expectation, even one with "!=" or "!~".
    Checked one{expectation.text,
                expectation.fact,
                expectation.kind,
                std::nullopt,
                false,
                {}};
    const Fact* fact = nullptr;
    if (context != nullptr) {
      for (const Fact& each : context->facts) {
        if (each.name == expectation.fact) {
          fact = &each;
        }
      }
    }
    if (context == nullptr) {
      one.judgement = expectation.fact + " unread: " + std::string{no_context};
    } else if (fact == nullptr) {
      one.judgement =
          expectation.fact + " unread: the context has no " + expectation.fact;
    } else if (!fact->value) {
      one.judgement = expectation.fact + " unread: " + printable(fact->why);
    } else {
      one.value = fact->value;
      one.met = meets(expectation, *fact->value);
      one.judgement = read_words(expectation, *fact->value);
      if (!one.met) {
        // An unmet judgement grows in this order: "seccomp is disabled" becomes "seccomp is
        // disabled, want filter", and for cap_eff the capabilities that make the difference
        // follow.
        one.judgement += ", " + wanted_words(expectation);
        one.judgement += capabilities_apart(expectation, *fact->value);
      }
    }
    checked.push_back(std::move(one));
  }
  return checked;
}

// Call it once the verdict on the calls is made: it reads wanted and summary as they stand and
// adds the context to both.
void add_expectations(std::vector<Checked> checked, Verdict& verdict) {
  std::vector<std::string> all;
  std::vector<std::string> unmet;
  for (const Checked& one : checked) {
    all.push_back(one.expect);
    if (!one.met) {
      unmet.push_back(one.expect);
    }
  }
  // A summary that says all is as wanted would contradict the result, so it is replaced. Where the
  // calls had already failed, the branch below keeps their summary and adds to it.
  if (!unmet.empty() && verdict.wanted) {
    verdict.summary =
        "NOT as wanted: every call as wanted, but the context "
        "NOT as expected: " +
        listed(unmet);
  } else if (!unmet.empty()) {
    verdict.summary += "; the context NOT as expected: " + listed(unmet);
  } else if (!checked.empty()) {
    verdict.summary += "; the context as expected: " + listed(all);
  }
  // Changed only after the summary is chosen, since the branches above need to know how the calls
  // alone came out. The context can turn the verdict to not wanted but never back.
  verdict.wanted = verdict.wanted && unmet.empty();
  // Moved last, as the branches above still ask whether checked is empty.
  verdict.expected = std::move(checked);
}

}  // namespace verdict
