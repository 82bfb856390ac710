// SPDX-License-Identifier: Apache-2.0
#include "summary.h"

#include <array>
#include <cstddef>
#include <map>
#include <string_view>
#include <utility>

#include "door.h"
#include "text.h"

namespace verdict {

namespace {

// An answer in words, as a door's is set against the native one's.
std::string answer_words(const std::string& answer) {
  if (answer == "none") {
    return "gave no line";
  }
  return answer == "0" ? "went through" : "refused";
}

// A line for each node whose 32-bit door answers a call otherwise than
// its native door: "door: n1: ptrace refused natively, went through by
// i386". Where both refuse, with other numbers, the numbers say how.
std::string doors_apart(const std::vector<Record>& records) {
  std::map<std::string, const Record*> native;
  for (const Record& record : records) {
    if (!record.broken && record.node && record.abi && is_door(*record.abi) &&
        !is_32_bit_door(*record.abi)) {
      native.emplace(*record.node, &record);
    }
  }
  std::string out;
  for (const Record& record : records) {
    if (record.broken || !record.node || !record.abi ||
        !is_32_bit_door(*record.abi)) {
      continue;
    }
    const auto found = native.find(*record.node);
    if (found == native.end()) {
      continue;
    }
    const Answers& home = found->second->answers;
    std::vector<std::string> apart;
    for (std::size_t call = 0; call < kCalls; ++call) {
      const std::string& here = home[call];
      const std::string& there = record.answers[call];
      if (here == there) {
        continue;
      }
      std::string natively = answer_words(here);
      std::string by_door = answer_words(there);
      if (natively == by_door) {
        natively += " with " + here;
        by_door = "with " + there;
      }
      apart.push_back(joined({call_name(call), " ", natively, " natively, ",
                              by_door, " by ", printable(*record.abi)}));
    }
    if (!apart.empty()) {
      out += "door: " + printable(*record.node) + ": " + listed(apart) + "\n";
    }
  }
  return out;
}

}  // namespace

Summary summarize(const std::vector<Record>& records,
                  const std::optional<Answers>& baseline) {
  std::string out;
  std::map<std::string, std::size_t> per_node;
  // The runs by the door their calls came through ("" where a record does
  // not say): a door's answers are compared with its own door's.
  std::map<std::string, std::vector<const Record*>> by_door;
  int worst = kAsWanted;
  std::vector<std::string> worst_nodes;
  // What the records say is shown as printable text: a name from a
  // record reaches a terminal. (A record's place is printable already.)
  auto named_by = [](const Record& record) {
    return record.node ? printable(*record.node) : record.where;
  };
  auto worse = [&](int exit, const Record& record) {
    if (exit > worst) {
      worst = exit;
      worst_nodes.clear();
    }
    if (exit == worst && exit != kAsWanted) {
      worst_nodes.push_back(named_by(record));
    }
  };
  for (const Record& record : records) {
    if (record.node) {
      ++per_node[*record.node];
    }
    if (record.broken) {
      worse(kNoVerdict, record);
      continue;
    }
    by_door[record.abi.value_or("")].push_back(&record);
    worse(record.wanted ? kAsWanted : kNotAsWanted, record);
  }
  out += "summary: " + std::to_string(records.size()) + " records from " +
         std::to_string(per_node.size()) + " nodes\n";
  // Each door's runs against what they are compared with: the baseline,
  // or the answers of more nodes than any other answers'. With one door,
  // the lines say nothing of it.
  for (const auto& [door, runs] : by_door) {
    const std::string through =
        by_door.size() == 1
            ? ""
            : "through " + (door.empty() ? "no door named" : printable(door)) +
                  ": ";
    std::map<Answers, std::vector<std::string>> groups;
    for (const Record* record : runs) {
      groups[record->answers].push_back(named_by(*record));
    }
    std::optional<Answers> usual = baseline;
    std::string usual_words = "the baseline answers";
    if (baseline) {
      out +=
          through + "the baseline answers: " + answers_text(*baseline) + "\n";
    } else {
      std::size_t most = 0;
      std::size_t tied = 0;
      const Answers* most_answers = &groups.begin()->first;
      for (const auto& [answers, nodes] : groups) {
        if (nodes.size() > most) {
          most = nodes.size();
          tied = 0;
          most_answers = &answers;
        }
        tied += nodes.size() == most ? 1 : 0;
      }
      if (tied > 1) {
        out += through + "no one answer is most nodes':\n";
        for (const auto& [answers, nodes] : groups) {
          out += "  " + answers_text(answers) + ": " + listed(nodes) + "\n";
        }
      } else {
        usual = *most_answers;
        usual_words = "most answer";
        out += through + "most (" + std::to_string(most) + " of " +
               std::to_string(runs.size()) +
               ") answer: " + answers_text(*most_answers) + "\n";
      }
    }
    if (usual) {
      for (const Record* record : runs) {
        if (record->answers != *usual) {
          out += joined({through, "differs: ", named_by(*record), " answers ",
                         answers_text(record->answers, &*usual), " where ",
                         usual_words, " ",
                         answers_text(*usual, &record->answers), "\n"});
        }
      }
    }
  }
  out += doors_apart(records);
  for (const Record& record : records) {
    if (!record.broken && !record.unmet.empty()) {
      std::string unmet;
      for (const std::string& one : record.unmet) {
        unmet += (unmet.empty() ? "" : "; ") + printable(one);
      }
      out += "not as expected: " + named_by(record) + ": " + unmet + "\n";
    }
  }
  for (const Record& record : records) {
    if (record.broken) {
      out += "no record: " + named_by(record) + ": " +
             printable(*record.broken) + "\n";
    }
  }
  for (const auto& [node, count] : per_node) {
    if (count > 1) {
      out += "more than one record: " + printable(node) + " (" +
             std::to_string(count) + ")\n";
    }
  }
  if (records.empty()) {
    worst = kNoVerdict;
    out += "no record at all\n";
  }
  static constexpr std::array<std::string_view, 3> kWorst{
      "as wanted", "NOT as wanted", "no verdict"};
  out += joined({"worst: ", kWorst[static_cast<std::size_t>(worst)], " (exit ",
                 std::to_string(worst), ")"});
  out += worst_nodes.empty() ? "\n" : ": " + listed(worst_nodes) + "\n";
  Summary summary{std::move(out), worst, {}};
  if (worst == kNoVerdict) {
    std::size_t broken = 0;
    for (const Record& record : records) {
      broken += record.broken ? 1 : 0;
    }
    summary.why = records.empty()
                      ? "no record at all in the input"
                      : std::to_string(broken) + " of " +
                            std::to_string(records.size()) +
                            " records are no run's record; the summary on "
                            "standard output names them";
  }
  return summary;
}

}  // namespace verdict
