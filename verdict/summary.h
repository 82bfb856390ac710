// SPDX-License-Identifier: Apache-2.0
// The summary of many records, one a node: the nodes grouped by what they
// answer, each group with its count and its first nodes named; which
// answer otherwise than most nodes, or than a baseline; which gave no
// record, and which gave more than one. The records are taken one at a
// time and not kept: what is held grows with the distinct answers and the
// nodes the summary names, and, for the nodes that gave more than one
// record and the doors each answered through, with a word or two a node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records.h"
#include "text.h"

namespace verdict {

struct Summary {
  std::string report;  // for standard output
  // The worst record's exit status: kNoVerdict where one is no run's
  // record (or there is none), kNotAsWanted where one is not as wanted.
  int worst = 0;
  // Where worst is kNoVerdict, why, for standard error.
  std::string why;
};

// How many nodes a group names in the text before "and N more", unless
// --names says.
constexpr std::size_t kNamedAtFirst = 10;

struct SummaryForm {
  std::size_t names = kNamedAtFirst;
  // One JSON document in place of the text, every node named in it.
  bool json = false;
};

// Some of the records that share a thing: how many, and the first of
// their names (in the order they came) up to a bound.
struct Named {
  std::size_t count = 0;
  std::vector<std::string> names;
};

class Fleet {
 public:
  Fleet(std::optional<Answers> baseline, SummaryForm form);
  void add(const Record& record);
  [[nodiscard]] Summary finish() const;

 private:
  // Records of one door that answer alike.
  struct Group {
    std::string door;  // "" where a record names none
    Answers answers;
    Named named;
  };
  // The nodes seen, each a word: a 62-bit hash of its name, whether it gave
  // more than one record and whether its native door's record has come;
  // the words kept sorted, in leaves of 4 KB that split in two when full
  // (some 11 bytes a node). Where the native record has come, its group is
  // the first native record's group, or, for a node that answered
  // otherwise, held apart (nodes that differ are few).
  class Nodes {
   public:
    // NODE's word, which ADDED says is new; it holds till the next find().
    std::uint64_t& find(std::string_view node, bool& added);
    // NODE's word, where it has one.
    [[nodiscard]] std::optional<std::uint64_t> word_of(
        std::string_view node) const;
    [[nodiscard]] static bool twice(std::uint64_t word) {
      return (word & kTwice) != 0;
    }
    static void set_twice(std::uint64_t& word) { word |= kTwice; }
    // The group of the node's native record, where it has come.
    [[nodiscard]] std::optional<std::size_t> native(std::uint64_t word) const;
    void set_native(std::uint64_t& word, std::size_t group);

   private:
    // The leaf that holds KEY, or where it goes.
    [[nodiscard]] std::size_t leaf_of(std::uint64_t key) const;
    std::vector<std::vector<std::uint64_t>> leaves_;
    std::size_t size_ = 0;
    std::optional<std::size_t> usual_native_;
    std::map<std::uint64_t, std::size_t> other_native_;  // by key
    static constexpr std::uint64_t kTwice = std::uint64_t{1} << 63U;
    static constexpr std::uint64_t kNative = std::uint64_t{1} << 62U;
    static constexpr std::uint64_t kKey = kNative - 1;
    static constexpr std::size_t kLeaf = 512;  // words, 4 KB
  };

  void name(Named& named, const std::string& name) const;
  std::size_t group_of(const std::string& door, const Answers& answers);
  void apart(std::size_t door_group, std::size_t native_group,
             const std::string& node);
  // The groups of one door, the most nodes' first (the first to come first
  // among equals), and what the others are set against: the baseline, or
  // the answers of more nodes than any other answers', where one does.
  struct Door {
    std::vector<std::size_t> groups;
    std::size_t records = 0;
    std::optional<Answers> usual;
  };
  // Each door's, by its name ("" where a record names none).
  [[nodiscard]] std::map<std::string, Door> doors() const;
  // The 32-bit doors' groups apart from their nodes' native groups, the
  // waiting records among them.
  [[nodiscard]] std::map<std::pair<std::size_t, std::size_t>, Named> all_apart()
      const;
  [[nodiscard]] std::string text() const;
  [[nodiscard]] std::string json() const;

  std::optional<Answers> baseline_;
  std::size_t most_;  // names kept for each group
  bool json_;
  std::size_t records_ = 0;
  std::vector<Group> groups_;
  std::map<std::pair<std::string, Answers>, std::size_t> group_index_;
  Nodes nodes_;
  std::size_t node_count_ = 0;
  // The nodes that gave more than one record: how many, and the first
  // with their counts.
  std::size_t twice_ = 0;
  std::vector<std::pair<std::string, std::size_t>> twice_named_;
  std::unordered_map<std::string, std::size_t> twice_at_;  // in twice_named_
  // A 32-bit door's groups against their node's native group.
  std::map<std::pair<std::size_t, std::size_t>, Named> apart_;
  // Records of a 32-bit door whose node's native record had not come yet:
  // its name and its group.
  std::vector<std::pair<std::string, std::size_t>> waiting_;
  std::map<std::string, Named> unmet_;   // by what was not met
  std::map<std::string, Named> broken_;  // by why it is no record
  int worst_ = kAsWanted;
  Named worst_named_;
};

Summary summarize(const std::vector<Record>& records,
                  const std::optional<Answers>& baseline,
                  SummaryForm form = {});

}  // namespace verdict
