// SPDX-License-Identifier: Apache-2.0
#include "summary.h"

#include <array>
#include <cstddef>
#include <map>
#include <string_view>
#include <utility>

#include "text.h"

namespace verdict {

Summary summarize(const std::vector<Record>& records,
                  const std::optional<Answers>& baseline) {
  std::string out;
  std::map<std::string, std::size_t> per_node;
  std::map<Answers, std::vector<std::string>> groups;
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
  std::size_t runs = 0;
  for (const Record& record : records) {
    if (record.node) {
      ++per_node[*record.node];
    }
    if (record.broken) {
      worse(kNoVerdict, record);
      continue;
    }
    ++runs;
    groups[record.answers].push_back(named_by(record));
    worse(record.wanted ? kAsWanted : kNotAsWanted, record);
  }
  out += "summary: " + std::to_string(records.size()) + " records from " +
         std::to_string(per_node.size()) + " nodes\n";
  // What the others are compared with: the baseline, or the answers of
  // more nodes than any other answers'.
  std::optional<Answers> usual = baseline;
  std::string usual_words = "the baseline answers";
  if (baseline) {
    out += "the baseline answers: " + answers_text(*baseline) + "\n";
  } else if (!groups.empty()) {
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
      out += "no one answer is most nodes':\n";
      for (const auto& [answers, nodes] : groups) {
        out += "  " + answers_text(answers) + ": " + listed(nodes) + "\n";
      }
    } else {
      usual = *most_answers;
      usual_words = "most answer";
      out += "most (" + std::to_string(most) + " of " + std::to_string(runs) +
             ") answer: " + answers_text(*most_answers) + "\n";
    }
  }
  if (usual) {
    for (const Record& record : records) {
      if (!record.broken && record.answers != *usual) {
        out += "differs: " + named_by(record) + " answers " +
               answers_text(record.answers, &*usual) + " where " + usual_words +
               " " + answers_text(*usual, &record.answers) + "\n";
      }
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
