// SPDX-License-Identifier: Apache-2.0
// The verdict as a record: one line of JSON (JSON Lines), which --summary
// and any JSON reader take back.
#include "../json.h"

#include <string>

#include "../errors.h"
#include "../records.h"
#include "format.h"

namespace verdict {

namespace {

// FACT's value as JSON: a number, true or false, or a text.
Json value_of(Fact::Kind kind, const std::string& value) {
  if (kind == Fact::Kind::kNumber) {
    return std::stoull(value);
  }
  if (kind == Fact::Kind::kBool) {
    return value == "true";
  }
  return value;
}

// What every record starts with: the version of its shape, the tool that
// wrote it and when the run was made (null where it is not known).
Json record_head(const std::optional<std::string>& time) {
  Json out = Json::object();
  out["schema_version"] = kSchemaVersion;
  out["tool_version"] = CONFPROBE_VERSION;
  out["time"] = time ? Json(*time) : Json(nullptr);
  return out;
}

// Lines read from a file carry no context: each member that --run fills
// in is there, null, and "unread" says why.
constexpr const char* kNoContext =
    "the lines were read from a file, not run by --run";

// The context's facts and, apart, why those that could not be read were
// not, into OUT; where there is none, the same members, null.
void put_context(const Context* given, const std::optional<std::string>& time,
                 Json& out, const char* none = kNoContext) {
  if (given == nullptr) {
    out["node"] = nullptr;
    out["context"] = nullptr;
    out["unread"] = Json::object();
    out["unread"]["context"] = none;
    if (!time) {
      out["unread"]["time"] = none == kNoContext
                                  ? "the lines were read from a file, which "
                                    "says not when they ran"
                                  : none;
    }
    out["stops"] = nullptr;
    return;
  }
  const Context& context = *given;
  const std::optional<std::string> node = node_of(context);
  out["node"] = node ? Json(*node) : Json(nullptr);
  Json facts = Json::object();
  Json unread = Json::object();
  for (const Fact& fact : context.facts) {
    if (!fact.value) {
      facts[fact.name] = nullptr;
      unread[fact.name] = fact.why;
    } else {
      facts[fact.name] = value_of(fact.kind, *fact.value);
    }
  }
  out["context"] = std::move(facts);
  if (!time) {
    unread["time"] = "the record judged again says not when its run was made";
  }
  out["unread"] = std::move(unread);
  out["stops"] = context.stops;
}

}  // namespace

std::string json_of(const Report& report) {
  Json calls = Json::array();
  for (std::size_t call = 0; call < kCalls; ++call) {
    const Line& line = report.run[call];
    const Judged& judged = report.verdict.calls[call];
    Json one;
    one["call"] = call_name(call);
    one["line"] = line.present;
    if (shows_result(call)) {
      one["pid"] =
          line.present && line.error == 0 ? Json(line.result) : Json(nullptr);
    }
    one["errno"] = line.present ? Json(line.error) : Json(nullptr);
    const std::optional<std::string> name =
        line.present ? error_name(line.error) : std::nullopt;
    one["errno_name"] = name ? Json(*name) : Json(nullptr);
    one["lsm_refusal"] =
        line.present ? Json(lsm_refusal(call, line)) : Json(nullptr);
    if (report.baseline) {
      one["baseline_errno"] = (*report.baseline)[call].error;
    }
    one["meaning"] = judged.answer;
    one["want"] = report.want[call];
    one["wanted"] = judged.wanted;
    switch (judged.by) {
      case RefusedBy::kConfinement:
        one["refused_by"] = "confinement";
        break;
      case RefusedBy::kKernel:
        one["refused_by"] = "kernel";
        break;
      case RefusedBy::kUnknown:
        one["refused_by"] = nullptr;
        break;
    }
    one["judgement"] = judged.judgement;
    calls.push_back(std::move(one));
  }
  Json out = record_head(report.time);
  out["calls"] = std::move(calls);
  out["status"] = report.status ? Json(*report.status) : Json(nullptr);
  out["wanted"] = report.verdict.wanted;
  out["summary"] = report.verdict.summary;
  out["abi"] = report.abi ? Json(*report.abi) : Json(nullptr);
  // Each expectation of the context, what was read and whether it is met.
  Json expected = Json::array();
  for (const Checked& one : report.verdict.expected) {
    Json each;
    each["expect"] = one.expect;
    each["fact"] = one.fact;
    each["value"] = one.value ? value_of(one.kind, *one.value) : Json(nullptr);
    each["met"] = one.met;
    each["judgement"] = one.judgement;
    expected.push_back(std::move(each));
  }
  out["expect"] = std::move(expected);
  put_context(report.context, report.time, out);
  if (!report.abi_unread.empty()) {
    out["unread"]["abi"] = report.abi_unread;
  }
  return dump_json(out) + "\n";
}

// A record without "calls", as a node that gave none: --summary reads its
// "error" as why.
std::string json_failed(const Failure& failure) {
  Json out = record_head(failure.time);
  out["error"] = failure.why;
  out["wanted"] = false;
  put_context(failure.context, failure.time, out,
              "there was no run whose context could be read");
  return dump_json(out) + "\n";
}

}  // namespace verdict
