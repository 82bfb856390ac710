// SPDX-License-Identifier: Apache-2.0
#include "records.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "io.h"
#include "json.h"
#include "text.h"

namespace verdict {

// Reads JSON records back, either as the compact Record that the summary compares or as a Recorded
// run to be judged again. Both paths parse through object_of, which checks the schema version, and
// take the calls through calls_of; record_of drops unneeded members while parsing, while
// recorded_run keeps them all and also demands pids. read_records feeds a file line by line to
// record_of and hands each result to a callback. A bad line becomes a Record with broken set and
// does not stop the reading, whereas recorded_run returns its reason to the caller.
Answers answers_of(const Run& run) {
  Answers answers;
  for (const Line& line : run) {
    // "none" keeps a call without a line apart from one that succeeded, which gives "0".
    answers.push_back(line.present ? std::to_string(line.error) : "none");
  }
  return answers;
}

std::string answers_text(const Answers& answers, const Answers* other) {
  std::string out;
  for (std::size_t call = 0; call < kCalls; ++call) {
    // Both lists are indexed up to kCalls, so neither may be the empty list of a record whose
    // calls could not be read. If the answers are "1" and "0" against "1" and "13", only the
    // second call is written; equal lists give an empty text.
    if (other == nullptr || (*other)[call] != answers[call]) {
      out += (out.empty() ? "" : " ") + std::string{call_name(call)} + "=" +
             answers[call];
    }
  }
  return out;
}

namespace {

// OBJECT's member KEY, or nothing; never throws.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto found = object.find(key);
  // The pointer leads into the object itself, so it is valid only while that object lives
  // unchanged. A member holding null is found too, and differs from a missing one.
  return found != object.end() ? &*found : nullptr;
}

// TEXT as one JSON object of a shape this reads, into JSON; returns why it
// is none, or nothing. A record without "schema_version" is of the tools
// before it, whose shape version 1 only added to.
std::optional<std::string> object_of(std::string_view text, Json& json,
                                     Keep keep = nullptr) {
  if (std::optional<std::string> wrong =
          parse_json(text, json, Members::kUnique, keep)) {
    return "not JSON: " + *wrong;
  }
  if (!json.is_object()) {
    return "not a JSON object";
  }
  const auto version = json.find("schema_version");
  // The type is tested before the number is read, so a version written as "1" or 1.0 is refused
  // like a wrong number.
  if (version != json.end() &&
      (!version->is_number_unsigned() ||
       version->get<std::uint64_t>() != kSchemaVersion)) {
    return joined({"a record of schema version ",
                   version->is_number_unsigned()
                       ? std::to_string(version->get<std::uint64_t>())
                       : "that is not a whole number",
                   ", where this confprobe-verdict reads version ",
                   std::to_string(kSchemaVersion)});
  }
  return std::nullopt;
}

// The context of the record JSON, where it has one: each fact of
// "context", of the kind the verdict gives it, with why from "unread"
// where it is null. What is read from the record is kept as plain text,
// as the context's own facts are.
std::optional<Context> context_of(const Json& json) {
  const Json* facts = member(json, "context");
  if (facts == nullptr || !facts->is_object()) {
    return std::nullopt;
  }
  const Json* unread = member(json, "unread");
  Context context;
  for (const auto& [key, value] : facts->items()) {
    // Each fact ends with either a value or a why. The kind starts as text and is replaced below
    // if the table or the JSON value says otherwise.
    Fact fact{plain(key), Fact::Kind::kString, std::nullopt, {}};
    bool known = false;
    for (const FactName& name : fact_names()) {
      if (name.name == key) {
        fact.kind = name.kind;
        known = true;
      }
    }
    // A fact not in the table takes its kind from its JSON type. A known one keeps the table's
    // kind, so a known number recorded as the text "3" gets a why instead of a value.
    if (!known && value.is_boolean()) {
      fact.kind = Fact::Kind::kBool;
    } else if (!known && value.is_number_unsigned()) {
      fact.kind = Fact::Kind::kNumber;
    }
    if (value.is_null()) {
      const Json* why =
          unread != nullptr ? member(*unread, key.c_str()) : nullptr;
      fact.why = why != nullptr && why->is_string()
                     ? plain(why->get_ref<const std::string&>())
                     : "null in the record, which says not why";
    } else if (fact.kind == Fact::Kind::kBool && value.is_boolean()) {
      fact.value = value.get<bool>() ? "true" : "false";
    } else if (fact.kind == Fact::Kind::kNumber && value.is_number_unsigned()) {
      fact.value = std::to_string(value.get<std::uint64_t>());
    } else if (fact.kind == Fact::Kind::kString && value.is_string()) {
      fact.value = plain(value.get_ref<const std::string&>());
    } else if (fact.kind == Fact::Kind::kBool) {
      fact.why = "the record's " + fact.name + " is not true or false";
    } else if (fact.kind == Fact::Kind::kNumber) {
      fact.why = "the record's " + fact.name + " is not a whole number";
    } else {
      fact.why = "the record's " + fact.name + " is not a text";
    }
    context.facts.push_back(std::move(fact));
  }
  const Json* stops = member(json, "stops");
  // The bound keeps the cast to unsigned from cutting the number; a missing or unfit "stops"
  // leaves the context's default and is no error.
  if (stops != nullptr && stops->is_number_unsigned() &&
      stops->get<std::uint64_t>() <= UINT32_MAX) {
    context.stops = static_cast<unsigned>(stops->get<std::uint64_t>());
  }
  return context;
}

// The record's calls into RUN; returns why they are not a run's, or
// nothing. The summary compares error numbers alone; a run judged again
// (WITH_PIDS) needs getpid's pid too.
std::optional<std::string> calls_of(const Json& json, Run& run,
                                    bool with_pids = false) {
  const Json* calls = member(json, "calls");
  if (calls == nullptr) {
    // A record of a run that gave no verdict carries its reason in "error", and that reason is
    // passed on as the message.
    const Json* error = member(json, "error");
    return error != nullptr && error->is_string()
               ? error->get_ref<const std::string&>()
               : "no \"calls\": not a record of confprobe-verdict's";
  }
  if (!calls->is_array() || calls->size() != kCalls) {
    return "\"calls\" is not a list of " + std::to_string(kCalls);
  }
  // Starting from fresh lines drops what run held before. On a later error run is left partly
  // filled, so callers must not use it then.
  run.assign(kCalls, Line{});
  for (std::size_t call = 0; call < kCalls; ++call) {
    const Json& item = (*calls)[call];
    const Json* name = member(item, "call");
    const Json* line = member(item, "line");
    const Json* error = member(item, "errno");
    const std::string_view wanted_name = call_name(call);
    // Calls are matched by position, so the list must be in call_name's order. "errno" must be
    // present even where "line" is false, though its value is then not looked at.
    if (name == nullptr || !name->is_string() ||
        name->get_ref<const std::string&>() != wanted_name || line == nullptr ||
        !line->is_boolean() || error == nullptr) {
      return joined(
          {"\"calls\"[", std::to_string(call), "] is not ", wanted_name, "'s"});
    }
    // The fresh Line stays as not present, which answers_of turns into "none".
    if (!line->get<bool>()) {
      continue;
    }
    // An error number is a whole number written as one: not -0, 1e2 or
    // 1.0, which the library reads as signed or floating numbers.
    if (!error->is_number_unsigned() ||
        error->get<std::uint64_t>() > kMaxErrno) {
      return joined({wanted_name, "'s errno is no error number"});
    }
    Line& read = run[call];
    read.present = true;
    read.error = error->get<std::uint64_t>();
    if (shows_result(call) && with_pids) {
      const Json* pid = member(item, "pid");
      // A failed call needs no pid in the record, as its result is the fixed failure value. A
      // successful one must have a pid above zero.
      if (read.error != 0) {
        read.result = kFailedResult;
      } else if (pid != nullptr && pid->is_number_unsigned() &&
                 pid->get<std::uint64_t>() != 0) {
        read.result = pid->get<std::uint64_t>();
      } else {
        return joined({wanted_name, " succeeded, but its pid is no pid"});
      }
    }
  }
  return std::nullopt;
}

// What the summary reads of a record, the rest read past: its node, door,
// answers and judgement, the expectations, why it is none; and, beside
// those, its context.
bool summary_reads(std::size_t depth, std::string_view name) {
  // Depth 1 holds the record's own members, and depth 3 those of the objects inside "calls" and
  // "expect". A member that record_of or calls_of starts to read for the summary must be named
  // here too, or it will look missing. "pid" is left out because the summary does not ask calls_of
  // for it.
  if (depth == 1) {
    return name == "node" || name == "abi" || name == "calls" ||
           name == "wanted" || name == "expect" || name == "error" ||
           name == "schema_version";
  }
  return depth != 3 || name == "call" || name == "line" || name == "errno" ||
         name == "expect" || name == "met" || name == "judgement";
}
bool summary_reads_context(std::size_t depth, std::string_view name) {
  // The names of facts are not limited to the table, so from depth 2 down every name is kept and
  // only the top level is filtered.
  return summary_reads(depth, name) ||
         (depth == 1 &&
          (name == "context" || name == "unread" || name == "stops")) ||
         depth >= 2;
}

}  // namespace

Record record_of(std::string where, std::string_view text, bool with_context) {
  Record record;
  record.where = std::move(where);
  Json json;
  if (std::optional<std::string> wrong = object_of(
          text, json, with_context ? summary_reads_context : summary_reads)) {
    record.broken = std::move(wrong);
    return record;
  }
  // Node and door are read before the calls, so that a record holding just a node and an error
  // still tells which node failed.
  const Json* node = member(json, "node");
  if (node != nullptr && node->is_string()) {
    record.node = node->get_ref<const std::string&>();
  }
  const Json* abi = member(json, "abi");
  if (abi != nullptr && abi->is_string()) {
    record.abi = abi->get_ref<const std::string&>();
  }
  Run run;
  if (std::optional<std::string> wrong = calls_of(json, run)) {
    record.broken = std::move(wrong);
    return record;
  }
  record.answers = answers_of(run);
  const Json* wanted = member(json, "wanted");
  // Without this judgement the record counts as broken, although its answers are already filled
  // in.
  if (wanted == nullptr || !wanted->is_boolean()) {
    record.broken = "no \"wanted\"";
    return record;
  }
  record.wanted = wanted->get<bool>();
  const Json* expected = member(json, "expect");
  if (expected != nullptr && expected->is_array()) {
    for (const Json& one : *expected) {
      const Json* text = member(one, "expect");
      const Json* met = member(one, "met");
      const Json* judgement = member(one, "judgement");
      // Only expectations plainly recorded as not met are listed; an entry without a text or a
      // true-or-false "met" is passed over. "seccomp=filter" with a judgement becomes
      // "seccomp=filter (...)", and without one stands alone.
      if (text != nullptr && text->is_string() && met != nullptr &&
          met->is_boolean() && !met->get<bool>()) {
        record.unmet.push_back(
            text->get_ref<const std::string&>() +
            (judgement != nullptr && judgement->is_string()
                 ? " (" + judgement->get_ref<const std::string&>() + ")"
                 : ""));
      }
    }
  }
  if (with_context) {
    record.context = context_of(json);
  }
  return record;
}

std::optional<std::string> recorded_run(std::string_view text,
                                        Recorded& recorded) {
  Json json;
  if (std::optional<std::string> wrong = object_of(text, json)) {
    return wrong;
  }
  // Pids are asked for here because the run is judged anew, so a record that the summary accepts
  // may be refused.
  if (std::optional<std::string> wrong = calls_of(json, recorded.run, true)) {
    return wrong;
  }
  const Json* status = member(json, "status");
  // A missing or null status leaves the field empty, as the ending is not known. Others must be
  // whole numbers from 0 to 255, so 256, -1 and "0" are refused.
  if (status != nullptr && status->is_number_unsigned() &&
      status->get<std::uint64_t>() <= 255) {
    recorded.status = static_cast<int>(status->get<std::uint64_t>());
  } else if (status != nullptr && !status->is_null()) {
    return "\"status\" is no exit status";
  }
  const Json* abi = member(json, "abi");
  if (abi != nullptr && abi->is_string()) {
    recorded.abi = plain(abi->get_ref<const std::string&>());
  }
  recorded.context = context_of(json);
  const Json* time = member(json, "time");
  if (time != nullptr && time->is_string()) {
    recorded.time = plain(time->get_ref<const std::string&>());
  }
  return std::nullopt;
}

std::optional<std::string> read_records(
    const std::string& path, const std::function<void(Record&)>& each,
    bool with_context) {
  const bool from_stdin = path == "-";
  const std::string name = input_name(path);
  std::FILE* file = from_stdin ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return name + ": " + std::strerror(errno);
  }
  LineReader lines(file, kLongestRecord);
  std::string line;
  bool too_long = false;
  while (lines.next(line, too_long)) {
    std::string where = name + ":" + std::to_string(lines.number());
    if (too_long) {
      Record record;
      record.where = std::move(where);
      // The namespace is spelled out because the local flag too_long hides the function of that
      // name.
      record.broken = verdict::too_long("the line", kLongestRecord, "a record");
      // The record is local to this pass of the loop, so the callback may move from it but must
      // not keep a reference.
      each(record);
    } else if (line.find_first_not_of(" \t\r") != std::string::npos) {
      Record record = record_of(std::move(where), line, with_context);
      each(record);
    }
  }
  // Standard input was not opened here, so it is left open.
  if (!from_stdin) {
    std::fclose(file);
  }
  // A read error also ends the loop, so it is looked for afterwards. By then the callback has had
  // the records read before it, and the caller must expect both records and a message.
  if (lines.error() != 0) {
    return name + ": " + std::strerror(lines.error());
  }
  return std::nullopt;
}

}  // namespace verdict
