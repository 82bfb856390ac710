// SPDX-License-Identifier: Apache-2.0
// confprobe-verdict's rooms by their own functions: reading the lines, the
// judgement, the JSON reader and records, the bounded line reader, --want
// and the printable filter. Each a table of cases; the programs end to end
// are the shell tests' (tests/verdict/*.sh).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "door.h"
#include "io.h"
#include "json.h"
#include "judge.h"
#include "lines.h"
#include "options.h"
#include "records.h"
#include "summary.h"
#include "text.h"

namespace verdict {
namespace {

// The probe's lines for values as a row gives them: an error number, a
// pid for getpid ("-E" where it failed with E), or "" for no line.
std::string lines_of(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t call = 0; call < values.size(); ++call) {
    const std::string& value = values[call];
    if (value.empty()) {
      continue;
    }
    std::string line{kProbeFormats[call]};
    std::string first = value;
    std::string second = value;
    if (shows_result(call)) {
      const bool failed = value[0] == '-';
      first = failed ? std::to_string(kFailedResult) : value;
      second = failed ? value.substr(1) : "0";
    }
    line.replace(line.find("%s"), 2, first);
    if (shows_result(call)) {
      line.replace(line.find("%s"), 2, second);
    }
    out += line + "\n";
  }
  return out;
}

// A case's test name: its words, each character that gtest's names cannot
// hold as "_".
struct NamedByWhat {
  template <typename Info>
  std::string operator()(const Info& info) const {
    std::string name;
    for (const char c : std::string_view{info.param.what}) {
      name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name;
  }
};

// ---- Reading the lines
// -------------------------------------------------------

struct LinesCase {
  const char* what;
  std::string text;
  // Why it is not the probe's output (a part of the message), or "" where
  // it is, and then what each call's line holds: "" for none.
  const char* wrong;
  std::vector<std::string> read;
};
// As gtest and CTest's list of tests show a case: by its words.
void PrintTo(const LinesCase& one, std::ostream* out) { *out << one.what; }

class ReadRun : public ::testing::TestWithParam<LinesCase> {};

TEST_P(ReadRun, ReadsTheProbesLinesAndNothingElse) {
  const LinesCase& one = GetParam();
  verdict::Run run;
  const std::optional<std::string> wrong = read_run(one.text, run);
  const std::string said = wrong.value_or("");
  if (*one.wrong != '\0') {
    ASSERT_TRUE(wrong.has_value()) << "read as the probe's output";
    EXPECT_NE(said.find(one.wrong), std::string::npos) << said;
    return;
  }
  ASSERT_FALSE(wrong.has_value()) << said;
  ASSERT_EQ(run.size(), kCalls);
  for (std::size_t call = 0; call < kCalls; ++call) {
    const Line& line = run[call];
    std::string seen;
    if (line.present) {
      seen = shows_result(call) && line.error == 0
                 ? std::to_string(line.result)
                 : (shows_result(call) ? "-" : "") + std::to_string(line.error);
    }
    EXPECT_EQ(seen, one.read[call]) << call_name(call);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadRun,
    ::testing::Values(
        LinesCase{"a whole run",
                  lines_of({"1", "1", "1", "42"}),
                  "",
                  {"1", "1", "1", "42"}},
        LinesCase{"a refused getpid",
                  lines_of({"1", "38", "13", "-1"}),
                  "",
                  {"1", "38", "13", "-1"}},
        LinesCase{
            "cut short", lines_of({"1", "", "", ""}), "", {"1", "", "", ""}},
        LinesCase{"a line dropped",
                  lines_of({"1", "", "1", "7"}),
                  "",
                  {"1", "", "1", "7"}},
        LinesCase{"no line feed at the end",
                  "bpf_errno=1 (want 1=EPERM)",
                  "",
                  {"1", "", "", ""}},
        LinesCase{"nothing", "", "", {"", "", "", ""}},
        LinesCase{"out of order",
                  lines_of({"", "1", "", ""}) + lines_of({"1", "", "", ""}),
                  "line 2, bpf's, comes after keyctl's",
                  {}},
        LinesCase{"a carriage return",
                  "bpf_errno=1 (want 1=EPERM)\r\n",
                  "line 1 holds a carriage return",
                  {}},
        LinesCase{"a leading zero",
                  "bpf_errno=01 (want 1=EPERM)\n",
                  "line 1 is not one of the probe's",
                  {}},
        LinesCase{"past the largest error",
                  "bpf_errno=4096 (want 1=EPERM)\n",
                  "past the kernel's largest, 4095",
                  {}},
        LinesCase{"past 2^64-1",
                  "getpid=18446744073709551616 errno=0 (want pid>0 errno=0)\n",
                  "past 2^64-1",
                  {}},
        LinesCase{"pid 0",
                  "getpid=0 errno=0 (want pid>0 errno=0)\n",
                  "succeeded with 0, which is no pid",
                  {}},
        LinesCase{"a failed getpid with a pid",
                  "getpid=7 errno=1 (want pid>0 errno=0)\n",
                  "failed, but its result is 7",
                  {}},
        LinesCase{"an empty line", "\n", "line 1 is empty", {}},
        LinesCase{"control bytes, quoted printable",
                  "\x1b[2J\n",
                  "line 1 is not one of the probe's: \"\\x1b[2J\"",
                  {}}),
    NamedByWhat{});

// ---- The judgement
// -------------------------------------------------------------

struct JudgeCase {
  const char* what;
  std::vector<std::string> values;
  std::optional<int> status;
  std::vector<std::string> baseline;  // empty: none
  bool wanted;
  const char* summary;
  const char* judged;  // a part of one call's judgement or answer
};
// As gtest and CTest's list of tests show a case: by its words.
void PrintTo(const JudgeCase& one, std::ostream* out) { *out << one.what; }

class Judge : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(Judge, SaysWhatHappenedAndWhetherItIsWanted) {
  const JudgeCase& one = GetParam();
  verdict::Run run;
  ASSERT_FALSE(read_run(lines_of(one.values), run));
  std::optional<verdict::Run> baseline;
  if (!one.baseline.empty()) {
    baseline.emplace();
    ASSERT_FALSE(read_run(lines_of(one.baseline), *baseline));
  }
  const Verdict verdict = judge(run, one.status, baseline, default_want());
  EXPECT_EQ(verdict.wanted, one.wanted);
  EXPECT_EQ(verdict.summary, one.summary);
  std::string all;
  for (const Judged& judged : verdict.calls) {
    all += judged.answer + ": " + judged.judgement + "\n";
  }
  EXPECT_NE(all.find(one.judged), std::string::npos) << all;
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, Judge,
    ::testing::Values(
        JudgeCase{"all refused",
                  {"1", "1", "1", "9"},
                  0,
                  {},
                  true,
                  "as wanted: bpf, keyctl, ptrace and getpid",
                  "succeeded, pid 9: as wanted"},
        JudgeCase{"reached the kernel",
                  {"22", "22", "0", "9"},
                  0,
                  {},
                  false,
                  "NOT as wanted: bpf, keyctl and ptrace",
                  "reached the kernel, which rejected its zero arguments"},
        JudgeCase{"killed at keyctl",
                  {"1", "", "", ""},
                  159,
                  {},
                  false,
                  "NOT as wanted: keyctl, ptrace and getpid",
                  "killed at this call by SIGSYS (status 159), as a seccomp "
                  "filter kills"},
        JudgeCase{"cut short with no status",
                  {"1", "", "", ""},
                  std::nullopt,
                  {},
                  false,
                  "NOT as wanted: keyctl, ptrace and getpid",
                  "the run ended before it"},
        JudgeCase{"a bad status after the lines",
                  {"1", "1", "1", "9"},
                  3,
                  {},
                  false,
                  "NOT as wanted: the run ended with status 3 after its lines",
                  "as wanted"},
        JudgeCase{"the kernel refused bpf",
                  {"1", "1", "1", "9"},
                  0,
                  {"1", "22", "0", "2"},
                  false,
                  "NOT as wanted: bpf",
                  "as without the confinement: NOT as wanted: the kernel's "
                  "own refusal"},
        JudgeCase{"an LSM refused ptrace",
                  {"1", "1", "13", "9"},
                  0,
                  {},
                  false,
                  "NOT as wanted: ptrace",
                  "as a security module such as AppArmor refuses"}),
    NamedByWhat{});

// ---- JSON
// ------------------------------------------------------------------------

// N arrays, one inside the other.
std::string nested(std::size_t n) {
  return std::string(n, '[') + std::string(n, ']');
}

struct JsonCase {
  const char* what;
  std::string text;
  const char* wrong;  // the whole message, or "" where it is taken
  Members members = Members::kAny;
};
// As gtest and CTest's list of tests show a case: by its words.
void PrintTo(const JsonCase& one, std::ostream* out) { *out << one.what; }

class ReadJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(ReadJson, TakesValidTextAndSaysWhereTheRestGoesWrong) {
  const JsonCase& one = GetParam();
  Json value;
  const std::optional<std::string> wrong =
      parse_json(one.text, value, one.members);
  EXPECT_EQ(wrong.value_or(""), one.wrong);
}

INSTANTIATE_TEST_SUITE_P(
    Json, ReadJson,
    ::testing::Values(
        JsonCase{"at the nesting limit", nested(kDeepest), ""},
        JsonCase{"past it", nested(kDeepest + 1),
                 "nesting deeper than 32 at byte 33"},
        JsonCase{"past it, after a string with brackets and a quote",
                 "[\"[[[\\\"\"," + nested(kDeepest),
                 "nesting deeper than 32 at byte 41"},
        JsonCase{"a surrogate pair", R"(["\ud83d\ude00"])", ""},
        JsonCase{"a high surrogate alone", R"(["\ud800"])",
                 "a lone surrogate at byte 9"},
        JsonCase{"a high surrogate before another escape",
                 R"(["\ud800\u0041"])", "a lone surrogate at byte 14"},
        JsonCase{"a low surrogate alone", R"(["\udc00"])",
                 "a lone surrogate at byte 8"},
        JsonCase{"invalid UTF-8", "[\"\xc3\x28\"]",
                 "text that is not UTF-8 at byte 4"},
        JsonCase{"an overlong encoding", "[\"\xc0\xaf\"]",
                 "text that is not UTF-8 at byte 3"},
        JsonCase{"a NUL in a string", std::string("[\"a\0\"]", 6),
                 "a NUL byte at byte 4"},
        JsonCase{"a control character in a string", "[\"a\x01\"]",
                 "a control character in a string at byte 4"},
        JsonCase{"a NUL after the value", std::string("123\0x", 5),
                 "a NUL byte at byte 4"},
        JsonCase{"a NUL after a fault", std::string("[1,]\0", 5),
                 "text that is not JSON at byte 4"},
        JsonCase{"a NUL where a value is due", std::string("[1,\0]", 5),
                 "a NUL byte at byte 4"},
        JsonCase{"-0", "-0", ""}, JsonCase{"1e2", "1e2", ""},
        JsonCase{"01", "01", "text after the value at byte 2"},
        JsonCase{"01 in an array", "[01]", "text that is not JSON at byte 3"},
        JsonCase{"text after the value", "{} x",
                 "text after the value at byte 4"},
        JsonCase{"a second value", "1 2", "text after the value at byte 3"},
        JsonCase{"no value", "", "no value at byte 1"},
        JsonCase{"garbage", "garbage", "no value at byte 1"},
        JsonCase{"cut short", R"({"a":)",
                 "the text ends before the value does at byte 6"},
        JsonCase{"a number past a double", "[1e400]",
                 "a number too large at byte 6"},
        JsonCase{"a duplicate key", R"({"a":1,"a":2})", ""},
        JsonCase{"a duplicate key in a record", R"({"a":1,"b":{"a":1,"a":2}})",
                 "the member name \"a\" twice in one object", Members::kUnique},
        JsonCase{"the same key in two objects", R"([{"a":1},{"a":2}])", "",
                 Members::kUnique}),
    NamedByWhat{});

TEST(Json, KeepsNumbersAsWritten) {
  Json value;
  ASSERT_FALSE(parse_json("[-0, 1e2, 7, 18446744073709551615]", value));
  EXPECT_FALSE(value[0].is_number_unsigned());
  EXPECT_TRUE(value[1].is_number_float());
  EXPECT_TRUE(value[2].is_number_unsigned());
  EXPECT_EQ(value[3].get<std::uint64_t>(), UINT64_MAX);
}

TEST(Json, DecodesASurrogatePairAndWritesItBack) {
  Json value;
  ASSERT_FALSE(parse_json(R"(["\ud83d\ude00"])", value));
  EXPECT_EQ(value[0].get<std::string>(), "\xf0\x9f\x98\x80");
  EXPECT_EQ(dump_json(value), "[\"\xf0\x9f\x98\x80\"]");
}

TEST(Json, WritesInvalidUtf8AsReplacementCharacters) {
  EXPECT_EQ(dump_json(Json("a\xff")), "\"a\xef\xbf\xbd\"");
  EXPECT_EQ(dump_json(Json(std::string("\x1b\0", 2))), R"("\u001b\u0000")");
}

// ---- Records
// ---------------------------------------------------------------------

// A record of a run that answered ERRNO at every call, with TAIL spliced in
// before its closing brace.
std::string record(std::string_view bpf_errno, std::string_view tail = "") {
  return joined({R"({"calls":[{"call":"bpf","line":true,"errno":)", bpf_errno,
                 R"(},{"call":"keyctl","line":true,"errno":1},)",
                 R"({"call":"ptrace","line":true,"errno":1},)",
                 R"({"call":"getpid","line":true,"errno":0}],"wanted":true)",
                 tail, "}"});
}

struct RecordCase {
  const char* what;
  std::string text;
  const char* broken;  // "" where it is a record
  const char* answers;
};
// As gtest and CTest's list of tests show a case: by its words.
void PrintTo(const RecordCase& one, std::ostream* out) { *out << one.what; }

class ReadRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(ReadRecord, TakesRecordsAndNamesWhatIsWrong) {
  const RecordCase& one = GetParam();
  const Record read = record_of("x:1", one.text);
  EXPECT_EQ(read.broken.value_or(""), one.broken);
  if (!read.broken) {
    EXPECT_EQ(answers_text(read.answers), one.answers);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Records, ReadRecord,
    ::testing::Values(
        RecordCase{"a record", record("1", R"(,"node":"n1")"), "",
                   "bpf=1 keyctl=1 ptrace=1 getpid=0"},
        RecordCase{"errno -0", record("-0"), "bpf's errno is no error number",
                   ""},
        RecordCase{"errno 1e2", record("1e2"), "bpf's errno is no error number",
                   ""},
        RecordCase{"errno 1.0", record("1.0"), "bpf's errno is no error number",
                   ""},
        RecordCase{"errno 01", record("01"),
                   "not JSON: text that is not JSON at byte 46", ""},
        RecordCase{"errno past the largest", record("4096"),
                   "bpf's errno is no error number", ""},
        RecordCase{"two nodes in one", record("1", R"(,"node":"a","node":"b")"),
                   "not JSON: the member name \"node\" twice in one object",
                   ""},
        RecordCase{"a lone surrogate in a node",
                   record("1", R"(,"node":"\ud800\u0041")"),
                   "not JSON: a lone surrogate at byte 202", ""},
        RecordCase{"a node that gave none",
                   R"({"node":"n2","error":"no pod ran"})", "no pod ran", ""},
        RecordCase{"not an object", "[]", "not a JSON object", ""},
        RecordCase{"three calls", R"({"calls":[1,2,3],"wanted":true})",
                   "\"calls\" is not a list of 4", ""}),
    NamedByWhat{});

TEST(Records, NodesThatDifferInAnEscapeStayApart) {
  const Record a = record_of("x:1", record("1", R"(,"node":"\u0041")"));
  const Record b = record_of("x:2", record("1", R"(,"node":"\u0042")"));
  ASSERT_FALSE(a.broken);
  ASSERT_FALSE(b.broken);
  EXPECT_EQ(a.node, "A");
  EXPECT_EQ(b.node, "B");
}

TEST(Summary, ShowsNodesAsPrintableTextAndSaysWhyThereIsNoVerdict) {
  const std::vector<Record> records{record_of(
      "x:1", R"({"node":"evil\u001b]0;x\u0007","error":"gone\u001b[2J"})")};
  const Summary summary = summarize(records, std::nullopt);
  EXPECT_EQ(summary.worst, kNoVerdict);
  EXPECT_NE(summary.report.find("no record: evil\\x1b]0;x\\x07: gone\\x1b[2J"),
            std::string::npos)
      << summary.report;
  EXPECT_EQ(summary.report.find('\x1b'), std::string::npos);
  EXPECT_FALSE(summary.why.empty());
}

// ---- Doors into the kernel -------------------------------------------------

// A record of NODE through DOOR whose calls answer BPF, KEYCTL and PTRACE.
Record door_record(const char* node, const char* door, int bpf, int keyctl,
                   int ptrace) {
  const std::string text = joined(
      {R"({"calls":[{"call":"bpf","line":true,"errno":)", std::to_string(bpf),
       R"(},{"call":"keyctl","line":true,"errno":)", std::to_string(keyctl),
       R"(},{"call":"ptrace","line":true,"errno":)", std::to_string(ptrace),
       R"(},{"call":"getpid","line":true,"errno":0}],"wanted":true,"node":")",
       node, R"(","abi":")", door, R"("})"});
  Record read = record_of("x:1", text);
  EXPECT_FALSE(read.broken) << text;
  return read;
}

TEST(Summary, NamesANodeWhoseDoorAnswersOtherwiseThanItsNativeOne) {
  const std::vector<Record> records{
      door_record("n1", "x86_64", 1, 1, 1),  door_record("n1", "i386", 1, 1, 0),
      door_record("n2", "x86_64", 1, 1, 1),  door_record("n2", "i386", 1, 1, 1),
      door_record("n3", "aarch64", 1, 1, 1), door_record("n3", "arm", 38, 1, 1),
  };
  const std::string report = summarize(records, std::nullopt).report;
  for (const char* said :
       {"door: n1: ptrace refused natively, went through by i386\n",
        "door: n3: bpf refused with 1 natively, with 38 by arm\n",
        // Each door's answers are set against its own door's.
        "through i386: no one answer is most nodes':\n",
        "through x86_64: most (2 of 2) answer: bpf=1 keyctl=1 ptrace=1 "
        "getpid=0\n"}) {
    EXPECT_NE(report.find(said), std::string::npos) << said << report;
  }
  EXPECT_EQ(report.find("door: n2"), std::string::npos) << report;
}

struct DoorCase {
  const char* what;
  std::string path;
  const char* door;  // "" where it cannot be told
  const char* why;   // what the message says then
};

void PrintTo(const DoorCase& c, std::ostream* os) { *os << c.what; }

class DoorOfProgram : public testing::TestWithParam<DoorCase> {};

TEST_P(DoorOfProgram, ReadsTheElfHeader) {
  const DoorCase& one = GetParam();
  std::string door;
  const std::optional<std::string> why = door_of_program(one.path, door);
  if (*one.door != '\0') {
    EXPECT_EQ(why, std::nullopt);
    EXPECT_EQ(door, one.door);
  } else {
    const std::string said = why.value_or("");
    EXPECT_NE(said.find(one.why), std::string::npos) << said;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Probes, DoorOfProgram,
    testing::Values(
        DoorCase{"x86_64", CONFPROBE_BUILD "/confprobe", "x86_64", ""},
        DoorCase{"i386", CONFPROBE_BUILD "/confprobe-i386", "i386", ""},
        DoorCase{"x32", CONFPROBE_BUILD "/confprobe-x32", "x32", ""},
        DoorCase{"aarch64", CONFPROBE_AARCH64_BUILD "/confprobe", "aarch64",
                 ""},
        DoorCase{"arm", CONFPROBE_AARCH64_BUILD "/confprobe-arm", "arm", ""},
        DoorCase{"a script", CONFPROBE_SOURCE "/scripts/dist", "",
                 "is no ELF executable"},
        DoorCase{"no such file", CONFPROBE_BUILD "/no-such-probe", "",
                 "No such file or directory"}),
    NamedByWhat{});

// ---- Bounded input
// ------------------------------------------------------------------

TEST(LineReader, HoldsNoMoreThanItsBoundOfALongLine) {
  std::string text(1000, 'a');
  text += "\nshort\nlast";
  std::FILE* file = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(file, nullptr);
  LineReader lines(file, 10);
  std::string line;
  bool too_long = false;
  ASSERT_TRUE(lines.next(line, too_long));
  EXPECT_TRUE(too_long);
  EXPECT_EQ(line, std::string(10, 'a'));
  ASSERT_TRUE(lines.next(line, too_long));
  EXPECT_FALSE(too_long);
  EXPECT_EQ(line, "short");
  ASSERT_TRUE(lines.next(line, too_long));
  EXPECT_EQ(line, "last");
  EXPECT_EQ(lines.number(), 3U);
  EXPECT_FALSE(lines.next(line, too_long));
  std::fclose(file);
}

// ---- --want
// -----------------------------------------------------------------------

struct WantCase {
  const char* what;
  const char* text;
  const char* wrong;  // a part of the message, or ""
  std::vector<std::uint64_t> keyctl;
};
// As gtest and CTest's list of tests show a case: by its words.
void PrintTo(const WantCase& one, std::ostream* out) { *out << one.what; }

class ParseWant : public ::testing::TestWithParam<WantCase> {};

TEST_P(ParseWant, TakesErrorsByNumberAndName) {
  const WantCase& one = GetParam();
  Want want = default_want();
  const std::optional<std::string> wrong = parse_want(one.text, want);
  const std::string said = wrong.value_or("");
  if (*one.wrong != '\0') {
    ASSERT_TRUE(wrong.has_value());
    EXPECT_NE(said.find(one.wrong), std::string::npos) << said;
    return;
  }
  ASSERT_FALSE(wrong.has_value()) << said;
  EXPECT_EQ(want[1], one.keyctl);
}

INSTANTIATE_TEST_SUITE_P(
    Want, ParseWant,
    ::testing::Values(
        WantCase{"numbers", "keyctl=1,38", "", {1, 38}},
        WantCase{"names", "keyctl=EPERM,ENOSYS", "", {1, 38}},
        WantCase{"an alias", "keyctl=EWOULDBLOCK", "", {11}},
        WantCase{"success", "keyctl=0", "", {0}},
        WantCase{"past the largest", "keyctl=4096", "from 0 to 4095", {}},
        WantCase{"none", "keyctl=", "from 0 to 4095", {}},
        WantCase{"a comma at the end", "keyctl=1,", "from 0 to 4095", {}},
        WantCase{
            "no such name", "keyctl=EPRM", "no error is named \"EPRM\"", {}},
        WantCase{"no such call", "read=1", "CALL one of bpf, keyctl", {}},
        WantCase{"no equals sign", "keyctl", "--want takes CALL=E", {}},
        WantCase{"an escape", "\x1b=1", "\"\\x1b=1\"", {}}),
    NamedByWhat{});

// ---- Printable text
// ------------------------------------------------------------------

TEST(Printable, WritesWhatIsNotPrintableAsEscapes) {
  EXPECT_EQ(printable("node-1"), "node-1");
  EXPECT_EQ(printable("a\x1b[2J\\b\xff"), "a\\x1b[2J\\x5cb\\xff");
  EXPECT_EQ(printable(std::string(300, 'x')), std::string(256, 'x') + "...");
  EXPECT_EQ(in_quotes("say \"hi\""), "\"say \\x22hi\\x22\"");
  EXPECT_EQ(in_quotes(std::string(70, 'y')),
            "\"" + std::string(60, 'y') + "\"...");
}

}  // namespace
}  // namespace verdict
