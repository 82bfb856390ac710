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

#include "context.h"
#include "door.h"
#include "expect.h"
#include "formats/format.h"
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
  // VALUES goes by position: its index picks the call's format, so an entry's place in the list,
  // not its text, says which call it answers for.
  std::string out;
  for (std::size_t call = 0; call < values.size(); ++call) {
    const std::string& value = values[call];
    // The index still moves on past an empty entry, so {"1", "", "1", "7"} leaves out keyctl's
    // line while the later values keep their own formats.
    if (value.empty()) {
      continue;
    }
    // Braces make a fresh string from the format, so the replacements below edit a copy and the
    // next call of this helper finds the format unchanged.
    std::string line{kProbeFormats[call]};
    std::string first = value;
    std::string second = value;
    // A call that shows its result has two fields to fill. "42" becomes result 42 with errno 0,
    // while "-1" becomes the result kFailedResult with errno 1, the minus sign being this helper's
    // mark for failure and no part of the number.
    if (shows_result(call)) {
      const bool failed = value[0] == '-';
      first = failed ? std::to_string(kFailedResult) : value;
      second = failed ? value.substr(1) : "0";
    }
    // Each find takes the first "%s" still there, so the result has to go in before the error
    // number. A format with no "%s" left would make replace throw std::out_of_range, which fails
    // the test that asked for the line.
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
  // The operator is a template so that one struct names the cases of every table here: it needs no
  // more of a parameter than a member called what. gtest wants the names within a table to differ,
  // so two cases must not differ in punctuation alone: "a-b" and "a b" would both come out as
  // "a_b".
  template <typename Info>
  std::string operator()(const Info& info) const {
    std::string name;
    for (const char c : std::string_view{info.param.what}) {
      // The cast matters because isalnum is undefined for a negative char, which a byte past 0x7f
      // is where char is signed.
      name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name;
  }
};

// ---- Reading the lines
// -------------------------------------------------------

struct LinesCase {
  // The case's words, which NamedByWhat also turns into the test's name: "past 2^64-1" becomes
  // past_2_64_1.
  const char* what;
  std::string text;
  // Why it is not the probe's output (a part of the message), or "" where
  // it is, and then what each call's line holds: "" for none.
  const char* wrong;
  // Written in the form that lines_of() takes. A case that is the probe's output needs an entry
  // for each of the kCalls calls, as the test indexes the list by call; a refused case may leave
  // it empty, since the test returns before reading it.
  std::vector<std::string> read;
};
// As gtest and CTest's list of tests show a case: by its words.
void PrintTo(const LinesCase& one, std::ostream* out) { *out << one.what; }

// The fixture holds no state. It exists because TEST_P and INSTANTIATE_TEST_SUITE_P find each
// other by its name, and it ties that name to the type of the table's rows.
class ReadRun : public ::testing::TestWithParam<LinesCase> {};

TEST_P(ReadRun, ReadsTheProbesLinesAndNothingElse) {
  const LinesCase& one = GetParam();
  // The name is qualified because the test's class derives from testing::Test, which has a member
  // called Run that would hide the type.
  verdict::Run run;
  const std::optional<std::string> wrong = read_run(one.text, run);
  const std::string said = wrong.value_or("");
  // An empty WRONG marks a case that has to be read, so this picks which half of the test applies.
  // A refused case is checked by a part of its message and nothing is asked of what was put in
  // run.
  if (*one.wrong != '\0') {
    ASSERT_TRUE(wrong.has_value()) << "read as the probe's output";
    EXPECT_NE(said.find(one.wrong), std::string::npos) << said;
    return;
  }
  ASSERT_FALSE(wrong.has_value()) << said;
  // This has to be an ASSERT: the loop below indexes run up to kCalls, and an EXPECT would go on
  // into it with a wrong size.
  ASSERT_EQ(run.size(), kCalls);
  for (std::size_t call = 0; call < kCalls; ++call) {
    const Line& line = run[call];
    // Rebuilds the value that lines_of() would have been given, so a row can state both sides
    // alike. A missing line stays "", a getpid that succeeded gives its pid ("42"), one that
    // failed with 1 gives "-1", and any other call gives its bare error number.
    std::string seen;
    if (line.present) {
      seen = shows_result(call) && line.error == 0
                 ? std::to_string(line.result)
                 : (shows_result(call) ? "-" : "") + std::to_string(line.error);
    }
    EXPECT_EQ(seen, one.read[call]) << call_name(call);
  }
}

// The good rows include runs that stop early or lack a line, so a missing line is not an error of
// reading, while a line in the wrong place is. "Out of order" joins two texts, keyctl's line and
// then bpf's, which makes bpf's the second line, as the message says. The numeric rows sit one
// past a limit: 4096 against 4095, and 18446744073709551616, which is 2^64, against 2^64-1.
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
  // The run's answers as lines_of() takes them, in the order bpf, keyctl, ptrace, getpid.
  std::vector<std::string> values;
  // The status the run ended with, or nullopt where it is not known; the two rows that are cut
  // short differ in this and get different judgements.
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
  // Passes where read_run() has no complaint. A failure here means that the row itself is
  // malformed, so the judgement below would say nothing.
  ASSERT_FALSE(read_run(lines_of(one.values), run));
  std::optional<verdict::Run> baseline;
  if (!one.baseline.empty()) {
    // The optional needs a Run in it before read_run() can fill it, as dereferencing an empty
    // optional is undefined. A row with no baseline skips this and hands judge() an empty
    // optional.
    baseline.emplace();
    ASSERT_FALSE(read_run(lines_of(one.baseline), *baseline));
  }
  const Verdict verdict = judge(run, one.status, baseline, default_want());
  EXPECT_EQ(verdict.wanted, one.wanted);
  EXPECT_EQ(verdict.summary, one.summary);
  // The calls are joined into one text so that a row need not say which call it means. A part may
  // run across the colon: "succeeded, pid 9: as wanted" is getpid's answer, the separator put in
  // here, and its judgement.
  std::string all;
  for (const Judged& judged : verdict.calls) {
    all += judged.answer + ": " + judged.judgement + "\n";
  }
  EXPECT_NE(all.find(one.judged), std::string::npos) << all;
}

// The rows show that a refusal alone is not enough. With a baseline of {"1", "22", "0", "2"}, bpf
// gives 1 with and without the confinement, so its refusal is not credited to it, while keyctl
// goes from 22 to 1 and ptrace from 0 to 1 and both pass. Status 3 turns a run whose four answers
// are all as wanted, and error 13 from ptrace is not wanted by default although it is a refusal.
// Status 159 is 128 + 31, the shell's form for death by signal 31, SIGSYS.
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
  // nested(2) is "[[]]", so the count is also the depth, and the bracket at byte N opens level N.
  return std::string(n, '[') + std::string(n, ']');
}

struct JsonCase {
  const char* what;
  std::string text;
  const char* wrong;  // the whole message, or "" where it is taken
  // Defaults to kAny, under which a repeated member name is accepted; the rows that refuse one, or
  // show that two objects may share a name, ask for kUnique.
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
  // Compares the whole message, unlike the tables that look for a part, so the byte position is
  // pinned too. Changing the wording or the way bytes are counted means changing the rows.
  EXPECT_EQ(wrong.value_or(""), one.wrong);
}

// Bytes count from 1. In the third row the prefix is 9 bytes and its first bracket is level 1, so
// the 32nd bracket of nested() is level 33, at byte 9 + 32 = 41; the brackets within the string do
// not count. Texts with a NUL give their length, since a string built from a plain literal would
// end at the NUL. "[1,]" followed by a NUL is reported at byte 4, so the earlier fault is the one
// named.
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

// The number's written form has to survive parsing, because a record's errno given as -0 or 1e2 is
// refused although it equals a plain integer. The last number, 2^64-1, would be rounded if it
// passed through a double.
TEST(Json, KeepsNumbersAsWritten) {
  Json value;
  ASSERT_FALSE(parse_json("[-0, 1e2, 7, 18446744073709551615]", value));
  EXPECT_FALSE(value[0].is_number_unsigned());
  EXPECT_TRUE(value[1].is_number_float());
  EXPECT_TRUE(value[2].is_number_unsigned());
  EXPECT_EQ(value[3].get<std::uint64_t>(), UINT64_MAX);
}

// The pair decodes to 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, which takes four bytes in UTF-8.
// It is written back as those bytes and not as the two escapes it was read from, so a round trip
// keeps the text's meaning but not its spelling.
TEST(Json, DecodesASurrogatePairAndWritesItBack) {
  Json value;
  ASSERT_FALSE(parse_json(R"(["\ud83d\ude00"])", value));
  EXPECT_EQ(value[0].get<std::string>(), "\xf0\x9f\x98\x80");
  EXPECT_EQ(dump_json(value), "[\"\xf0\x9f\x98\x80\"]");
}

// The byte 0xff occurs in no valid UTF-8, and the three bytes expected in its place are U+FFFD.
// The output therefore stays valid UTF-8 whatever bytes the string held.
TEST(Json, WritesInvalidUtf8AsReplacementCharacters) {
  EXPECT_EQ(dump_json(Json("a\xff")), "\"a\xef\xbf\xbd\"");
  // The length 2 keeps the NUL in the string, so that its escape is tested along with the ESC
  // byte's.
  EXPECT_EQ(dump_json(Json(std::string("\x1b\0", 2))), R"("\u001b\u0000")");
}

// ---- Records
// ---------------------------------------------------------------------

// A record of a run that answered ERRNO at every call, with TAIL spliced in
// before its closing brace.
std::string record(std::string_view bpf_errno, std::string_view tail = "") {
  // BPF_ERRNO varies bpf's answer alone; keyctl and ptrace stay at 1 and getpid at 0. It goes in
  // unquoted, so that "-0", "1e2" or "01" reaches the JSON reader as written. TAIL follows a
  // finished member and so has to start with a comma. getpid's entry carries no pid, which a later
  // test depends on.
  return joined({R"({"calls":[{"call":"bpf","line":true,"errno":)", bpf_errno,
                 R"(},{"call":"keyctl","line":true,"errno":1},)",
                 R"({"call":"ptrace","line":true,"errno":1},)",
                 R"({"call":"getpid","line":true,"errno":0}],"wanted":true)",
                 tail, "}"});
}

struct RecordCase {
  const char* what;
  std::string text;
  // The whole of the expected reason, not a part of it.
  const char* broken;  // "" where it is a record
  // The text of the answers, looked at where the record is not broken; the other rows leave it
  // empty.
  const char* answers;
};
// As gtest and CTest's list of tests show a case: by its words.
void PrintTo(const RecordCase& one, std::ostream* out) { *out << one.what; }

class ReadRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(ReadRecord, TakesRecordsAndNamesWhatIsWrong) {
  const RecordCase& one = GetParam();
  const Record read = record_of("x:1", one.text);
  // The reason is compared first, so a record that breaks unexpectedly shows why, and its answers
  // are then left alone.
  EXPECT_EQ(read.broken.value_or(""), one.broken);
  if (!read.broken) {
    EXPECT_EQ(answers_text(read.answers), one.answers);
  }
}

// The byte positions depend on the text that record() writes. Up to bpf's errno there are 44
// bytes, so in "01" the 1 that cannot follow a leading 0 is byte 46. With a one-digit errno TAIL
// starts after 181 bytes; its opening up to the node's text takes 9 and the two escapes 12, which
// puts the end of the second at 202. Rewording record() moves both numbers.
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
  // The one record there is carries an error in place of answers, so no verdict can be given, and
  // the summary has to say why.
  EXPECT_EQ(summary.worst, kNoVerdict);
  // The doubled backslashes stand for a visible backslash: the report spells each control byte out
  // as \x1b or \x07. The check after it makes sure that the raw byte appears nowhere else in the
  // report.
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
  // NODE and DOOR go in between quotes without being escaped, so they must hold no quote or
  // backslash. "wanted" is true whatever the answers are: these tests are about comparing doors,
  // not about the verdict.
  const std::string text = joined(
      {R"({"calls":[{"call":"bpf","line":true,"errno":)", std::to_string(bpf),
       R"(},{"call":"keyctl","line":true,"errno":)", std::to_string(keyctl),
       R"(},{"call":"ptrace","line":true,"errno":)", std::to_string(ptrace),
       R"(},{"call":"getpid","line":true,"errno":0}],"wanted":true,"node":")",
       node, R"(","abi":")", door, R"("})"});
  Record read = record_of("x:1", text);
  // This is an EXPECT because an ASSERT returns with no value, which does not compile in a
  // function that returns a Record.
  EXPECT_FALSE(read.broken) << text;
  return read;
}

// Thousands of nodes, each through two doors, the 32-bit records coming
// after all the native ones: each node's native answer is kept and found
// again, every thirtieth node's door apart, a node's two doors are not two
// records of one, and a node given twice through its door is named so.
TEST(Summary, KeepsEachNodesNativeAnswerAcrossThousandsOfNodes) {
  constexpr int kNodes = 3000;
  std::vector<Record> records;
  // Two records for each node and the one extra: 2 * 3000 + 1 = 6001, the count that the report
  // has to give.
  records.reserve((2 * kNodes) + 1);
  for (int n = 0; n < kNodes; ++n) {
    // The temporary string lives until the whole statement ends, so its c_str() stays valid
    // throughout the call. ptrace answers 0 where n divides by 30, which is 3000 / 30 = 100 nodes;
    // the expected line names n0, n30 and n60 and counts the other 97.
    records.push_back(door_record(("n" + std::to_string(n)).c_str(), "x86_64",
                                  1, 1, n % 30 == 0 ? 0 : 1));
  }
  // A separate loop, not a second push in the first, so that 3000 native answers are held before
  // the first i386 record comes to be compared. Here ptrace is refused on every node, which makes
  // the 100 differ.
  for (int n = 0; n < kNodes; ++n) {
    records.push_back(
        door_record(("n" + std::to_string(n)).c_str(), "i386", 1, 1, 1));
  }
  // 7 does not divide by 30, so n7's doors agree and this record adds to the repeated ones without
  // changing the count of 100.
  records.push_back(door_record("n7", "i386", 1, 1, 1));
  const std::string report =
      summarize(records, std::nullopt, SummaryForm{3, false}).report;
  for (const char* said :
       {"summary: 6001 records from 3000 nodes\n",
        "door: 100 nodes: ptrace went through natively, refused by i386: n0, "
        "n30, n60 and 97 more\n",
        "more than one record: n7 through i386 (2)\n"}) {
    EXPECT_NE(report.find(said), std::string::npos) << said << report;
  }
  // A node's records through two doors are one each: no other node is
  // named twice.
  EXPECT_EQ(report.find("more than one record"),
            report.rfind("more than one record"))
      << report;
}

TEST(Summary, NamesANodeWhoseDoorAnswersOtherwiseThanItsNativeOne) {
  // n1 differs at ptrace (1 against 0), n2 agrees, and n3 differs in the error alone (1 against
  // 38), which still counts as a different answer. Through i386 there is one record with ptrace 0
  // and one with 1, so neither is most; through x86_64 both are alike, hence 2 of 2.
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
  // Agreement has to stay silent: n2 gives the same answers through both doors, so it gets no door
  // line.
  EXPECT_EQ(report.find("door: n2"), std::string::npos) << report;
}

struct DoorCase {
  const char* what;
  std::string path;
  const char* door;  // "" where it cannot be told
  const char* why;   // what the message says then
};

// gtest finds PrintTo by the type's own namespace, so it has to stand beside DoorCase. Without it
// a failing case would be shown as raw bytes.
void PrintTo(const DoorCase& c, std::ostream* os) { *os << c.what; }

class DoorOfProgram : public testing::TestWithParam<DoorCase> {};

TEST_P(DoorOfProgram, ReadsTheElfHeader) {
  const DoorCase& one = GetParam();
  std::string door;
  const std::optional<std::string> why = door_of_program(one.path, door);
  // An empty DOOR marks a file that has to be turned away. There the message is checked and door
  // is not looked at, as nothing is asked of it after a failure.
  if (*one.door != '\0') {
    EXPECT_EQ(why, std::nullopt);
    EXPECT_EQ(door, one.door);
  } else {
    const std::string said = why.value_or("");
    EXPECT_NE(said.find(one.why), std::string::npos) << said;
  }
}

// The macros have to be string literals, since each path is made by joining two literals, and the
// probes for both architectures must be built before the test runs. x32 is the telling row: such a
// program is 32-bit ELF like i386 but names the same machine as x86_64, so neither field alone
// tells the three apart. The last two rows keep a file that is not ELF apart from one that cannot
// be opened.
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
  // The stream reads from text's own buffer, so text must neither change nor go away before
  // fclose. "last" has no line feed after it, which tests the end of the input as the end of a
  // line.
  std::FILE* file = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(file, nullptr);
  LineReader lines(file, 10);
  std::string line;
  bool too_long = false;
  ASSERT_TRUE(lines.next(line, too_long));
  EXPECT_TRUE(too_long);
  // The first 10 of the 1000 bytes are kept. That the next call gives "short" shows that the other
  // 990 were read past and not handed out as further lines.
  EXPECT_EQ(line, std::string(10, 'a'));
  ASSERT_TRUE(lines.next(line, too_long));
  // The flag has to be cleared for a line that fits, since the caller passes the same variable
  // each time.
  EXPECT_FALSE(too_long);
  EXPECT_EQ(line, "short");
  ASSERT_TRUE(lines.next(line, too_long));
  EXPECT_EQ(line, "last");
  // The overlong line counts as one, so line numbers in messages still match the input.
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
  // The errors that keyctl's entry should then hold, in the order given; empty in the rows that
  // are refused.
  std::vector<std::uint64_t> keyctl;
};
// As gtest and CTest's list of tests show a case: by its words.
void PrintTo(const WantCase& one, std::ostream* out) { *out << one.what; }

class ParseWant : public ::testing::TestWithParam<WantCase> {};

TEST_P(ParseWant, TakesErrorsByNumberAndName) {
  const WantCase& one = GetParam();
  // Starts from the defaults because parse_want() changes an existing Want. keyctl=0 has to leave
  // {0} alone, which shows that the given errors replace the default ones and are not added to
  // them.
  Want want = default_want();
  const std::optional<std::string> wrong = parse_want(one.text, want);
  const std::string said = wrong.value_or("");
  if (*one.wrong != '\0') {
    ASSERT_TRUE(wrong.has_value());
    EXPECT_NE(said.find(one.wrong), std::string::npos) << said;
    return;
  }
  ASSERT_FALSE(wrong.has_value()) << said;
  // Index 1 is keyctl, the second call, and each row that parses sets that call. A row for another
  // call would need its own index.
  EXPECT_EQ(want[1], one.keyctl);
}

// Names and numbers come to the same list: EPERM is 1 and ENOSYS 38, and EWOULDBLOCK is another
// name for EAGAIN, 11 on Linux. An empty list and a comma at the end are refused like a number out
// of range, so a slip in typing cannot quietly want less. The last row shows that the text is
// quoted back with its control byte written as an escape.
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

// ---- Expectations of the context (--expect)
// -----------------------------------------------------------------

// A context as --run reads it under a filter, as root in a user namespace
// that maps uid 0 to 1000, with AppArmor's label, the capabilities of a
// container's default set, and /proc's seccomp fields; lsm_label and
// probe_pid_1 unread where a case asks for it.
Context sample_context(bool unread = false) {
  Context context;
  // Adds a fact that was read, with an empty reason; an unread one has no value and a reason
  // instead, which is why it is pushed by hand below.
  auto add = [&](const char* name, Fact::Kind kind, const char* value) {
    context.facts.push_back({name, kind, value, ""});
  };
  // The order matters to a test further down, which changes no_new_privs as facts[2]. A fact put
  // in before it would make that test change another one.
  add("seccomp", Fact::Kind::kString, "filter");
  add("seccomp_filters", Fact::Kind::kNumber, "2");
  add("no_new_privs", Fact::Kind::kBool, "true");
  // The mask has 14 bits set, counted by byte as 3 in a8, 1 in 04, 3 in 25 and 7 in fb. The
  // judgements in the table below spell out this count.
  add("cap_eff", Fact::Kind::kString, "00000000a80425fb");
  add("uid0_elsewhere", Fact::Kind::kBool, "true");
  add("uid", Fact::Kind::kNumber, "0");
  if (unread) {
    context.facts.push_back({"lsm_label", Fact::Kind::kString, std::nullopt,
                             "/proc/self/attr/current: Invalid argument"});
  } else {
    add("lsm_label", Fact::Kind::kString, "docker-default (enforce)");
  }
  return context;
}

struct ExpectCase {
  const char* what;
  const char* text;
  const char* wrong;  // a part of the usage message, or "" where it parses
  // Like the judgement, looked at where the text parses; the refused rows put false here as a
  // filler.
  bool met;
  const char* judgement;  // the checked judgement, where it parses
};
void PrintTo(const ExpectCase& one, std::ostream* out) { *out << one.what; }

class Expect : public ::testing::TestWithParam<ExpectCase> {};

TEST_P(Expect, ChecksTheContextAndSaysWhatWasRead) {
  const ExpectCase& one = GetParam();
  std::vector<Expectation> expectations;
  const std::optional<std::string> wrong = parse_expect(one.text, expectations);
  const std::string said = wrong.value_or("");
  if (*one.wrong != '\0') {
    ASSERT_TRUE(wrong.has_value());
    EXPECT_NE(said.find(one.wrong), std::string::npos) << said;
    // A refused text must leave nothing behind in the list, or a caller would go on to check an
    // expectation that was never accepted.
    EXPECT_TRUE(expectations.empty());
    return;
  }
  ASSERT_FALSE(wrong.has_value()) << said;
  // Every row runs with lsm_label unread, so one context serves both the facts that have a value
  // and the one that does not.
  const Context context = sample_context(true);
  const std::vector<Checked> checked = check(expectations, &context, "");
  // Guards the checked[0] below, and shows that one text gives one judgement.
  ASSERT_EQ(checked.size(), 1U);
  EXPECT_EQ(checked[0].met, one.met) << checked[0].judgement;
  EXPECT_EQ(checked[0].judgement, one.judgement);
}

// A judgement names six capabilities and counts the rest, so 14 read as six "and 8 more". Wanting
// at most CHOWN and cap_kill leaves 14 - 2 = 12 past the set, six named and 6 counted. Names are
// taken in either case and with or without cap_, and are listed by bit, so cap_kill comes before
// cap_sys_admin whatever the order given. probe_pid_1 is a known name that this context lacks, so
// it parses and then fails as unread, while the unknown "seccom" is refused at parsing.
INSTANTIATE_TEST_SUITE_P(
    Context, Expect,
    ::testing::Values(
        ExpectCase{"the seccomp mode", "seccomp=filter", "", true,
                   "seccomp is filter"},
        ExpectCase{"another seccomp mode", "seccomp=disabled", "", false,
                   "seccomp is filter, want disabled"},
        ExpectCase{"filters, at least", "seccomp_filters>=2", "", true,
                   "seccomp_filters is 2"},
        ExpectCase{"filters, too few", "seccomp_filters>=3", "", false,
                   "seccomp_filters is 2, want 3 or more"},
        ExpectCase{"filters, at most", "seccomp_filters<=1", "", false,
                   "seccomp_filters is 2, want 1 or fewer"},
        ExpectCase{"NoNewPrivs", "no_new_privs=true", "", true,
                   "no_new_privs is true"},
        ExpectCase{"NoNewPrivs unset wanted", "no_new_privs!=true", "", false,
                   "no_new_privs is true, want other than true"},
        ExpectCase{"no capabilities", "cap_eff=none", "", false,
                   "cap_eff is 00000000a80425fb (14 capabilities: cap_chown, "
                   "cap_dac_override, cap_fowner, cap_fsetid, cap_kill, "
                   "cap_setgid and 8 more), want none"},
        ExpectCase{"within a set", "cap_eff<=00000000a80425fb", "", true,
                   "cap_eff is 00000000a80425fb (14 capabilities: cap_chown, "
                   "cap_dac_override, cap_fowner, cap_fsetid, cap_kill, "
                   "cap_setgid and 8 more)"},
        ExpectCase{"within a smaller set, by name", "cap_eff<=CHOWN,cap_kill",
                   "", false,
                   "cap_eff is 00000000a80425fb (14 capabilities: cap_chown, "
                   "cap_dac_override, cap_fowner, cap_fsetid, cap_kill, "
                   "cap_setgid and 8 more), want at most cap_chown, cap_kill; "
                   "past it: 12 capabilities: cap_dac_override, cap_fowner, "
                   "cap_fsetid, cap_setgid, cap_setuid, cap_setpcap and 6 "
                   "more"},
        ExpectCase{"holding one it lacks", "cap_eff>=cap_sys_admin,cap_kill",
                   "", false,
                   "cap_eff is 00000000a80425fb (14 capabilities: cap_chown, "
                   "cap_dac_override, cap_fowner, cap_fsetid, cap_kill, "
                   "cap_setgid and 8 more), want at least cap_kill, "
                   "cap_sys_admin; lacking: cap_sys_admin"},
        ExpectCase{"a new user namespace", "uid0_elsewhere=true", "", true,
                   "uid0_elsewhere is true"},
        ExpectCase{"not root", "uid!=0", "", false,
                   "uid is 0, want other than 0"},
        ExpectCase{"a label unread", "lsm_label~docker-default*", "", false,
                   "lsm_label unread: /proc/self/attr/current: Invalid "
                   "argument"},
        ExpectCase{"a fact the context lacks", "probe_pid_1=false", "", false,
                   "probe_pid_1 unread: the context has no probe_pid_1"},
        ExpectCase{"no such fact", "seccom=filter", "FACT one of the context's",
                   false, ""},
        ExpectCase{"no operator", "seccomp", "FACT one of the context's", false,
                   ""},
        ExpectCase{"a pattern of a number", "uid~0*", "uid takes no ~", false,
                   ""},
        ExpectCase{"no such mode", "seccomp=on", "disabled, strict or filter",
                   false, ""},
        ExpectCase{"not a bool", "no_new_privs=1", "true or false", false, ""},
        ExpectCase{"not a number", "seccomp_filters>=two", "a number", false,
                   ""},
        ExpectCase{"no such capability", "cap_eff<=cap_root",
                   "capabilities' names", false, ""},
        ExpectCase{"an escape", "\x1b]0;x=1", "\"\\x1b]0;x=1\"", false, ""}),
    NamedByWhat{});

TEST(Expect, MatchesALabelByAShellPattern) {
  const Context context = sample_context();
  // parse_expect() adds to the list, so the four texts end up in it in order, and the indices
  // below follow that order.
  std::vector<Expectation> expectations;
  for (const char* text :
       {"lsm_label~docker-default*", "lsm_label!~unconfined*",
        "lsm_label~unconfined", "lsm_label=docker-default"}) {
    ASSERT_FALSE(parse_expect(text, expectations));
  }
  // The label read is "docker-default (enforce)". The pattern needs its star to reach past the
  // name, and = asks for the whole label, so plain "docker-default" fails.
  const std::vector<Checked> checked = check(expectations, &context, "");
  ASSERT_EQ(checked.size(), 4U);
  EXPECT_TRUE(checked[0].met);
  EXPECT_TRUE(checked[1].met);
  EXPECT_FALSE(checked[2].met);
  EXPECT_EQ(checked[2].judgement,
            "lsm_label is \"docker-default (enforce)\", want one matching "
            "\"unconfined\"");
  EXPECT_FALSE(checked[3].met);
}

// With no context at all (lines read from a file), every expectation fails
// by the reason given; and an unmet one makes a run whose calls are all as
// wanted not as wanted, the summary saying which.
TEST(Expect, FailsWithoutAContextAndTurnsTheVerdict) {
  std::vector<Expectation> expectations;
  ASSERT_FALSE(parse_expect("seccomp=filter", expectations));
  ASSERT_FALSE(parse_expect("no_new_privs=true", expectations));
  // A null context stands for none at all, and the reason given with it takes the place of each
  // fact's own.
  const std::vector<Checked> none = check(expectations, nullptr, "no context");
  ASSERT_EQ(none.size(), 2U);
  EXPECT_FALSE(none[0].met);
  EXPECT_EQ(none[0].judgement, "seccomp unread: no context");

  verdict::Run run;
  ASSERT_FALSE(read_run(lines_of({"1", "1", "1", "7"}), run));
  Verdict verdict = judge(run, 0, std::nullopt, default_want());
  // The verdict has to be good before the expectations are added; otherwise the false one below
  // could come from the calls and prove nothing.
  ASSERT_TRUE(verdict.wanted);
  Context context = sample_context();
  context.facts[2].value = "false";  // no_new_privs
  // The verdict is changed in place, both its flag and its summary. That is why the second half of
  // the test judges the run afresh and does not reuse this one.
  add_expectations(check(expectations, &context, ""), verdict);
  EXPECT_FALSE(verdict.wanted);
  EXPECT_EQ(verdict.summary,
            "NOT as wanted: every call as wanted, but the context NOT as "
            "expected: no_new_privs=true");

  Verdict met = judge(run, 0, std::nullopt, default_want());
  const Context armed = sample_context();
  add_expectations(check(expectations, &armed, ""), met);
  EXPECT_TRUE(met.wanted);
  EXPECT_EQ(met.summary,
            "as wanted: bpf, keyctl, ptrace and getpid; the context as "
            "expected: seccomp=filter and no_new_privs=true");
}

// Every fact that read_context() and add_probe_facts() give is one that
// --expect can name, of the same kind, in the same order.
TEST(Expect, NamesEveryFactOfTheContext) {
  // Reads the context of the process that runs the tests, so the values differ from one machine to
  // the next. The test therefore compares names and kinds and leaves the values out.
  Context context = read_context();
  verdict::Run run;
  ASSERT_FALSE(read_run(lines_of({"1", "1", "1", "7"}), run));
  // The probe's facts go in after the others, and fact_names() has to list them in that same
  // order. A new fact belongs at the same place in both.
  add_probe_facts(run, context);
  // An ASSERT, because the loop indexes fact_names() by the context's size.
  ASSERT_EQ(context.facts.size(), fact_names().size());
  for (std::size_t i = 0; i < context.facts.size(); ++i) {
    EXPECT_EQ(context.facts[i].name, fact_names()[i].name);
    EXPECT_EQ(context.facts[i].kind, fact_names()[i].kind)
        << context.facts[i].name;
  }
}

// A record that --run wrote, read in place of the lines, gives back the
// run, how it ended, its door and its context, unread facts with why.
TEST(Expect, ARecordReadBackGivesTheRunAndItsContext) {
  verdict::Run run;
  ASSERT_FALSE(read_run(lines_of({"1", "22", "0", "42"}), run));
  // Taken with lsm_label unread, so that the round trip covers a fact with no value, whose reason
  // has to come back too.
  Context context = sample_context(true);
  const Verdict verdict = judge(run, 0, std::nullopt, default_want());
  const Want want = default_want();
  const std::optional<verdict::Run> no_baseline;
  // The values follow the order of Report's members. The context is given by its address, so it
  // has to outlive the report; a null pointer there, as in from_file below, means that there is
  // none.
  const Report report{run,         0,
                      verdict,     want,
                      no_baseline, &context,
                      "",          std::string{"i386"},
                      "",          std::string{"2027-01-05T00:16:14Z"}};
  Recorded recorded;
  ASSERT_FALSE(recorded_run(json_of(report), recorded));
  // Compares the runs by the lines they print. The qualified name picks the program's own
  // lines_of(), which takes a Run, and not the helper at the top, which takes strings.
  EXPECT_EQ(verdict::lines_of(recorded.run), verdict::lines_of(run));
  EXPECT_EQ(recorded.status, 0);
  EXPECT_EQ(recorded.abi, "i386");
  EXPECT_EQ(recorded.time, "2027-01-05T00:16:14Z");
  ASSERT_TRUE(recorded.context);
  // Takes a copy with an empty Context to fall back on, so nothing is dereferenced here; the
  // ASSERT before it has already ended the test where there is no context.
  const Context read_back = recorded.context.value_or(Context{});
  ASSERT_EQ(read_back.facts.size(), context.facts.size());
  for (std::size_t i = 0; i < context.facts.size(); ++i) {
    const Fact& read = read_back.facts[i];
    EXPECT_EQ(read.name, context.facts[i].name);
    EXPECT_EQ(read.kind, context.facts[i].kind);
    EXPECT_EQ(read.value, context.facts[i].value) << read.name;
    EXPECT_EQ(read.why, context.facts[i].why) << read.name;
  }
  // A record of lines read from a file has no context; one of a run that
  // gave no verdict says its own why.
  const Report from_file{run,     0,  verdict,      want, no_baseline,
                         nullptr, "", std::nullopt, "",   std::nullopt};
  Recorded plain_record;
  ASSERT_FALSE(recorded_run(json_of(from_file), plain_record));
  EXPECT_FALSE(plain_record.context);
  Recorded failed;
  EXPECT_EQ(recorded_run(R"({"error":"no pod ran","wanted":false})", failed),
            "no pod ran");
  std::string bad_status = json_of(from_file);
  // The 10 is the length of "status":0 with its quotes, as it stands in the JSON with no space
  // after the colon. Were that text not found, replace would throw and the test would fail there,
  // not pass with the record unchanged.
  bad_status.replace(bad_status.find(R"("status":0)"), 10, R"("status":-1)");
  EXPECT_EQ(recorded_run(bad_status, failed), "\"status\" is no exit status");
  // record_of() takes this same text as a record, since it needs the answers alone. Reading it
  // back as a run needs getpid's pid as well, which record() leaves out.
  EXPECT_EQ(recorded_run(record("1"), failed),
            "getpid succeeded, but its pid is no pid");
}

// ---- Printable text
// ------------------------------------------------------------------

TEST(Printable, WritesWhatIsNotPrintableAsEscapes) {
  EXPECT_EQ(printable("node-1"), "node-1");
  // The backslash is escaped too, as \x5c, so that text which merely looks like an escape cannot
  // be taken for a control byte written out.
  EXPECT_EQ(printable("a\x1b[2J\\b\xff"), "a\\x1b[2J\\x5cb\\xff");
  // Cut after 256 characters, the dots coming on top, so the result is 259 long.
  EXPECT_EQ(printable(std::string(300, 'x')), std::string(256, 'x') + "...");
  // A quote inside becomes \x22, so the first bare quote after the opening one is where the quoted
  // text ends.
  EXPECT_EQ(in_quotes("say \"hi\""), "\"say \\x22hi\\x22\"");
  // The limit is 60 here, and the dots stand outside the closing quote, which tells a cut text
  // from one that itself ends in dots.
  EXPECT_EQ(in_quotes(std::string(70, 'y')),
            "\"" + std::string(60, 'y') + "\"...");
}

}  // namespace
}  // namespace verdict
