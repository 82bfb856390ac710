// SPDX-License-Identifier: Apache-2.0
#include "context.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>

#include "io.h"
#include "text.h"

namespace verdict {

namespace {

// The value of KEY in TEXT, /proc's status ("Seccomp:\t2"), or nothing.
std::optional<std::string> status_value(std::string_view text,
                                        std::string_view key) {
  while (!text.empty()) {
    std::string_view line = take_line(text);
    // The size test comes first, so that line[key.size()] lies within the line. The colon must
    // follow the key at once: "Seccomp" thereby passes over "Seccomp_filters:\t1" and matches
    // "Seccomp:\t2", which gives "2".
    if (line.size() > key.size() && line.substr(0, key.size()) == key &&
        line[key.size()] == ':') {
      line.remove_prefix(key.size() + 1);
      while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) {
        line.remove_prefix(1);
      }
      return std::string{line};
    }
  }
  return std::nullopt;
}

}  // namespace

// Built once, at the first call, and not changed after, so a pointer into it stays good.
// parse_expect() takes an expectation's kind from here and check() compares by that kind, not by
// the one in the context's fact; a kind given here must therefore agree with the one that
// read_context() or add_probe_facts() pushes.
const std::vector<FactName>& fact_names() {
  constexpr Fact::Kind kString = Fact::Kind::kString;
  constexpr Fact::Kind kNumber = Fact::Kind::kNumber;
  constexpr Fact::Kind kBool = Fact::Kind::kBool;
  static const std::vector<FactName> names{
      {"kernel", kString},       {"machine", kString},
      {"node", kString},         {"node_from", kString},
      {"seccomp", kString},      {"seccomp_filters", kNumber},
      {"no_new_privs", kBool},   {"cap_eff", kString},
      {"lsm_label", kString},    {"uid_map", kString},
      {"uid0_maps_to", kNumber}, {"uid0_elsewhere", kBool},
      {"uid", kNumber},          {"gid", kNumber},
      {"runner_pid", kNumber},   {"probe_pid", kNumber},
      {"probe_pid_1", kBool},
  };
  return names;
}

// Each fact is pushed whether or not it could be read, with its value or with the reason there is
// none, so one failed read does not keep the rest from being gathered.
Context read_context() {
  Context context;
  auto fact = [&](std::string name, Fact::Kind kind,
                  std::optional<std::string> value, std::string why = {}) {
    context.facts.push_back(
        {std::move(name), kind, std::move(value), std::move(why)});
  };
  constexpr Fact::Kind kString = Fact::Kind::kString;
  constexpr Fact::Kind kNumber = Fact::Kind::kNumber;
  constexpr Fact::Kind kBool = Fact::Kind::kBool;

  utsname names{};
  if (uname(&names) == 0) {
    fact("kernel", kString, plain(names.release));
    fact("machine", kString, plain(names.machine));
  } else {
    // errno is put into words at once, before another call can change it.
    const std::string why = std::string{"uname: "} + std::strerror(errno);
    fact("kernel", kString, std::nullopt, why);
    fact("machine", kString, std::nullopt, why);
    // The empty host name sends the choice below to its last branch, unless NODE_NAME is set.
    names.nodename[0] = '\0';
  }
  // A pod learns its node's name from the Downward API; elsewhere the host
  // name is the node's.
  const char* node_name = std::getenv("NODE_NAME");
  // A NODE_NAME set to nothing counts as unset. node_from tells which of the two sources gave the
  // name.
  if (node_name != nullptr && *node_name != '\0') {
    fact("node", kString, plain(node_name));
    fact("node_from", kString, "NODE_NAME");
  } else if (names.nodename[0] != '\0') {
    fact("node", kString, plain(names.nodename));
    fact("node_from", kString, "hostname");
  } else {
    fact("node", kString, std::nullopt, "no NODE_NAME, and no host name");
    fact("node_from", kString, std::nullopt, "no NODE_NAME, and no host name");
  }

  // Read once for all the facts taken from it, so that they describe the same moment; if the read
  // fails, each of them carries the same reason.
  std::string status;
  const std::optional<std::string> unreadable =
      read_small("/proc/self/status", status);
  // KEY of /proc/self/status as NAME, through READ, which says what the
  // value means, or nothing where it is not one that it knows.
  auto from_status =
      [&](const char* name, Fact::Kind kind, const char* key,
          std::optional<std::string> (*read)(const std::string&)) {
        if (unreadable) {
          fact(name, kind, std::nullopt, *unreadable);
          return;
        }
        const std::optional<std::string> value = status_value(status, key);
        if (!value) {
          fact(name, kind, std::nullopt,
               std::string{"/proc/self/status has no "} + key +
                   " line (an older kernel, or one built without it)");
          return;
        }
        // A value that READ does not know is left out of the fact and quoted in its reason
        // instead, so it cannot be compared with an expectation as if it were understood.
        const std::optional<std::string> meant = read(*value);
        fact(name, kind, meant,
             meant ? "" : std::string{key} + " is " + in_quotes(*value));
      };
  from_status("seccomp", kString, "Seccomp",
              [](const std::string& value) -> std::optional<std::string> {
                if (value == "0") return "disabled";
                if (value == "1") return "strict";
                if (value == "2") return "filter";
                return std::nullopt;
              });
  from_status("seccomp_filters", kNumber, "Seccomp_filters",
              [](const std::string& value) -> std::optional<std::string> {
                if (!decimal(value, UINT32_MAX)) return std::nullopt;
                return value;
              });
  from_status("no_new_privs", kBool, "NoNewPrivs",
              [](const std::string& value) -> std::optional<std::string> {
                if (value == "0") return "false";
                if (value == "1") return "true";
                return std::nullopt;
              });
  from_status(
      "cap_eff", kString, "CapEff",
      [](const std::string& value) -> std::optional<std::string> {
        // Lets through what mask_of_hex() can read later: one to sixteen lower-case digits, 64
        // bits at most. The digits are kept as read, leading zeros too, since they are shown again
        // in a judgement.
        if (value.empty() || value.size() > 16 ||
            value.find_first_not_of("0123456789abcdef") != std::string::npos) {
          return std::nullopt;
        }
        return value;
      });

  std::string label;
  if (std::optional<std::string> why =
          read_small("/proc/self/attr/current", label)) {
    fact("lsm_label", kString, std::nullopt,
         *why + " (no security module that labels processes)");
  } else {
    fact("lsm_label", kString, plain(label));
  }

  // The user namespace's uid map, "INSIDE OUTSIDE COUNT" a line; whether
  // uid 0 here is another uid in the namespace above.
  std::string map;
  if (std::optional<std::string> why = read_small("/proc/self/uid_map", map)) {
    fact("uid_map", kString, std::nullopt, *why);
    fact("uid0_maps_to", kNumber, std::nullopt, *why);
    fact("uid0_elsewhere", kBool, std::nullopt, *why);
  } else {
    std::string ranges;
    std::optional<std::uint64_t> root;
    std::string_view rest = map;
    while (!rest.empty()) {
      const std::string_view line = take_line(rest);
      std::vector<std::uint64_t> numbers;
      std::size_t at = 0;
      // The kernel pads the map's columns with blanks, so each round skips a run of them and takes
      // what follows up to the next blank. For the last field find() gives npos, which min() turns
      // into the line's end.
      while (at < line.size()) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) break;
        const std::size_t stop = std::min(line.find(' ', at), line.size());
        // Uids and counts in the map are 32-bit. A field that is no such number is dropped, which
        // leaves the line short of three numbers and so has it skipped below.
        if (std::optional<std::uint64_t> number =
                decimal(line.substr(at, stop - at), UINT32_MAX)) {
          numbers.push_back(*number);
        }
        at = stop;
      }
      if (numbers.size() != 3) continue;
      ranges += (ranges.empty() ? "" : ", ") + std::to_string(numbers[0]) +
                " " + std::to_string(numbers[1]) + " " +
                std::to_string(numbers[2]);
      // Uids are not negative, so only a range that starts at 0 can hold uid 0, and its second
      // number is the uid outside. "0 100000 65536" sets root to 100000, and uid0_elsewhere is
      // then true; "0 0 4294967295" sets it to 0, and uid0_elsewhere is false.
      if (numbers[0] == 0 && numbers[2] > 0) {
        root = numbers[1];
      }
    }
    fact("uid_map", kString, ranges);
    if (root) {
      fact("uid0_maps_to", kNumber, std::to_string(*root));
    } else {
      fact("uid0_maps_to", kNumber, std::nullopt,
           "uid 0 has no mapping in this user namespace");
    }
    // False stands both for uid 0 mapped to 0 and for uid 0 without a mapping; uid0_maps_to, which
    // has no value in the second case, tells them apart.
    fact("uid0_elsewhere", kBool, root && *root != 0 ? "true" : "false");
  }
  // The effective ids, not the real ones: the two differ in a set-user-ID program.
  fact("uid", kNumber, std::to_string(geteuid()));
  fact("gid", kNumber, std::to_string(getegid()));
  fact("runner_pid", kNumber, std::to_string(getpid()));
  return context;
}

void add_probe_facts(const Run& run, Context& context) {
  // Relies on getpid being the last call of a run; if the order of the calls changes, this must
  // follow.
  const Line& getpid_line = run.back();
  if (getpid_line.present && getpid_line.error == 0) {
    context.facts.push_back({"probe_pid", Fact::Kind::kNumber,
                             std::to_string(getpid_line.result), ""});
    context.facts.push_back({"probe_pid_1", Fact::Kind::kBool,
                             getpid_line.result == 1 ? "true" : "false", ""});
    return;
  }
  // Without a pid both facts are still pushed, so that an expectation of either is judged unread
  // for this reason and not for a missing fact.
  const std::string why =
      getpid_line.present ? "getpid was refused" : "no getpid line";
  context.facts.push_back(
      {"probe_pid", Fact::Kind::kNumber, std::nullopt, why});
  context.facts.push_back(
      {"probe_pid_1", Fact::Kind::kBool, std::nullopt, why});
}

// Nothing comes back both where the context has no node fact and where it has one that could not
// be read.
std::optional<std::string> node_of(const Context& context) {
  for (const Fact& fact : context.facts) {
    if (fact.name == "node") {
      return fact.value;
    }
  }
  return std::nullopt;
}

std::string time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  std::array<char, 32> text{};
  // strftime() returns 0 when the text does not fit; a four-digit year takes twenty characters and
  // the closing null, well within 32. On any failure the epoch is returned, so the caller gets a
  // time in the same format.
  if (now == static_cast<std::time_t>(-1) || gmtime_r(&now, &utc) == nullptr ||
      std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc) ==
          0) {
    return "1970-01-01T00:00:00Z";
  }
  return text.data();
}

}  // namespace verdict
