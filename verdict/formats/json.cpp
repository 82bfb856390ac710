// SPDX-License-Identifier: Apache-2.0
// The verdict as a record: one line of JSON (JSON Lines), which --summary
// and any JSON reader take back.
#include "../json.h"

#include <string>

#include "../errors.h"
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

// The context's facts and, apart, why those that could not be read were
// not, into OUT.
void put_context(const Context& context, Json& out) {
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
  out["unread"] = std::move(unread);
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
  Json out;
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
  if (report.context != nullptr) {
    put_context(*report.context, out);
    if (!report.abi_unread.empty()) {
      out["unread"]["abi"] = report.abi_unread;
    }
    out["stops"] = report.context->stops;
  }
  return dump_json(out) + "\n";
}

// A record without "calls", as a node that gave none: --summary reads its
// "error" as why.
std::string json_failed(const Failure& failure) {
  Json out;
  out["error"] = failure.why;
  out["wanted"] = false;
  if (failure.context != nullptr) {
    put_context(*failure.context, out);
    out["stops"] = failure.context->stops;
  }
  return dump_json(out) + "\n";
}

}  // namespace verdict
