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

Answers answers_of(const Run& run) {
  Answers answers;
  for (const Line& line : run) {
    answers.push_back(line.present ? std::to_string(line.error) : "none");
  }
  return answers;
}

std::string answers_text(const Answers& answers, const Answers* other) {
  std::string out;
  for (std::size_t call = 0; call < kCalls; ++call) {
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
  return found != object.end() ? &*found : nullptr;
}

}  // namespace

Record record_of(std::string where, std::string_view text) {
  Record record{std::move(where), std::nullopt, {}, false,
                std::nullopt,     std::nullopt};
  Json json;
  if (std::optional<std::string> wrong =
          parse_json(text, json, Members::kUnique)) {
    record.broken = "not JSON: " + *wrong;
    return record;
  }
  if (!json.is_object()) {
    record.broken = "not a JSON object";
    return record;
  }
  const Json* node = member(json, "node");
  if (node != nullptr && node->is_string()) {
    record.node = node->get_ref<const std::string&>();
  }
  const Json* abi = member(json, "abi");
  if (abi != nullptr && abi->is_string()) {
    record.abi = abi->get_ref<const std::string&>();
  }
  const Json* calls = member(json, "calls");
  if (calls == nullptr) {
    const Json* error = member(json, "error");
    record.broken = error != nullptr && error->is_string()
                        ? error->get_ref<const std::string&>()
                        : "no \"calls\": not a record of confprobe-verdict's";
    return record;
  }
  if (!calls->is_array() || calls->size() != kCalls) {
    record.broken = "\"calls\" is not a list of " + std::to_string(kCalls);
    return record;
  }
  for (std::size_t call = 0; call < kCalls; ++call) {
    const Json& item = (*calls)[call];
    const Json* name = member(item, "call");
    const Json* line = member(item, "line");
    const Json* error = member(item, "errno");
    const std::string_view wanted_name = call_name(call);
    if (name == nullptr || !name->is_string() ||
        name->get_ref<const std::string&>() != wanted_name || line == nullptr ||
        !line->is_boolean() || error == nullptr) {
      record.broken = joined(
          {"\"calls\"[", std::to_string(call), "] is not ", wanted_name, "'s"});
      return record;
    }
    // An error number is a whole number written as one: not -0, 1e2 or
    // 1.0, which the library reads as signed or floating numbers.
    if (!line->get<bool>()) {
      record.answers.emplace_back("none");
    } else if (error->is_number_unsigned() &&
               error->get<std::uint64_t>() <= kMaxErrno) {
      record.answers.push_back(std::to_string(error->get<std::uint64_t>()));
    } else {
      record.broken = joined({wanted_name, "'s errno is no error number"});
      return record;
    }
  }
  const Json* wanted = member(json, "wanted");
  if (wanted == nullptr || !wanted->is_boolean()) {
    record.broken = "no \"wanted\"";
    return record;
  }
  record.wanted = wanted->get<bool>();
  return record;
}

std::optional<std::string> read_records(const std::string& path,
                                        std::vector<Record>& records) {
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
      Record record{std::move(where), std::nullopt, {}, false,
                    std::nullopt,     std::nullopt};
      record.broken = verdict::too_long("the line", kLongestRecord, "a record");
      records.push_back(std::move(record));
    } else if (line.find_first_not_of(" \t\r") != std::string::npos) {
      records.push_back(record_of(std::move(where), line));
    }
  }
  if (!from_stdin) {
    std::fclose(file);
  }
  if (lines.error() != 0) {
    return name + ": " + std::strerror(lines.error());
  }
  return std::nullopt;
}

}  // namespace verdict
