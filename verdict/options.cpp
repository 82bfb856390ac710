// SPDX-License-Identifier: Apache-2.0
#include "options.h"

#include <cstdint>

#include "door.h"
#include "errors.h"
#include "io.h"
#include "lines.h"
#include "text.h"

namespace verdict {

// Turns the command line into Settings, and builds the text that --help prints. parse walks argv
// once, storing what each option says, then checks the combinations after the loop, so the order
// of options before --run does not change which ones conflict. parse and parse_want report trouble
// as a returned message, and an empty optional means success; after a message, settings may be
// partly filled. The run vector keeps pointers into argv, so argv must outlive the settings. The
// usage text cuts the first format's name and two characters off format_names(), so that list must
// begin with that name and a two-character separator.
std::string usage() {
  std::vector<std::string> facts;
  for (const FactName& fact : fact_names()) {
    facts.emplace_back(fact.name);
  }
  return "usage: confprobe-verdict [--status N] [--want CALL=E[,E...]]... "
         "[--expect FACT=VALUE]... [--baseline FILE] [--abi DOOR] "
         "[--format F] [--json] [FILE]\n"
         "       confprobe-verdict [--want CALL=E[,E...]]... "
         "[--expect FACT=VALUE]... [--baseline FILE] "
         "[--format F] [--results-dir DIR] [--hold] --run PROBE [ARG...]\n"
         "       confprobe-verdict --summary [--expect FACT=VALUE]... "
         "[--baseline FILE] [--names N] [--format text|json] [FILE...]\n"
         "FILE: the probe's lines, or a record of --format json\n"
         "--expect: also FACT!=VALUE, >=, <=, ~PATTERN, !~PATTERN\n"
         "FACT: " +
         listed(facts, ", ") +
         "\n"
         "DOOR: " +
         door_names() +
         "\n"
         "F: " +
         std::string{formats().front().name} + " (the default), " +
         format_names().substr(formats().front().name.size() + 2) + "\n";
}

std::optional<std::string> parse_want(std::string_view text, Want& want) {
  const std::size_t equals = text.find('=');
  const std::string_view name = text.substr(0, equals);
  std::size_t call = 0;
  // With no '=' in the text, name is the whole text; the loop may still find a call, so the check
  // below tests both conditions.
  while (call < kCalls && call_name(call) != name) {
    ++call;
  }
  if (equals == std::string_view::npos || call == kCalls) {
    return "--want takes CALL=E[,E...], CALL one of " +
           listed(call_names(), " or ") + ": " + in_quotes(text);
  }
  // Errors are gathered here and stored after the whole list has parsed, so a bad item leaves want
  // as it was. For "bpf=EPERM,EACCES", the first item ends at comma 5, remove_prefix(6) leaves
  // "EACCES", and that item, having no comma, ends the loop.
  std::vector<std::uint64_t> accepted;
  std::string_view list = text.substr(equals + 1);
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    const std::optional<std::uint64_t> error = error_number(item);
    // The empty test must come before front(), which is undefined on an empty view. An item
    // starting with 'E' was meant as a name, so it gets the message about names.
    if (!error && !item.empty() && item.front() == 'E') {
      return "--want " + std::string{name} + "=: no error is named " +
             in_quotes(item) + " (errno(3) names them: EPERM, EACCES, ...)";
    }
    if (!error) {
      return "--want " + std::string{name} +
             "= takes error numbers from 0 to " + std::to_string(kMaxErrno) +
             " or their names (EPERM), parted by commas: " + in_quotes(text);
    }
    accepted.push_back(*error);
    if (comma == std::string_view::npos) {
      break;
    }
    list.remove_prefix(comma + 1);
  }
  // This replaces the call's list, so the default does not stay accepted beside the new errors,
  // and a second --want for the same call overrides the first.
  want[call] = accepted;
  return std::nullopt;
}

std::optional<std::string> parse(int argc, char** argv, Settings& settings) {
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::optional<std::string_view> value;
    // A bare "--" is not split, as it has no name after the dashes. The split is at the first '=',
    // so "--want=bpf=1" gives the option "--want" and the value "bpf=1".
    if (options && arg.substr(0, 2) == "--" && arg.size() > 2) {
      const std::size_t equals = arg.find('=');
      if (equals != std::string_view::npos) {
        // The value must be taken before arg is shortened, since it is cut from the same view.
        value = arg.substr(equals + 1);
        arg = arg.substr(0, equals);
      }
    }
    const bool takes_value =
        options &&
        (arg == "--status" || arg == "--want" || arg == "--expect" ||
         arg == "--baseline" || arg == "--format" || arg == "--results-dir" ||
         arg == "--run" || arg == "--abi" || arg == "--names");
    if (takes_value && !value) {
      if (i + 1 == argc) {
        return printable(arg) + " needs a value";
      }
      // The next argument is taken as the value whatever it looks like, even if it begins with
      // "--"; advancing i keeps it from being read again as an option.
      value = argv[++i];
    } else if (!takes_value && value) {
      return printable(arg) + " takes no value";
    }
    // A lone "-" is an input, as is an empty argument. After "--", arguments beginning with a dash
    // are inputs too.
    if (!options || arg == "-" || arg.substr(0, 1) != "-") {
      settings.inputs.emplace_back(arg);
    } else if (arg == "--run") {
      // The probe's command line is the rest of the arguments, whatever
      // they look like.
      // The value is the end of an argument of argv's own (--run=PROBE,
      // or the one after --run), so it ends with argv's NUL.
      settings.run.push_back(const_cast<char*>(value->data()));
      // In both spellings i now stands on the argument holding PROBE, so the rest starts at i + 1.
      // With "--run ./p a", i is 2 and "a" is copied from argv + 3. Options for this program must
      // therefore come before --run.
      settings.run.insert(settings.run.end(), argv + i + 1, argv + argc);
      settings.run.push_back(nullptr);
      break;
    } else if (arg == "--") {
      options = false;
    } else if (arg == "--status") {
      const std::optional<std::uint64_t> status = decimal(*value, 255);
      if (!status) {
        return "--status takes the probe's exit status, 0 to 255: " +
               in_quotes(*value);
      }
      // The limit of 255 given to decimal keeps the value within an int.
      settings.status = static_cast<int>(*status);
    } else if (arg == "--want") {
      if (std::optional<std::string> wrong =
              parse_want(*value, settings.want)) {
        return wrong;
      }
    } else if (arg == "--expect") {
      if (std::optional<std::string> wrong =
              parse_expect(*value, settings.expect)) {
        return wrong;
      }
    } else if (arg == "--baseline") {
      settings.baseline = std::string{*value};
    } else if (arg == "--json") {
      settings.format = format_named("json");
    } else if (arg == "--format") {
      const Format* format = format_named(*value);
      if (format == nullptr) {
        return "--format takes " + format_names() + ": " + in_quotes(*value);
      }
      settings.format = format;
    } else if (arg == "--abi") {
      if (!is_door(*value)) {
        return "--abi takes " + door_names() + ": " + in_quotes(*value);
      }
      settings.abi = std::string{*value};
    } else if (arg == "--results-dir") {
      settings.results_dir = std::string{*value};
    } else if (arg == "--names") {
      const std::optional<std::uint64_t> names = decimal(*value, UINT32_MAX);
      if (!names) {
        return "--names takes how many nodes a line of the summary names, "
               "0 or more: " +
               in_quotes(*value);
      }
      settings.names = *names;
      // Recorded apart from the number, so that --names is refused without --summary even when its
      // value equals the default.
      settings.names_given = true;
    } else if (arg == "--hold") {
      settings.hold = true;
    } else if (arg == "--summary") {
      settings.summary = true;
    } else if (arg == "--help" || arg == "-h") {
      // Parsing goes on after this, so a later bad option or a conflict still returns a message.
      // If --help and --version are both given, the last one sets the answer.
      settings.answer = usage();
    } else if (arg == "--version") {
      settings.answer = "confprobe-verdict " CONFPROBE_VERSION "\n";
    } else {
      return "no option " + in_quotes(arg);
    }
  }
  // What goes together, and what does not.
  const bool run = !settings.run.empty();
  // These inputs can only have stood before --run, since what follows it went to the probe.
  if (run && !settings.inputs.empty()) {
    return "--run reads the probe's lines from the probe it starts, not from " +
           input_name(settings.inputs.front());
  }
  if (run && settings.status) {
    return "--run takes the probe's status from the probe it starts; "
           "--status is for lines read from a file";
  }
  if (run && settings.abi) {
    return "--run reads the door from the probe's ELF header; --abi is for "
           "lines read from a file";
  }
  if (settings.results_dir && !run) {
    return "--results-dir goes with --run";
  }
  if (settings.hold && !run) {
    return "--hold goes with --run";
  }
  if (settings.summary &&
      (run || settings.status || settings.abi ||
       (settings.format->name != "text" && settings.format->name != "json"))) {
    return "--summary reads records and writes text or json; it takes no "
           "--run, --status or --abi, and no other --format";
  }
  if (settings.names_given && !settings.summary) {
    return "--names goes with --summary";
  }
  // No input at all passes here, and so does any number of them with --summary.
  if (!settings.summary && settings.inputs.size() > 1) {
    return "one input at most: " + input_name(settings.inputs[0]) + " and " +
           input_name(settings.inputs[1]) + " (--summary reads many)";
  }
  return std::nullopt;
}

}  // namespace verdict
