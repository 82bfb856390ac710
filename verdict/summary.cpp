// SPDX-License-Identifier: Apache-2.0
#include "summary.h"

#include <algorithm>
#include <array>
#include <utility>

#include "door.h"
#include "json.h"

namespace verdict {

namespace {

// An answer in words, as a door's is set against the native one's.
std::string answer_words(const std::string& answer) {
  if (answer == "none") {
    return "gave no line";
  }
  return answer == "0" ? "went through" : "refused";
}

// What a node's 32-bit door answers otherwise than its native door: "ptrace
// refused natively, went through by i386". Where both refuse, with other
// numbers, the numbers say how.
std::string doors_apart(const Answers& home, const Answers& there,
                        const std::string& door) {
  std::vector<std::string> apart;
  for (std::size_t call = 0; call < kCalls; ++call) {
    if (home[call] == there[call]) {
      continue;
    }
    std::string natively = answer_words(home[call]);
    std::string by_door = answer_words(there[call]);
    if (natively == by_door) {
      natively += " with " + home[call];
      by_door = "with " + there[call];
    }
    apart.push_back(joined({call_name(call), " ", natively, " natively, ",
                            by_door, " by ", printable(door)}));
  }
  return listed(apart);
}

// FNV-1a over the name, then splitmix64's finaliser, which spreads the
// nodes evenly over the leaves; 62 bits of it. Two names with one key would
// count as one node: with a million nodes, a chance of about one in ten
// million.
std::uint64_t key_of(std::string_view name) {
  std::uint64_t key = 14695981039346656037U;
  for (const char c : name) {
    key ^= static_cast<unsigned char>(c);
    key *= 1099511628211U;
  }
  key ^= key >> 30U;
  key *= 0xbf58476d1ce4e5b9U;
  key ^= key >> 27U;
  key *= 0x94d049bb133111ebU;
  key ^= key >> 31U;
  return key & ((std::uint64_t{1} << 62U) - 1);
}

// "n1", "n1 and n2", "n1, n2 and 8 more".
std::string names_text(const Named& named) {
  std::vector<std::string> items = named.names;
  if (named.count > items.size()) {
    items.push_back(std::to_string(named.count - items.size()) + " more");
  }
  return listed(items);
}

// A group at the head of its line: its one node by name, or how many it
// holds ("600 nodes"), whose names then end the line (tail()).
std::string lead(const Named& named, std::string_view one = "node",
                 std::string_view many = "nodes") {
  if (named.count == 1 && !named.names.empty()) {
    return named.names.front();
  }
  return joined(
      {std::to_string(named.count), " ", named.count == 1 ? one : many});
}

std::string tail(const Named& named) {
  if (named.names.empty() || (named.count == 1)) {
    return "";
  }
  return ": " + names_text(named);
}

// "answers" after one node ("node-7", "1 node"), "answer" after more.
std::string_view answer_verb(const Named& named) {
  return named.count == 1 ? "answers" : "answer";
}

Json answers_json(const Answers& answers) {
  Json out = Json::object();
  for (std::size_t call = 0; call < kCalls; ++call) {
    out[std::string{call_name(call)}] = answers[call] == "none"
                                            ? Json(nullptr)
                                            : Json(std::stoull(answers[call]));
  }
  return out;
}

Json named_json(const Named& named) {
  Json out = Json::object();
  out["count"] = named.count;
  out["nodes"] = named.names;
  return out;
}

// Groups by a text (what was not met, why there is no record): each its
// text under KEY, its count and its nodes.
Json by_text(const std::map<std::string, Named>& groups, const char* key) {
  Json out = Json::array();
  for (const auto& [text, named] : groups) {
    Json one = Json::object();
    one[key] = text;
    one.update(named_json(named));
    out.push_back(std::move(one));
  }
  return out;
}

constexpr std::size_t kLongestWhy = 1024;

constexpr std::array<std::string_view, 3> kWorst{"as wanted", "NOT as wanted",
                                                 "no verdict"};

}  // namespace

std::size_t Fleet::Nodes::leaf_of(std::uint64_t key) const {
  // The last leaf whose first key is not past KEY; the first where none.
  const auto after = std::upper_bound(
      leaves_.begin(), leaves_.end(), key,
      [](std::uint64_t k, const std::vector<std::uint64_t>& leaf) {
        return k < (leaf.front() & kKey);
      });
  return after == leaves_.begin()
             ? 0
             : static_cast<std::size_t>(after - leaves_.begin()) - 1;
}

namespace {

// The place of KEY in LEAF, or where it goes.
std::vector<std::uint64_t>::iterator place_in(std::vector<std::uint64_t>& leaf,
                                              std::uint64_t key,
                                              std::uint64_t mask) {
  return std::lower_bound(leaf.begin(), leaf.end(), key,
                          [mask](std::uint64_t word, std::uint64_t k) {
                            return (word & mask) < k;
                          });
}

}  // namespace

std::uint64_t& Fleet::Nodes::find(std::string_view node, bool& added) {
  const std::uint64_t key = key_of(node);
  if (leaves_.empty()) {
    leaves_.emplace_back().reserve(kLeaf);
  }
  const std::size_t at = size_ == 0 ? 0 : leaf_of(key);
  std::vector<std::uint64_t>& leaf = leaves_[at];
  const auto place = place_in(leaf, key, kKey);
  if (place != leaf.end() && (*place & kKey) == key) {
    added = false;
    return *place;
  }
  added = true;
  ++size_;
  const auto index = static_cast<std::size_t>(place - leaf.begin());
  leaf.insert(place, key);  // within the room reserved
  if (leaf.size() < kLeaf) {
    return leaf[index];
  }
  // A full leaf splits in two halves, the upper a leaf of its own.
  std::vector<std::uint64_t> upper;
  upper.reserve(kLeaf);
  upper.assign(leaf.begin() + kLeaf / 2, leaf.end());
  leaf.resize(kLeaf / 2);
  leaves_.insert(leaves_.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                 std::move(upper));
  return index < kLeaf / 2 ? leaves_[at][index]
                           : leaves_[at + 1][index - (kLeaf / 2)];
}

std::optional<std::uint64_t> Fleet::Nodes::word_of(
    std::string_view node) const {
  if (size_ == 0) {
    return std::nullopt;
  }
  const std::uint64_t key = key_of(node);
  const std::vector<std::uint64_t>& leaf = leaves_[leaf_of(key)];
  const auto place = std::lower_bound(
      leaf.begin(), leaf.end(), key,
      [](std::uint64_t word, std::uint64_t k) { return (word & kKey) < k; });
  if (place != leaf.end() && (*place & kKey) == key) {
    return *place;
  }
  return std::nullopt;
}

std::optional<std::size_t> Fleet::Nodes::native(std::uint64_t word) const {
  if ((word & kNative) == 0) {
    return std::nullopt;
  }
  const auto other = other_native_.find(word & kKey);
  // A word marked native has its group here, or is of the usual one.
  return other != other_native_.end() ? other->second
                                      : usual_native_.value_or(0);
}

void Fleet::Nodes::set_native(std::uint64_t& word, std::size_t group) {
  if (!usual_native_) {
    usual_native_ = group;
  }
  if (group != *usual_native_) {
    other_native_[word & kKey] = group;
  }
  word |= kNative;
}

Fleet::Fleet(std::optional<Answers> baseline, SummaryForm form)
    : baseline_(std::move(baseline)),
      most_(form.json ? SIZE_MAX : form.names),
      json_(form.json) {}

void Fleet::name(Named& named, const std::string& name) const {
  ++named.count;
  if (named.names.size() < most_) {
    named.names.push_back(name);
  }
}

std::size_t Fleet::group_of(const std::string& door, const Answers& answers) {
  const auto [found, added] =
      group_index_.try_emplace({door, answers}, groups_.size());
  if (added) {
    groups_.push_back(Group{door, answers, {}});
  }
  return found->second;
}

void Fleet::apart(std::size_t door_group, std::size_t native_group,
                  const std::string& node) {
  if (groups_[door_group].answers != groups_[native_group].answers) {
    name(apart_[{door_group, native_group}], node);
  }
}

void Fleet::add(const Record& record) {
  ++records_;
  // What the records say is shown as printable text: a name from a
  // record reaches a terminal. (A record's place is printable already.)
  // The JSON form keeps the name as the record has it.
  std::string named_as = record.where;
  if (record.node) {
    named_as = json_ ? *record.node : printable(*record.node);
  }
  // A node gives one record through each door: one more, through the same
  // door, is counted and named (NAME: the node, and the door where it is a
  // 32-bit one).
  auto once_more = [this](std::uint64_t& seen, bool added,
                          const std::string& name) {
    if (!added && !Nodes::twice(seen)) {
      Nodes::set_twice(seen);
      ++twice_;
      if (twice_named_.size() < most_) {
        twice_at_.emplace(name, twice_named_.size());
        twice_named_.emplace_back(name, 2);
      }
    } else if (!added) {
      const auto found = twice_at_.find(name);
      if (found != twice_at_.end()) {
        ++twice_named_[found->second].second;
      }
    }
  };
  // The node's word, which holds till the next find; a 32-bit door's
  // record has a word of its own too, for the node through that door.
  std::uint64_t* word = nullptr;
  if (record.node) {
    const bool through_32 = record.abi && is_32_bit_door(*record.abi);
    bool added = false;
    if (through_32) {
      std::string through = *record.node;
      through += '\0';
      through += *record.abi;
      std::uint64_t& seen = nodes_.find(through, added);
      once_more(seen, added, named_as + " through " + printable(*record.abi));
    }
    word = &nodes_.find(*record.node, added);
    node_count_ += added ? 1 : 0;
    if (!through_32) {
      once_more(*word, added, named_as);
    }
  }
  int exit = record.wanted ? kAsWanted : kNotAsWanted;
  if (record.broken) {
    exit = kNoVerdict;
  }
  if (exit > worst_) {
    worst_ = exit;
    worst_named_ = {};
  }
  if (exit == worst_ && exit != kAsWanted) {
    name(worst_named_, named_as);
  }
  if (record.broken) {
    // Why, in full as far as a terminal is shown a reason (a runtime's
    // words on a failed pull run long); as it is in the JSON form.
    name(broken_[json_ ? *record.broken
                       : printable(*record.broken, kLongestWhy)],
         named_as);
    return;
  }
  const std::string door = record.abi.value_or("");
  const std::size_t group = group_of(door, record.answers);
  name(groups_[group].named, named_as);
  if (!record.unmet.empty()) {
    std::string unmet;
    for (const std::string& one : record.unmet) {
      unmet += (unmet.empty() ? "" : "; ") + (json_ ? one : printable(one));
    }
    name(unmet_[unmet], named_as);
  }
  if (word == nullptr || !record.abi || !is_door(*record.abi)) {
    return;
  }
  if (!is_32_bit_door(*record.abi)) {
    if (!nodes_.native(*word)) {
      nodes_.set_native(*word, group);
    }
  } else if (const std::optional<std::size_t> native = nodes_.native(*word)) {
    apart(group, *native, named_as);
  } else {
    waiting_.emplace_back(*record.node, group);
  }
}

Summary Fleet::finish() const {
  Summary summary{json_ ? json() : text(), worst_, {}};
  if (records_ == 0) {
    summary.worst = kNoVerdict;
  }
  if (summary.worst == kNoVerdict) {
    std::size_t broken = 0;
    for (const auto& [why, named] : broken_) {
      broken += named.count;
    }
    summary.why = records_ == 0
                      ? "no record at all in the input"
                      : std::to_string(broken) + " of " +
                            std::to_string(records_) +
                            " records are no run's record; the summary on "
                            "standard output names them";
  }
  return summary;
}

std::map<std::string, Fleet::Door> Fleet::doors() const {
  std::map<std::string, Door> doors;
  for (std::size_t group = 0; group < groups_.size(); ++group) {
    Door& door = doors[groups_[group].door];
    door.groups.push_back(group);
    door.records += groups_[group].named.count;
  }
  for (auto& entry : doors) {
    Door& door = entry.second;
    std::sort(door.groups.begin(), door.groups.end(),
              [this](std::size_t a, std::size_t b) {
                const std::size_t left = groups_[a].named.count;
                const std::size_t right = groups_[b].named.count;
                return left != right ? left > right : a < b;
              });
    door.usual = baseline_;
    const std::vector<std::size_t>& groups = door.groups;
    if (!door.usual &&
        (groups.size() == 1 ||
         groups_[groups[1]].named.count < groups_[groups[0]].named.count)) {
      door.usual = groups_[groups[0]].answers;
    }
  }
  return doors;
}

std::map<std::pair<std::size_t, std::size_t>, Named> Fleet::all_apart() const {
  std::map<std::pair<std::size_t, std::size_t>, Named> apart = apart_;
  for (const auto& [node, group] : waiting_) {
    const std::optional<std::uint64_t> word = nodes_.word_of(node);
    const std::optional<std::size_t> native =
        word ? nodes_.native(*word) : std::nullopt;
    if (native && groups_[group].answers != groups_[*native].answers) {
      Named& named = apart[{group, *native}];
      ++named.count;
      if (named.names.size() < most_) {
        named.names.push_back(json_ ? node : printable(node));
      }
    }
  }
  return apart;
}

std::string Fleet::text() const {
  std::string out = "summary: " + std::to_string(records_) + " records from " +
                    std::to_string(node_count_) + " nodes\n";
  const std::map<std::string, Door> doors = this->doors();
  for (const auto& [name, door] : doors) {
    // With one door, the lines say nothing of it.
    const std::string through =
        doors.size() == 1
            ? ""
            : "through " + (name.empty() ? "no door named" : printable(name)) +
                  ": ";
    if (!door.usual) {
      out += through + "no one answer is most nodes':\n";
      for (const std::size_t group : door.groups) {
        const Named& named = groups_[group].named;
        out += joined({"  ", answers_text(groups_[group].answers), ": ",
                       lead(named), tail(named), "\n"});
      }
      continue;
    }
    std::string usual_words = "most answer";
    if (baseline_) {
      usual_words = "the baseline answers";
      out +=
          through + "the baseline answers: " + answers_text(*baseline_) + "\n";
    } else {
      out += joined({through, "most (",
                     std::to_string(groups_[door.groups.front()].named.count),
                     " of ", std::to_string(door.records),
                     ") answer: ", answers_text(*door.usual), "\n"});
    }
    for (const std::size_t group : door.groups) {
      const Group& each = groups_[group];
      if (each.answers == *door.usual) {
        continue;
      }
      out += joined({through, "differs: ", lead(each.named), " ",
                     answer_verb(each.named), " ",
                     answers_text(each.answers, &*door.usual), " where ",
                     usual_words, " ", answers_text(*door.usual, &each.answers),
                     tail(each.named), "\n"});
    }
  }
  for (const auto& [groups, named] : all_apart()) {
    out += joined(
        {"door: ", lead(named), ": ",
         doors_apart(groups_[groups.second].answers,
                     groups_[groups.first].answers, groups_[groups.first].door),
         tail(named), "\n"});
  }
  for (const auto& [unmet, named] : unmet_) {
    out += joined(
        {"not as expected: ", lead(named), ": ", unmet, tail(named), "\n"});
  }
  for (const auto& [why, named] : broken_) {
    out += joined({"no record: ", lead(named), ": ", why, tail(named), "\n"});
  }
  for (const auto& [node, count] : twice_named_) {
    out +=
        "more than one record: " + node + " (" + std::to_string(count) + ")\n";
  }
  if (twice_ > twice_named_.size()) {
    out += joined(
        {"more than one record: ", std::to_string(twice_ - twice_named_.size()),
         twice_named_.empty() ? " nodes\n" : " more nodes\n"});
  }
  if (records_ == 0) {
    out += "no record at all\n";
  }
  const int worst = records_ == 0 ? kNoVerdict : worst_;
  out += joined({"worst: ", kWorst[static_cast<std::size_t>(worst)], " (exit ",
                 std::to_string(worst), ")"});
  if (worst_named_.count > 0) {
    out += ": " + lead(worst_named_, "record", "records") + tail(worst_named_);
  }
  return out + "\n";
}

std::string Fleet::json() const {
  Json out = Json::object();
  out["schema_version"] = kSchemaVersion;
  out["tool_version"] = CONFPROBE_VERSION;
  out["records"] = records_;
  out["nodes"] = node_count_;
  Json doors = Json::array();
  for (const auto& [name, each_door] : this->doors()) {
    const std::optional<Answers>& usual = each_door.usual;
    Json door = Json::object();
    door["abi"] = name.empty() ? Json(nullptr) : Json(name);
    door["compared_with"] = usual ? Json("most") : Json(nullptr);
    if (baseline_) {
      door["compared_with"] = "baseline";
    }
    door["usual"] = usual ? answers_json(*usual) : Json(nullptr);
    Json each = Json::array();
    for (const std::size_t group : each_door.groups) {
      Json one = Json::object();
      one["answers"] = answers_json(groups_[group].answers);
      one["usual"] = usual && *usual == groups_[group].answers;
      one.update(named_json(groups_[group].named));
      each.push_back(std::move(one));
    }
    door["groups"] = std::move(each);
    doors.push_back(std::move(door));
  }
  out["doors"] = std::move(doors);
  Json doors_apart = Json::array();
  for (const auto& [groups, named] : all_apart()) {
    Json one = Json::object();
    one["abi"] = groups_[groups.first].door;
    one["native"] = answers_json(groups_[groups.second].answers);
    one["answers"] = answers_json(groups_[groups.first].answers);
    one.update(named_json(named));
    doors_apart.push_back(std::move(one));
  }
  out["doors_apart"] = std::move(doors_apart);
  out["not_as_expected"] = by_text(unmet_, "unmet");
  out["no_record"] = by_text(broken_, "why");
  Json twice = Json::array();
  for (const auto& [node, count] : twice_named_) {
    twice.push_back(Json{{"node", node}, {"records", count}});
  }
  out["more_than_one_record"] = std::move(twice);
  const int worst = records_ == 0 ? kNoVerdict : worst_;
  Json worst_json = Json::object();
  worst_json["exit"] = worst;
  worst_json["words"] = kWorst[static_cast<std::size_t>(worst)];
  worst_json.update(named_json(worst_named_));
  out["worst"] = std::move(worst_json);
  return dump_json(out) + "\n";
}

Summary summarize(const std::vector<Record>& records,
                  const std::optional<Answers>& baseline, SummaryForm form) {
  Fleet fleet(baseline, form);
  for (const Record& record : records) {
    fleet.add(record);
  }
  return fleet.finish();
}

}  // namespace verdict
