// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <string>

#include "../text.h"
#include "format.h"

namespace verdict {

// Keeps the formats in one table, built on the first call to formats(), from which the lookup by
// name and the listing of names both draw, so a row added here reaches the two of them.
const std::vector<Format>& formats() {
  static const std::vector<Format> kFormats{
      {"text", "confprobe.txt", text_of, text_failed},
      {"json", "confprobe.json", json_of, json_failed},
      {"junit", "confprobe-junit.xml", junit_of, junit_failed},
      {"prometheus", "confprobe.prom", prometheus_of, prometheus_failed},
  };
  return kFormats;
}

const Format* format_named(std::string_view name) {
  const std::vector<Format>& all = formats();
  const auto found = std::find_if(
      all.begin(), all.end(), [&](const Format& f) { return f.name == name; });
  // Points into the static table, which is const, so the pointer stays good after the return.
  return found != all.end() ? &*found : nullptr;
}

std::string format_names() {
  std::vector<std::string> names;
  for (const Format& format : formats()) {
    names.emplace_back(format.name);
  }
  return listed(names, " or ");
}

}  // namespace verdict
